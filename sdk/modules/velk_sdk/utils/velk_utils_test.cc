#include "sdk/modules/velk_sdk/utils/velk_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/utils/velk_utils_pimpl.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {
namespace {

// The four vectors grow together, so index i in each of them belongs to the same event. Clear
// empties them all to keep that true between cases.
class ImageRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase* event) override {
    // The cast is unchecked: the recorder may only be registered for
    // kVelkEventUtilsGetImageDataResult, as both users here do.
    auto* e = static_cast<velk_event::VelkGetImageDataResult*>(event);
    results.push_back(e->result);
    bytes.push_back(e->image_data.size());
    descriptors.push_back(e->image_data_descriptor);
    // Copies the pixels with an explicit length, because the data is binary and a zero byte must
    // not end it. The copy can be read after the event is gone.
    pixels.emplace_back(e->image_data.data(), e->image_data.size());
  }
  void Clear() {
    results.clear();
    bytes.clear();
    descriptors.clear();
    pixels.clear();
  }
  std::vector<int32_t> results;
  std::vector<uint32_t> bytes;
  std::vector<VelkImageDataDescriptor> descriptors;
  std::vector<std::string> pixels;
};

class VelkUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VelkUtils::Pimpl::Outside outside;
    outside.http_get = [this](const std::string& url, std::string* body) {
      urls.push_back(url);
      if (get_status != 0) return get_status;
      auto it = pages.find(url);
      if (it == pages.end()) return 404;
      *body = it->second;
      return 200;
    };
    outside.post = [this](std::function<void()> task) {
      ++posted;
      if (defer_posts) {
        queued.push_back(std::move(task));
      } else {
        task();
      }
    };
    outside.wall_seconds = [this] { return wall; };
    outside.monotonic_ms = [this] { return mono; };
    outside.tick = [] { return 123456u; };
    outside.offline = [this] { return offline; };
    outside.invoke = [this](const std::string& method,
                            const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite* response, int*,
                            int* server_error) {
      methods.push_back(method);
      country_requests.push_back(
          static_cast<const GetIPCountryInfoRequest&>(request));
      if (!country_answered) {
        *server_error = 1030002;
        return false;
      }
      auto* reply = static_cast<GetIPCountryInfoResponse*>(response);
      reply->set_result(country_result);
      reply->set_country_code(country_code);
      return true;
    };
    fakes = outside;
    Fresh();
    CallbackMgr::Instance().AddCallback(kVelkEventUtilsGetImageDataResult,
                                        &images);
  }
  void TearDown() override {
    CallbackMgr::Instance().RemoveCallback(kVelkEventUtilsGetImageDataResult,
                                           &images);
  }
  // New utilities over the same fakes.
  void Fresh() {
    pimpl = std::make_shared<VelkUtils::Pimpl>(fakes, kTimeUrl);
    utils = std::make_unique<VelkUtils>(pimpl);
  }
  // `noisy` pixels barely compress: the file is then several times the
  // size of any single read.
  std::string WritePng(int w, int h, bool noisy = false) {
    std::string path = ::testing::TempDir() + "/velk_utils_" +
                       std::to_string(w) + "x" + std::to_string(h) +
                       (noisy ? "_noisy" : "") + ".png";
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4, 200);
    uint32_t seed = 12345;
    for (unsigned char& byte : rgba) {
      if (!noisy) break;
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<unsigned char>(seed >> 24);
    }
    stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4);
    return path;
  }

  static constexpr const char* kTimeUrl =
      "https://127.0.0.1/web/server/unix_time";
  std::map<std::string, std::string> pages;
  std::vector<std::string> urls;
  int posted = 0;
  bool defer_posts = false;
  std::deque<std::function<void()>> queued;
  std::vector<std::string> methods;
  std::vector<GetIPCountryInfoRequest> country_requests;
  bool country_answered = true;
  uint32_t country_result = 0;
  std::string country_code = "SE";
  uint32_t wall = 5000;
  uint64_t mono = 0;
  bool offline = false;
  ImageRecorder images;
  VelkUtils::Pimpl::Outside fakes;
  std::shared_ptr<VelkUtils::Pimpl> pimpl;
  std::unique_ptr<VelkUtils> utils;
  // Answered by every GET instead of the pages, when not 0.
  int get_status = 0;
};

