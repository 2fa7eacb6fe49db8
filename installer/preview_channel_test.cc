// The preview channel in one process that plays both parts: the test is the
// builder whose memory holds the request, and its window is the installer's.
// Messages come in as the kernel names their sender, either posted with a
// sender or through the window's pipe.
#include "installer/preview_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "installer/engine_test_support.h"
#include "installer/kit/clock.h"
#include "installer/kit/window_thread.h"
#include "platform/registered_message.h"

namespace setup {
namespace {

using testing::KitCalls;

// Callbacks are plain functions that cannot hold a test's state, so the count lives here and SetUp
// zeroes it.
int calls = 0;
void CountCall(uintptr_t, uintptr_t, uintptr_t) { ++calls; }
// It does nothing, but registration compares callbacks, so the tests need a second one that
// differs from CountCall.
void OtherCall(uintptr_t, uintptr_t, uintptr_t) {}

std::vector<uint32_t> passed_on;
// Stands in for the window's own procedure: an id in passed_on shows that the message got through
// the hook.
intptr_t Previous(velk::platform::WindowHandle, uint32_t message, uintptr_t,
                  intptr_t) {
  passed_on.push_back(message);
  return 77;
}

// Gives each test a new window and makes the test process its own builder, so addresses in the
// test's memory are valid on both sides of the exchange.
class PreviewChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    passed_on.clear();
    ClearPreviewChannels();
    kit::Journal::Get().Redirect("");
    kit::LoadUiScript("");
    RecordPreviewBuilder(static_cast<uint32_t>(getpid()));
    // This must precede the HookPreviewWindow call in a test: the hook saves whichever procedure
    // it finds, and that has to be Previous for passed_on to fill.
    velk::platform::SetMessageWindowProc(thread_.window(), &Previous, nullptr);
    unsetenv("SETUP_PREVIEW_MAX_DATA");
  }
  void TearDown() override {
    // The window still exists here, since thread_ is destroyed after TearDown, so its procedure
    // can be put back.
    ClearPreviewChannels();
    unsetenv("SETUP_PREVIEW_MAX_DATA");
  }

  // The builder's side: a request for `data` in this process's memory, and
  // the wParam that names it.
  struct Request {
    // Starts at 0, so a value of kPreviewAck can only come from the handler's write.
    uint8_t ack = 0;
    std::vector<uint8_t> data;
    std::string text;
    uint64_t wparam = 0;
  };
  // The text holds the addresses of r->ack and of the data's storage, so the Request must neither
  // move nor have its data changed between this call and the message's handling.
  void Prepare(Request* r, const std::string& data, uint32_t pid = getpid()) {
    r->data.assign(data.begin(), data.end());
    r->text = std::to_string(reinterpret_cast<uintptr_t>(&r->ack)) + "$" +
              std::to_string(r->data.size()) + "&" +
              std::to_string(reinterpret_cast<uintptr_t>(r->data.data()));
    std::string pid_text = std::to_string(pid);
    // For pid 4321 and a request text of 33 characters this is "4" + "4321" + "33", so wParam is
    // 4432133; ParsePreviewParams takes it apart again as 4, 4321 and 33.
    std::string w = std::to_string(pid_text.size()) + pid_text +
                    std::to_string(r->text.size());
    r->wparam = std::stoull(w);
  }
  // The message is pumped before this returns, so a test can check the results on the next line.
  void Post(const Request& r, uint32_t id, uint32_t sender) {
    velk::platform::PostWindowMessageFrom(
        thread_.window(), id, r.wparam,
        reinterpret_cast<intptr_t>(r.text.data()), sender);
    thread_.PumpPending();
  }

  // Declared before thread_, which keeps its address: members are built in this order and
  // destroyed in reverse.
  kit::Clock clock_{kit::Clock::Mode::kInjected};
  kit::WindowThread thread_{"setup", &clock_};
};