TEST_F(VelkUtilsTest, ServerTimeFollowsTheMonotonicClockAfterAFetch) {
  EXPECT_EQ(utils->GetTimeFromServer(), 5000u);  // never fetched: local
  // The trailing newline is part of the test: the number has to be read in spite of it.
  pages[kTimeUrl] = "1000000\n";
  utils->Update(0);
  // 90000 ms are 90 s, so 1000000 becomes 1000090. The wall clock stays at 5000 throughout, which
  // shows it plays no part after a good fetch.
  mono += 90000;
  EXPECT_EQ(utils->GetTimeFromServer(), 1000090u);
  // A zero or empty answer keeps the last good time.
  for (const char* bad : {"0", "", "abc"}) {
    // The monotonic clock stands still here, so the expected value is exactly the earlier one.
    // Falling back to local time would show as 5000.
    pages[kTimeUrl] = bad;
    pimpl->DoQueryServerTime(kTimeUrl);
    EXPECT_EQ(utils->GetTimeFromServer(), 1000090u) << bad;
  }
}

TEST_F(VelkUtilsTest, RefreshEveryThreeHoursAndOnANewAddress) {
  // The first frame queries at once, even at time 0. No page is set, so these fetches end in 404,
  // but posted counts the attempts and not their success.
  utils->Update(0);
  utils->Update(10799999);
  EXPECT_EQ(posted, 1);
  // Three hours are 3 * 60 * 60 * 1000 = 10800000 ms; the frame before is one millisecond short
  // and must not post.
  utils->Update(10800000);
  EXPECT_EQ(posted, 2);
  // Neither the address already in use nor an empty one starts a query. Only a different address
  // does, without waiting for the three hours.
  utils->SetQueryServerTimeUrl(kTimeUrl);
  utils->SetQueryServerTimeUrl("");
  EXPECT_EQ(posted, 2);
  utils->SetQueryServerTimeUrl("https://127.0.0.1/other");
  EXPECT_EQ(posted, 3);
  EXPECT_EQ(urls.back(), "https://127.0.0.1/other");
}

// A reply cut short keeps the status of what arrived (200); the library's
// GET answers it as no reply, so no caller takes a part of a body for one.
TEST(VelkUtilsDefaultTest, AReplyCutShortIsNoAnswer) {
  // A bare socket plays the server, because the reply has to break its own Content-Length.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port stays 0 in the zeroed address, so the system picks a free one, and getsockname reads
  // it back for the URL.
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Started after listen has succeeded, so the client's connection is accepted or queued whichever
  // thread runs first.
  std::thread server([listener] {
    const int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    // The request is read before the reply goes out: closing a socket with unread input can reset
    // the connection, and the client could then lose the reply as well.
    char request[4096];
    (void)!recv(peer, request, sizeof(request), 0);
    // Announces 100 bytes and sends 5. The size minus one leaves out the terminating zero, and
    // MSG_NOSIGNAL keeps a vanished client from killing the test with SIGPIPE.
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n12345";
    (void)!send(peer, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
    close(peer);
  });
  std::string body;
  const int status = VelkUtils::Pimpl::LibraryOutside().http_get(
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/time",
      &body);
  // The thread uses the listener, so it must end before the descriptor is closed.
  server.join();
  close(listener);
  // The status line said 200, yet the caller must get -1, and the five bytes that did arrive must
  // not show up in the body.
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(body.empty()) << body;
}

// A GET the shut-down ended is no fault: the time stays as it was.
TEST_F(VelkUtilsTest, AServerTimeQueryTheShutDownEndedKeepsTheTime) {
  pages[kTimeUrl] = "1000000\n";
  utils->Update(0);
  // A forced status wins over the page still stored for this URL, so the second query ends as
  // cancelled and reads no time.
  get_status = VelkUtils::Pimpl::kGetCancelled;
  pimpl->DoQueryServerTime(kTimeUrl);
  EXPECT_EQ(utils->GetTimeFromServer(), 1000000u);
}

TEST(VelkUtilsDefaultTest, ServerTimeAddressIsHttpsUnlessSet) {
  // Cleared first, so a value set on the machine that runs the test can't decide the default case.
  unsetenv("VELK_SERVER_TIME_URL");
  std::string url = VelkUtils::Pimpl::LibraryServerTimeUrl();
  // rfind with start position 0 can only match at the beginning, which makes this a prefix check.
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_NE(url.find("/web/server/unix_time"), std::string::npos);
  setenv("VELK_SERVER_TIME_URL", "https://127.0.0.1:9/web/server/unix_time", 1);
  // The same process has already asked once without the variable, so this passes only if the
  // environment is read again on each call.
  EXPECT_EQ(VelkUtils::Pimpl::LibraryServerTimeUrl(),
            "https://127.0.0.1:9/web/server/unix_time");
  unsetenv("VELK_SERVER_TIME_URL");
}

TEST_F(VelkUtilsTest, ImageDataCases) {
  std::string png = WritePng(300, 200);
  std::string noisy = WritePng(300, 200, /*noisy=*/true);
  std::string empty = ::testing::TempDir() + "/velk_utils_empty.png";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  struct Case {
    const char* name;
    std::string path;
    uint32_t w, h;
    int32_t returned;
    int32_t in_event;  // -1: no event
    uint32_t width, height, stride;
  } cases[] = {
      {"unchanged", png, 0, 0, 0, 0, 300, 200, 1200},
      {"width only", png, 100, 0, 0, 0, 100, 200, 400},
      {"large file", noisy, 0, 0, 0, 0, 300, 200, 1200},
      {"empty file", empty, 0, 0, 0, 17004, 0, 0, 0},
      {"empty path", "", 0, 0, 17001, -1, 0, 0, 0},
      {"neither file nor url", "/no/such/file.png", 0, 0, 17002, -1, 0, 0, 0},
      {"url 404", "https://127.0.0.1/missing.png", 0, 0, 0, 17003, 0, 0, 0},
      {"too large", png, 2000000000, 0, 0, 17011, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    images.Clear();
    EXPECT_EQ(utils->AsyncGetImageData(c.path.c_str(), c.w, c.h, "u"),
              c.returned);
    CallbackMgr::Instance().PeekEvents();
    if (c.in_event < 0) {
      EXPECT_TRUE(images.results.empty());
      continue;
    }
    ASSERT_EQ(images.results.size(), 1u);
    EXPECT_EQ(images.results[0], c.in_event);
    EXPECT_EQ(images.descriptors[0].image_width, c.width);
    EXPECT_EQ(images.descriptors[0].image_height, c.height);
    EXPECT_EQ(images.descriptors[0].stride_in_bytes, c.stride);
    EXPECT_EQ(images.bytes[0], c.in_event == 0 ? c.stride * c.height : 0u);
  }
  offline = true;
  EXPECT_EQ(utils->AsyncGetImageData(png.c_str(), 0, 0, "u"), 8);
  std::remove(png.c_str());
  std::remove(noisy.c_str());
  std::remove(empty.c_str());
}

TEST_F(VelkUtilsTest, NamesParametersLanguageAndCallbacks) {
  VelkString text;
  utils->GetErrorString(kErrorUtilsImagePathNull, &text);
  EXPECT_STREQ(text.c_str(), "kErrorUtilsImagePathNull");
  // A code without a name of its own gets a sentence with its number instead of an empty text.
  utils->GetErrorString(static_cast<VelkResult>(17017), &text);
  EXPECT_STREQ(text.c_str(), "the error code is: 17017");

  // No command line set yet is still a success, with an empty text.
  EXPECT_EQ(utils->GetLaunchAppParameters(1, &text), kSuccess);
  EXPECT_STREQ(text.c_str(), "");
  utils->SetLaunchCommandLine("--level=3");
  // An empty command line doesn't wipe the one set before, as the next question shows.
  utils->SetLaunchCommandLine("");
  EXPECT_EQ(utils->GetLaunchAppParameters(1, &text), kSuccess);
  EXPECT_STREQ(text.c_str(), "--level=3");
  EXPECT_EQ(utils->GetLaunchAppParameters(3, &text), kFailure);
  EXPECT_EQ(utils->GetLaunchAppParameters(1, nullptr), kErrorInvalidParam);

  EXPECT_EQ(utils->GetPlatformLanguageCode(&text), kSuccess);
  EXPECT_STREQ(text.c_str(), "zh_CN");

  EXPECT_EQ(utils->RegisterCrashCallback(nullptr), 17018);
  EXPECT_EQ(utils->SetWarningMessageCallback(nullptr), kErrorInvalidParam);
  EXPECT_EQ(utils->SetWarningMessageCallback([](int32_t, const char*) {}),
            kSuccess);
  EXPECT_EQ(utils->GetVelkPlatformType(), 1);
  // The fake tick is 123456 ms; whole seconds are cut off, not rounded, to 123.
  EXPECT_EQ(utils->GetTimeCountSinceComputerLaunch(), 123u);
}

TEST_F(VelkUtilsTest, CountryCodeNeverWaitsOnTheGameThread) {
  VelkString code;
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(nullptr),
            kErrorInvalidParam);
  // Holds the query in the queue, so the questions below meet it while it is unfinished.
  defer_posts = true;
  // A miss starts one query and answers at once; asking again while it runs
  // starts no second one.
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code),
            kErrorNetworkNoAvailableDataToRead);
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code),
            kErrorNetworkNoAvailableDataToRead);
  utils->StartCountryCodeQuery();
  // Nothing has called the backend yet: the work sits in the posted task and not in the question,
  // so the asking thread doesn't wait.
  EXPECT_TRUE(methods.empty());
  ASSERT_EQ(queued.size(), 1u);
  // Running the task by hand plays the worker finishing. It stores the code that the next question
  // returns.
  queued.front()();
  queued.pop_front();
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code), kSuccess);
  EXPECT_STREQ(code.c_str(), "SE");
  // Once the code is known, neither a question nor the start-up call queries again, hence the
  // single method recorded below.
  utils->StartCountryCodeQuery();
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(methods,
            std::vector<std::string>({"UserProfileServer.GetIPCountryInfo"}));
  // A new session guid names the call; the address is the backend's to see.
  ASSERT_EQ(country_requests.size(), 1u);
  // A GUID in text form has 36 characters: 32 hex digits and 4 hyphens.
  EXPECT_EQ(country_requests[0].stamp().session_id().guid().size(), 36u);
  EXPECT_FALSE(country_requests[0].stamp().has_credential());
  EXPECT_FALSE(country_requests[0].has_ip_addr());

  offline = true;
  // Being offline is checked ahead of the stored code: "SE" is known by now and still isn't
  // returned.
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code), 8);
}