TEST_F(PreviewChannelTest, RepeatsOfANameOrACallbackAreRefused) {
  EXPECT_EQ(RegisterPreviewChannel("", &CountCall), 0);
  EXPECT_EQ(RegisterPreviewChannel("Pack&forge_SystemMsg_a", &CountCall), 1);
  EXPECT_EQ(RegisterPreviewChannel("Pack&forge_SystemMsg_a", &OtherCall), 0);
  // Refused for the callback alone. The next line succeeds with the same name, which shows that a
  // refusal leaves no half-added channel behind.
  EXPECT_EQ(RegisterPreviewChannel("Pack&forge_SystemMsg_b", &CountCall), 0);
  EXPECT_EQ(RegisterPreviewChannel("Pack&forge_SystemMsg_b", &OtherCall), 1);
  EXPECT_TRUE(FindPreviewData("Pack&forge_SystemMsg_a").empty());
}

TEST_F(PreviewChannelTest, IdsAreStableAndInTheRegisteredRange) {
  uint32_t id = velk::platform::RegisterWindowMessageName("Pack&forge_x");
  // 0xC000 to 0xFFFF is the range Windows gives to registered message names, clear of the fixed
  // message numbers.
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(velk::platform::RegisterWindowMessageName("Pack&forge_x"), id);
  EXPECT_EQ(velk::platform::RegisterWindowMessageName(""), 0u);
}

TEST_F(PreviewChannelTest, ParamsAndRequestsReadAsTheBuilderWritesThem) {
  // Reads as 3, then 987, then 20.
  std::optional<PreviewParams> p = ParsePreviewParams(398720);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pid, 987u);
  EXPECT_EQ(p->length, 20);
  // 0x80000000 is 2147483648, one more than the largest value accepted.
  EXPECT_FALSE(ParsePreviewParams(0x80000000ull).has_value());
  p = ParsePreviewParams(9123);  // fewer digits than announced
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pid, 123u);
  EXPECT_EQ(p->length, 0);
  PreviewRequest q = ParsePreviewRequest("4096$12&8192");
  EXPECT_EQ(q.ack_address, 4096u);
  EXPECT_EQ(q.data_length, 12);
  EXPECT_EQ(q.data_address, 8192u);
  q = ParsePreviewRequest("x$y");
  EXPECT_EQ(q.ack_address, 0u);
  EXPECT_EQ(q.data_length, 0);
  EXPECT_EQ(q.data_address, 0u);
}

TEST_F(PreviewChannelTest, TheBuildersMessageIsAcknowledgedAndItsDataKept) {
  const std::string name = "Pack&forge_SystemMsg_tok";
  ASSERT_EQ(RegisterPreviewChannel(name, &CountCall), 1);
  HookPreviewWindow(thread_.window());
  uint32_t id = velk::platform::RegisterWindowMessageName(name);
  Request first, second, empty;
  Prepare(&first, "1first");
  Prepare(&second, "7second block");
  Prepare(&empty, "");
  // A seven-digit pid does not fit: 7, 1234567 and a length of 33 make 7123456733, above
  // 2147483647, and the handler would pass the message on unread.
  if (first.wparam > 0x7FFFFFFF) GTEST_SKIP() << "pid too long for wParam";
  Post(first, id, getpid());
  EXPECT_EQ(first.ack, kPreviewAck);
  Post(second, id, getpid());
  EXPECT_EQ(second.ack, kPreviewAck);
  EXPECT_EQ(FindPreviewData(name), second.data);  // only the last kept
  EXPECT_EQ(calls, 2);
  // A block of length 0 is still a full request: it is acknowledged, replaces the earlier block
  // and calls the callback.
  Post(empty, id, getpid());
  EXPECT_EQ(empty.ack, kPreviewAck);
  EXPECT_TRUE(FindPreviewData(name).empty());
  EXPECT_EQ(calls, 3);
  // Every message went on to the window's own procedure.
  EXPECT_EQ(passed_on, (std::vector<uint32_t>{id, id, id}));
}

TEST_F(PreviewChannelTest, TheInstallersCallbackSaysPreviewIsUnsupported) {
  // ReadPreviewData looks the block up under this same prefix and token, so another name would
  // leave the callback without its channel.
  const std::string name = std::string(kPreviewChannelPrefix) + PreviewToken();
  ASSERT_EQ(RegisterPreviewChannel(name, &OnPreviewMessage), 1);
  HookPreviewWindow(thread_.window());
  uint32_t id = velk::platform::RegisterWindowMessageName(name);
  Request request;
  Prepare(&request, "");
  if (request.wparam > 0x7FFFFFFF) GTEST_SKIP() << "pid too long for wParam";
  Post(request, id, getpid());
  std::vector<nlohmann::json> boxes = KitCalls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["text"], kNoPreviewText);
  EXPECT_EQ(boxes[0]["icon"], "none");
  // Starts at -1 so that the 0 expected below must have been written by ReadPreviewData.
  int command = -1;
  EXPECT_TRUE(ReadPreviewData(&command).empty());
  EXPECT_EQ(command, 0);
}