TEST_F(VelkUtilsTest, FailedCountryQueryAnswersOneAndIsTriedAgain) {
  struct Case {
    const char* name;
    bool answered;
    uint32_t result;
  } const kCases[] = {
      {"call failed", false, 0},
      {"backend refused", true, 2250001},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The previous case ends with a known code, which would answer the first question here without
    // any query.
    Fresh();
    defer_posts = true;
    queued.clear();
    country_answered = c.answered;
    country_result = c.result;
    VelkString code;
    EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code),
              kErrorNetworkNoAvailableDataToRead);
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    queued.pop_front();
    // The failure is told once, and the question starts the next query.
    EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code), kFailure);
    // The question that reported the failure has already posted a new query, so this one finds it
    // under way and adds none. That is why the queue holds exactly one task.
    EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code),
              kErrorNetworkNoAvailableDataToRead);
    // Takes effect on the task already queued, because the fake reads these fields only when the
    // task runs.
    country_answered = true;
    country_result = 0;
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    queued.pop_front();
    EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code), kSuccess);
    EXPECT_STREQ(code.c_str(), "SE");
  }
}

TEST_F(VelkUtilsTest, StartUpQueryIsSkippedOffline) {
  offline = true;
  utils->StartCountryCodeQuery();
  // Offline, the start-up call doesn't even post a task, so there is no failure for a later
  // question to report.
  EXPECT_EQ(posted, 0);
  offline = false;
  utils->StartCountryCodeQuery();
  EXPECT_EQ(posted, 1);
  VelkString code;
  // The posted query ran inside StartCountryCodeQuery, so the very first question already finds
  // the code.
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code), kSuccess);
}

// The crash reporter as the test holds it: items it handed out, in order.
struct FakeReporter {
  struct Item {
    std::string name;
    std::vector<char> memory;
    CrashDataItem item;
  };
  // A deque, because the library is given pointers to the items inside it: push_back leaves
  // existing elements where they are, while a vector could move them.
  std::deque<Item> items;
  std::string refuse;              // a name it will not create
  std::vector<std::string> order;  // marker and callback calls

  // The hooks capture this reporter, so it must stay alive for as long as the utilities may call
  // them.
  CrashDataHooks Hooks() {
    CrashDataHooks hooks;
    hooks.add_data = [this](const char* name, uint32_t size) -> CrashDataItem* {
      if (refuse == name) return nullptr;
      items.push_back({name, std::vector<char>(size), {}});
      Item& made = items.back();
      // Filled in after the push, so that it points at the memory of the stored element and not of
      // a temporary.
      made.item = {reinterpret_cast<uint8_t*>(made.memory.data()), size, 0};
      return &made.item;
    };
    hooks.save_game_crashed_marker = [this] {
      order.push_back("marker");
      return true;
    };
    return hooks;
  }
  // Returns the last item of that name, or null. A changed detail size creates a second "detail"
  // item, and the newest is the one in use.
  const Item* Find(const std::string& name) const {
    const Item* last = nullptr;
    for (const Item& i : items) {
      if (i.name == name) last = &i;
    }
    return last;
  }
};