TEST_F(PreviewChannelTest, OnlyTheStartingBuilderIsHeard) {
  const std::string name = "Pack&forge_SystemMsg_tok";
  ASSERT_EQ(RegisterPreviewChannel(name, &CountCall), 1);
  HookPreviewWindow(thread_.window());
  uint32_t id = velk::platform::RegisterWindowMessageName(name);
  uint32_t self = static_cast<uint32_t>(getpid());
  std::string big(300, '1');
  // With a limit of 4 the two bytes of "1x" pass and the five of "12345" do not, so the size test
  // decides only the fourth case.
  setenv("SETUP_PREVIEW_MAX_DATA", "4", 1);
  struct Case {
    const char* what;
    uint32_t sender;  // the kernel's
    uint32_t named;   // wParam's
    std::string data;
    // Each row breaks one condition and meets the others, so a failure points to a single test in
    // the handler.
    bool long_request;
  } kCases[] = {
      {"posted inside the process", 0, self, "1x", false},
      {"another sender", self + 1, self, "1x", false},
      {"another pid named", self, self + 1, "1x", false},
      {"data over the setting", self, self, "12345", false},
      {"a request over 256 bytes", self, self, "1x", true},
  };
  for (const Case& c : kCases) {
    passed_on.clear();
    Request r;
    Prepare(&r, c.data, c.named);
    if (c.long_request) {
      // The zeros only lengthen the last number. wParam has to be rebuilt because it still names
      // the old length: a text of 33 becomes 333, over the limit of 256.
      r.text += std::string(300, '0');
      std::string pid_text = std::to_string(c.named);
      r.wparam = std::stoull(std::to_string(pid_text.size()) + pid_text +
                             std::to_string(r.text.size()));
    }
    // Checked in each round because the long request needs a three-digit length: with a six-digit
    // pid, 6123456333 is already too large. Skipping leaves the whole test, not just this round.
    if (r.wparam > 0x7FFFFFFF) GTEST_SKIP() << "pid too long for wParam";
    Post(r, id, c.sender);
    EXPECT_EQ(r.ack, 0) << c.what;
    EXPECT_EQ(calls, 0) << c.what;
    EXPECT_EQ(passed_on, std::vector<uint32_t>{id}) << c.what;
  }
  // Other ids are not the channel's: straight on.
  passed_on.clear();
  // 0x0400 lies below the registered range, so it cannot equal the channel's id.
  velk::platform::PostWindowMessage(thread_.window(), 0x0400, 1, 2);
  thread_.PumpPending();
  EXPECT_EQ(passed_on, std::vector<uint32_t>{0x0400});
}

TEST_F(PreviewChannelTest, ThroughTheWindowsPipeTheKernelNamesTheSender) {
  const std::string name = "Pack&forge_SystemMsg_pipe";
  ASSERT_EQ(RegisterPreviewChannel(name, &CountCall), 1);
  HookPreviewWindow(thread_.window());
  uint32_t id = velk::platform::RegisterWindowMessageName(name);
  Request r;
  Prepare(&r, "3through the pipe");
  if (r.wparam > 0x7FFFFFFF) GTEST_SKIP() << "pid too long for wParam";
  std::string error;
  ASSERT_TRUE(velk::platform::SendRemoteWindowMessage(
      getpid(), id, r.wparam, reinterpret_cast<uintptr_t>(r.text.data()),
      &error))
      << error;
  // Waits at least ten seconds before giving up, as delivery through the pipe takes an unknown
  // time. The handler stores the block in the same call that writes the acknowledgement, so once
  // the loop sees the byte after pumping, the data is there too.
  for (int i = 0; i < 10000 && r.ack == 0; ++i) {
    thread_.PumpPending();
    usleep(1000);
  }
  EXPECT_EQ(r.ack, kPreviewAck);
  EXPECT_EQ(FindPreviewData(name), r.data);
}

}  // namespace
}  // namespace setup