// What the game's crash callback saw at the last crash.
struct CrashSeen {
  int calls = 0;
  uint32_t exception_type = 0;
  const void* exception_info = nullptr;
  uint32_t comment_capacity = 0;
  uint32_t detail_capacity = 0;
  // Points at the reporter's list, so marker and callback land in one sequence and their order can
  // be compared.
  std::vector<std::string>* order = nullptr;
} g_crash;

void GameCrashCallback(const VelkCrashInfo* info, VelkCrashBuffer* comment,
                       VelkCrashBuffer* detail) {
  ++g_crash.calls;
  if (g_crash.order != nullptr) g_crash.order->push_back("callback");
  g_crash.exception_type = info->exception_type;
  g_crash.exception_info = info->exception_info;
  g_crash.comment_capacity = comment->GetBufferLength();
  g_crash.detail_capacity = detail->GetBufferLength();
  // Lengths are passed without the terminating zero. SetData writes the 12 bytes of the comment,
  // while the two appends add up to 8 + 9 = 17 in the detail.
  comment->SetData("level 3 boss", 12);
  detail->AppendData("frame 9;", 8);
  detail->AppendData("frame 10;", 9);
}

TEST_F(VelkUtilsTest, CrashCallbackGetsTheReportersBuffers) {
  FakeReporter reporter;
  g_crash = CrashSeen();
  g_crash.order = &reporter.order;
  // Registration has two conditions, checked in this order: a detail size must be set (17018
  // without it), then a reporter must be installed (17017).
  EXPECT_EQ(utils->RegisterCrashCallback(&GameCrashCallback), 17018);
  utils->SetCrashDetailBufferSize(4096);
  // No reporter installed yet.
  EXPECT_EQ(utils->RegisterCrashCallback(&GameCrashCallback), 17017);
  utils->SetCrashDataHooks(reporter.Hooks());
  EXPECT_EQ(utils->RegisterCrashCallback(&GameCrashCallback), kSuccess);
  // Registering again succeeds but reuses the two items made the first time.
  EXPECT_EQ(utils->RegisterCrashCallback(&GameCrashCallback), kSuccess);
  ASSERT_EQ(reporter.items.size(), 2u);  // once each
  EXPECT_EQ(reporter.items[0].name, "comment");
  EXPECT_EQ(reporter.items[0].memory.size(), 128u);
  EXPECT_EQ(reporter.items[1].name, "detail");
  EXPECT_EQ(reporter.items[1].memory.size(), 4096u);

  int exception = 0;
  utils->CallCrashCallback(&exception);
  // The marker is saved before the game's code runs, so whatever the callback does can't prevent
  // it.
  EXPECT_EQ(reporter.order, std::vector<std::string>({"marker", "callback"}));
  EXPECT_EQ(g_crash.exception_type, 1u);
  EXPECT_EQ(g_crash.exception_info, &exception);
  EXPECT_EQ(g_crash.comment_capacity, 128u);
  EXPECT_EQ(g_crash.detail_capacity, 4096u);
  const CrashDataItem& comment = reporter.Find("comment")->item;
  const CrashDataItem& detail = reporter.Find("detail")->item;
  EXPECT_EQ(comment.valid_length, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment.data),
                        comment.valid_length),
            "level 3 boss");
  EXPECT_EQ(detail.valid_length, 17u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(detail.data),
                        detail.valid_length),
            "frame 9;frame 10;");

  // A new size after the registration takes a new detail item at once.
  utils->SetCrashDetailBufferSize(8192);
  // The reporter can't resize an item, so the 4096-byte one stays in the list and a third is
  // added.
  ASSERT_EQ(reporter.items.size(), 3u);
  EXPECT_EQ(reporter.items[2].memory.size(), 8192u);
  utils->CallCrashCallback(&exception);
  EXPECT_EQ(g_crash.detail_capacity, 8192u);
  // Again 17 and not 34: the callback now writes to the new item, which starts empty.
  EXPECT_EQ(reporter.Find("detail")->item.valid_length, 17u);

  EXPECT_EQ(utils->UnregisterCrashCallback(), kSuccess);
  reporter.order.clear();
  utils->CallCrashCallback(&exception);
  // Without a callback the crash is still marked.
  EXPECT_EQ(reporter.order, std::vector<std::string>({"marker"}));
  // The reporter is local to this test and g_crash is not, so the pointer must not stay behind.
  g_crash.order = nullptr;
}

TEST_F(VelkUtilsTest, RefusedCrashItemLeavesTheCallbackUnset) {
  struct Case {
    // The items are created as comment, then detail. Refusing the second shows that one good item
    // isn't enough to register the callback.
    const char* refuse;
  } const kCases[] = {{"comment"}, {"detail"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.refuse);
    Fresh();
    FakeReporter reporter;
    reporter.refuse = c.refuse;
    utils->SetCrashDetailBufferSize(64);
    utils->SetCrashDataHooks(reporter.Hooks());
    g_crash = CrashSeen();
    EXPECT_EQ(utils->RegisterCrashCallback(&GameCrashCallback), 17017);
    utils->CallCrashCallback(nullptr);
    EXPECT_EQ(g_crash.calls, 0);
    EXPECT_EQ(reporter.order, std::vector<std::string>({"marker"}));
  }
}

// Against the sandbox backend: the library's own HTTP client and service
// channel, with tasks run at once.
class VelkUtilsSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = service::GetServiceSettings();
    // Read, changed and written back, so the other settings keep their values. The backend's
    // certificate comes from the test PKI, and the client needs that CA to accept it.
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    service::SetServiceSettings(settings);
    std::string error;
    backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a backend.
    ASSERT_TRUE(backend) << error;
    base = "https://localhost:" + std::to_string(backend->port());
    VelkUtils::Pimpl::Outside outside = VelkUtils::Pimpl::LibraryOutside();
    // Just posting and the offline check are replaced; HTTP, clocks and the service call remain
    // the library's own.
    outside.post = [](std::function<void()> task) { task(); };
    outside.offline = [] { return false; };
    pimpl = std::make_shared<VelkUtils::Pimpl>(outside,
                                               base + "/web/server/unix_time");
    utils = std::make_unique<VelkUtils>(pimpl);
  }
  int RequestsTo(const std::string& path) {
    int n = 0;
    for (const auto& r : backend->Requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  // A signed-in game whose credential the backend issued.
  void SignIn() {
    service::ServiceEndpointInit();
    service::InitService("localhost", static_cast<uint16_t>(backend->port()),
                         "https");
    share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
    share::SetGameTicketSlot(
        sandbox::GameTicketSlotOf(backend->IssueGameCredential(77, 2100)));
  }
  void TearDown() override {
    // The slot isn't part of the fixture, so the credential would otherwise still be there for the
    // next test.
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  std::unique_ptr<sandbox::SandboxBackend> backend;
  std::string base;
  std::shared_ptr<VelkUtils::Pimpl> pimpl;
  std::unique_ptr<VelkUtils> utils;
  // Answered by every GET instead of the pages, when not 0.
  int get_status = 0;
};

TEST_F(VelkUtilsSandboxTest, FramesRefreshTheServerTimeEveryThreeHours) {
  const std::string path = "/web/server/unix_time";
  backend->SetServerUnixTime(1000000);
  utils->Update(0);
  EXPECT_EQ(RequestsTo(path), 1);
  // Half a round trip and the time since the fetch, in whole seconds.
  EXPECT_GE(utils->GetTimeFromServer(), 1000000u);
  EXPECT_LE(utils->GetTimeFromServer(), 1000002u);

  // The backend's clock jumps ahead, but the old time has to hold until the next fetch. The
  // numbers given to Update only drive the refresh: the answer advances by the real monotonic
  // clock, so a frame time of 10799999 doesn't move it.
  backend->SetServerUnixTime(2000000);
  utils->Update(5000);
  utils->Update(10799999);
  EXPECT_EQ(RequestsTo(path), 1);
  EXPECT_LE(utils->GetTimeFromServer(), 1000002u);
  utils->Update(10800000);
  EXPECT_EQ(RequestsTo(path), 2);
  EXPECT_GE(utils->GetTimeFromServer(), 2000000u);
  EXPECT_LE(utils->GetTimeFromServer(), 2000002u);
}

TEST_F(VelkUtilsSandboxTest, ImagesFromTheBackend) {
  ImageRecorder images;
  CallbackMgr::Instance().AddCallback(kVelkEventUtilsGetImageDataResult,
                                      &images);
  struct Case {
    const char* name;
    const char* path;
    uint32_t w, h;
    int32_t in_event;
    // Expected width, height, stride, bits per pixel and format. At 32 bits a row takes 4 bytes
    // per pixel, so 300 pixels make 1200. The JPEG has no alpha channel and still arrives with 32
    // bits. Giving just a height of 5 stretches 4 by 2 to 4 by 5.
    VelkImageDataDescriptor descriptor;
  } const kCases[] = {
      {"as served", "/images/sample.png", 0, 0, 0, {300, 200, 1200, 32, 1}},
      {"width only", "/images/sample.png", 100, 0, 0, {100, 200, 400, 32, 1}},
      {"not found", "/images/missing.png", 0, 0, 17003, {}},
      {"jpeg", "/images/sample.jpg", 0, 0, 0, {4, 2, 16, 32, 1}},
      {"jpeg, height only", "/images/sample.jpg", 0, 5, 0, {4, 5, 16, 32, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    images.Clear();
    std::string url = base + c.path;
    // The missing picture also answers kSuccess here; its 17003 comes with the event.
    EXPECT_EQ(utils->AsyncGetImageData(url.c_str(), c.w, c.h, "tag"), kSuccess);
    CallbackMgr::Instance().PeekEvents();
    ASSERT_EQ(images.results.size(), 1u);
    EXPECT_EQ(images.results[0], c.in_event);
    const VelkImageDataDescriptor& d = images.descriptors[0];
    EXPECT_EQ(d.image_width, c.descriptor.image_width);
    EXPECT_EQ(d.image_height, c.descriptor.image_height);
    EXPECT_EQ(d.stride_in_bytes, c.descriptor.stride_in_bytes);
    EXPECT_EQ(d.bits_per_pixel, c.descriptor.bits_per_pixel);
    EXPECT_EQ(d.pixel_format, c.descriptor.pixel_format);
    EXPECT_EQ(images.bytes[0],
              c.descriptor.stride_in_bytes * c.descriptor.image_height);
  }
  // The decoded picture is the served one, pixel for pixel.
  images.Clear();
  std::string url = base + "/images/sample.png";
  utils->AsyncGetImageData(url.c_str(), 0, 0, "tag");
  CallbackMgr::Instance().PeekEvents();
  ASSERT_EQ(images.pixels.size(), 1u);
  const std::string& rgba = images.pixels[0];
  ASSERT_EQ(rgba.size(), 300u * 200u * 4u);
  // The first and last row and column catch a shifted or cut picture, the inner point a wrong
  // stride.
  for (int y : {0, 57, 199}) {
    for (int x : {0, 131, 299}) {
      uint32_t p = 0;
      // The pixel at x 131, y 57 starts at (57 * 300 + 131) * 4 = 68924. memcpy reads it without
      // assuming that the string's bytes are aligned for a uint32_t.
      std::memcpy(&p, &rgba[(static_cast<size_t>(y) * 300 + x) * 4], 4);
      EXPECT_EQ(p, sandbox::SandboxBackend::SamplePixel(x, y)) << x << "," << y;
    }
  }
  CallbackMgr::Instance().RemoveCallback(kVelkEventUtilsGetImageDataResult,
                                         &images);
}

TEST_F(VelkUtilsSandboxTest, CountryCodeFromTheBackend) {
  SignIn();
  struct Case {
    const char* name;
    uint32_t result;
    bool backend_down;
    VelkResult second_answer;
    const char* code;
  } const kCases[] = {
      {"known", 0, false, kSuccess, "NZ"},
      {"refused", 2250001, false, kFailure, ""},
      {"backend down", 0, true, kFailure, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    backend->SetIpCountryAnswer(c.result, c.result == 0 ? "NZ" : "");
    if (c.backend_down) backend->Stop();
    // Each case gets its own Pimpl; otherwise the "NZ" of the first one would answer the others.
    auto fresh = std::make_shared<VelkUtils::Pimpl>(
        [] {
          VelkUtils::Pimpl::Outside outside =
              VelkUtils::Pimpl::LibraryOutside();
          outside.post = [](std::function<void()> task) { task(); };
          outside.offline = [] { return false; };
          return outside;
        }(),
        base + "/web/server/unix_time");
    VelkUtils country(fresh);
    VelkString code;
    // The query has finished inside this call, yet the call still answers that nothing is there. A
    // result is handed out from the next question on.
    EXPECT_EQ(country.GetCountryCodeOfCurrentLoggedInIP(&code),
              kErrorNetworkNoAvailableDataToRead);
    EXPECT_EQ(country.GetCountryCodeOfCurrentLoggedInIP(&code),
              c.second_answer);
    EXPECT_STREQ(code.c_str(), c.code);
  }
  int calls = 0;
  for (const sandbox::DecodedCall& call : backend->Calls()) {
    if (call.method != "UserProfileServer.GetIPCountryInfo") continue;
    ++calls;
    GetIPCountryInfoRequest request;
    ASSERT_TRUE(request.ParseFromString(call.body));
    EXPECT_EQ(request.stamp().session_id().guid().size(), 36u);
    EXPECT_FALSE(request.has_ip_addr());
  }
  // Known: one call; refused: the second question asked again; down: none
  // arrived.
  EXPECT_EQ(calls, 3);
}

// The library's own task pool: the game thread keeps asking, each time
// answered at once, until a worker has brought the code.
TEST_F(VelkUtilsSandboxTest, CountryCodeArrivesFromAPoolWorker) {
  SignIn();
  backend->SetIpCountryAnswer(0, "FI");
  VelkUtils::Pimpl::Outside outside = VelkUtils::Pimpl::LibraryOutside();
  outside.offline = [] { return false; };
  VelkUtils country(std::make_shared<VelkUtils::Pimpl>(outside, base));
  VelkString code;
  VelkResult answer = country.GetCountryCodeOfCurrentLoggedInIP(&code);
  EXPECT_EQ(answer, kErrorNetworkNoAvailableDataToRead);
  // Generous, for a loaded machine: the wait is for the answer, not a speed.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Any other answer ends the loop, also a failure, which the checks below then report.
  while (answer == kErrorNetworkNoAvailableDataToRead &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Gives the pool's main-thread callbacks their turn, as a game does in its frame loop.
    Async_task_mgr::Instance().RunMainThreadCallbacks();
    answer = country.GetCountryCodeOfCurrentLoggedInIP(&code);
  }
  EXPECT_EQ(answer, kSuccess);
  EXPECT_STREQ(code.c_str(), "FI");
  Async_task_mgr::Instance().Finalize();
}

// App type 2 asks the process's dedicated-server launcher; the command line
// comes back also when the launch itself fails.
TEST_F(VelkUtilsTest, DedicatedServerParametersComeFromTheLauncher) {
  testing::PipeTestDir pipes;
  // The process id keeps two test processes on one machine from using the same game id.
  const uint64_t game_id = 770000000000ull + static_cast<uint64_t>(getpid());
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, game_id);
  // The expected channel id counts the launches: with process id 4321 the first is 1600014321 and
  // the second 1600024321.
  auto line = [](uint32_t n) {
    return "--velk_platform_type=1 --velk_app_type=2 --velk_channel_id=" +
           std::to_string(1600000000u + 10000u * n +
                          static_cast<uint32_t>(getpid()));
  };
  VelkString text;
  // No install path is set yet, so the launch fails, but the text is filled in and the failed
  // attempt uses up number 1.
  EXPECT_EQ(utils->GetLaunchAppParameters(2, &text), kFailure);
  EXPECT_EQ(text.c_str(), line(1));
  std::string install = pipes.root() + "/game";
  CommonInfo::Instance().SetWStringValue(
      common_info_key::kGameInstallPath,
      std::u16string(install.begin(), install.end()));
  EXPECT_EQ(utils->GetLaunchAppParameters(2, &text), kSuccess);
  EXPECT_EQ(text.c_str(), line(2));
  utils->Update(0);
  // Called while the test's pipe directory object still exists; it is destroyed at the end of this
  // scope.
  NamedPipeMgr::Instance().Finalize();
}

TEST(VelkUtilsNoImplTest, NeutralAnswers) {
  // With no Pimpl behind it, each of these must answer from a fixed default and not follow the
  // null pointer. For the launch type that default is 1, not 0.
  VelkUtils utils(nullptr);
  EXPECT_EQ(utils.GetTimeFromServer(), 0u);
  EXPECT_EQ(utils.GetLaunchAppType(), 1u);
  EXPECT_EQ(utils.GetNamedPipeID(), 0u);
  EXPECT_EQ(utils.AsyncGetImageData("x", 0, 0, ""), kFailure);
}

}  // namespace
}  // namespace velk
