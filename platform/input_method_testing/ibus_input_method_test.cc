// The input method over IBus, under an X server, a session bus and an IBus
// daemon of the test's own with the tests' engine: the keys of the game's X
// window reach the engine, and its preedit, lookup table and commits come
// back as the stand-in window's messages with what the service then
// answers; a daemon that dies leaves nothing shown and nothing hanging.
#include "platform/ibus_input_method.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_method.h"
#include "platform/input_method_testing/ibus_desktop_test_support.h"
#include "platform/input_method_testing/x11_keys_test_support.h"
#include "platform/message_window.h"
#include "platform/scoped_env_test_support.h"
#include "platform/virtual_display.h"
#include "platform/x11_window.h"

namespace velk::platform {
namespace {

using velk::testing::IBusDesktop;

// X keysyms of the keys the tests type.
constexpr uint32_t kKeysymN = 'n';
constexpr uint32_t kKeysymP = 'p';
using velk::testing::kKeysymReturn;

// One message the window's procedure saw, with what the service answered
// while it was handled.
struct Seen {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  std::optional<std::u16string> composition;
  std::optional<std::u16string> result;
  std::optional<ImmCandidateList> candidates;
};

class Recorder : public TextServiceSink {
 public:
  void OnCandidateListUpdated(const TsfCandidateList&) override {}
  void OnCandidateListEnded() override {}
  void OnCompositionEdited(const std::vector<std::u16string>& views) override {
    compositions.push_back(views);
  }
  void OnLanguageChanged() override {}

  std::vector<std::vector<std::u16string>> compositions;
  std::vector<Seen> seen;
};

InputMethodService* g_service = nullptr;
Recorder* g_recorder = nullptr;
WindowProc g_own_proc = nullptr;

intptr_t RecordingProc(WindowHandle window, uint32_t message, uintptr_t wparam,
                       intptr_t lparam) {
  Seen seen{message, wparam, lparam, {}, {}, {}};
  if (message == kWmImeComposition) {
    if ((lparam & kGcsCompStr) != 0) {
      seen.composition = g_service->CompositionString(window);
    }
    if ((lparam & kGcsResultStr) != 0) {
      seen.result = g_service->ResultString(window);
    }
  } else if (message == kWmImeNotify) {
    seen.candidates = g_service->CandidateList(window);
  }
  if (message == kWmImeComposition || message == kWmImeNotify) {
    g_recorder->seen.push_back(seen);
  }
  // The stand-in's own procedure, as a subclass passes it on.
  return g_own_proc != nullptr
             ? g_own_proc(window, message, wparam, lparam)
             : DefaultWindowProc(window, message, wparam, lparam);
}

// Beside the test program, where the build puts both.
std::string EngineProgram() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  const std::string bin = dir != nullptr
                              ? std::string(dir)
                              : std::filesystem::read_symlink("/proc/self/exe")
                                    .parent_path()
                                    .string();
  return bin + "/velk_ibus_test_engine";
}

class IBusInputMethodTest : public ::testing::Test {
 protected:
  // One X server for the suite: the process keeps its connection to the
  // display it first found.
  static void SetUpTestSuite() {
    if (VirtualDisplay::FindXvfb().empty()) return;
    display_ = new VirtualDisplay;
    if (!display_->Start(&display_error_)) return;
    display_env_ = new ScopedEnv("DISPLAY", display_->name());
  }

  static void TearDownTestSuite() {
    delete display_env_;
    display_env_ = nullptr;
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "no Xvfb";
    ASSERT_NE(display_env_, nullptr) << display_error_;
    const std::string missing = IBusDesktop::Missing(EngineProgram());
    if (!missing.empty()) {
      GTEST_SKIP() << missing
                   << " is missing: tools/install_deps.sh installs IBus and "
                      "D-Bus, the build makes the engine";
    }
    std::string error;
    ASSERT_TRUE(desktop_.Start(display_->name(), EngineProgram(), &error))
        << error;
    address_env_ =
        std::make_unique<ScopedEnv>("IBUS_ADDRESS", desktop_.address());
    MakeGameWindow();
    window_env_ = std::make_unique<ScopedEnv>(kGameX11WindowSetting,
                                              std::to_string(x11_window_));
    ASSERT_TRUE(IBusReachable());
    service_ = OpenInputMethodService();
    g_service = service_.get();
    g_recorder = &recorder_;
    window_ = service_->ForegroundWindow();
    ASSERT_NE(window_, 0u);
    ASSERT_TRUE(SetMessageWindowProc(window_, &RecordingProc, &g_own_proc));
    ASSERT_TRUE(service_->StartTextServices(&recorder_));
    // Opens the input method for the window, as the capture does.
    service_->ConversionStatus(window_);
  }

  void TearDown() override {
    // The stand-in gets its own procedure back: a later window may reuse
    // the X window's id, and so the stand-in.
    if (window_ != 0) SetMessageWindowProc(window_, g_own_proc, nullptr);
    if (service_ != nullptr) service_->StopTextServices();
    service_.reset();
    g_service = nullptr;
    g_recorder = nullptr;
    if (x_ != nullptr) xcb_disconnect(x_);
  }

  // The game's window at (100, 50) on the root: no window manager moves it.
  void MakeGameWindow() {
    int screen_number = 0;
    x_ = xcb_connect(display_->name().c_str(), &screen_number);
    ASSERT_EQ(xcb_connection_has_error(x_), 0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    x11_window_ = xcb_generate_id(x_);
    xcb_create_window(x_, XCB_COPY_FROM_PARENT, x11_window_, screen->root, 100,
                      50, 320, 240, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(x_, x11_window_);
    free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
  }

  void Type(uint32_t keysym) {
    const uint32_t root =
        xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    ASSERT_TRUE(testing::TypeKey(x_, root, x11_window_, keysym))
        << "no key for keysym " << keysym;
  }

  // Pumps the window's messages until `done` holds over what was seen.
  bool PumpUntil(const std::function<bool()>& done) {
    return IBusDesktop::WaitFor([&] {
      PumpWindowMessages();
      return done();
    });
  }

  const Seen* Find(
      uint32_t message,
      const std::function<bool(const Seen&)>& match = nullptr) const {
    for (const Seen& seen : recorder_.seen) {
      if (seen.message == message && (!match || match(seen))) return &seen;
    }
    return nullptr;
  }

  bool Composed(const std::u16string& text) const {
    return Find(kWmImeComposition, [&](const Seen& s) {
             return s.composition == text;
           }) != nullptr;
  }

  const Seen* Committed() const {
    return Find(kWmImeComposition,
                [](const Seen& s) { return s.result.has_value(); });
  }

  static VirtualDisplay* display_;
  static ScopedEnv* display_env_;
  static std::string display_error_;
  IBusDesktop desktop_;
  std::unique_ptr<ScopedEnv> address_env_, window_env_;
  xcb_connection_t* x_ = nullptr;
  uint32_t x11_window_ = 0;
  std::unique_ptr<InputMethodService> service_;
  Recorder recorder_;
  WindowHandle window_ = 0;
};

VirtualDisplay* IBusInputMethodTest::display_ = nullptr;
ScopedEnv* IBusInputMethodTest::display_env_ = nullptr;
std::string IBusInputMethodTest::display_error_;

// 'n' composes "n" with two candidates; Return commits 你 and nothing stays
// shown.
TEST_F(IBusInputMethodTest, PreeditCandidatesAndCommitBecomeWindowMessages) {
  Type(kKeysymN);
  ASSERT_TRUE(PumpUntil(
      [&] { return Composed(u"n") && Find(kWmImeNotify) != nullptr; }));
  // The text services heard of the composition before the window did.
  ASSERT_FALSE(recorder_.compositions.empty());
  EXPECT_EQ(recorder_.compositions[0], std::vector<std::u16string>{u"n"});
  const Seen* opened = Find(kWmImeNotify);
  EXPECT_EQ(opened->wparam, kImnOpenCandidate);
  EXPECT_EQ(opened->lparam, 1);
  ASSERT_TRUE(opened->candidates.has_value());
  EXPECT_EQ(opened->candidates->count, 2u);
  EXPECT_EQ(opened->candidates->page_start, 0u);
  EXPECT_EQ(opened->candidates->page_size, 5u);
  EXPECT_EQ(opened->candidates->candidates,
            (std::vector<std::u16string>{u"你", u"呢"}));

  Type(kKeysymReturn);
  ASSERT_TRUE(PumpUntil([&] {
    return Committed() != nullptr && Composed(u"") &&
           Find(kWmImeNotify, [](const Seen& s) {
             return s.wparam == kImnCloseCandidate;
           }) != nullptr;
  }));
  EXPECT_EQ(Committed()->result, u"你");
  EXPECT_EQ(recorder_.compositions.back(), std::vector<std::u16string>{});
  // Once closed, the list answers none.
  EXPECT_EQ(service_->CandidateList(window_)->count, 0u);
}

// A game that takes no messages holds the input method to 4096 waiting:
// what the daemon sends beyond them is dropped and said, with how many
// commits were lost once the window takes messages again. Fourteen bursts
// of the tests' engine ('b', 600 commits each) before the first pump.
TEST_F(IBusInputMethodTest, MessagesBeyondTheBoundAreDroppedAndTold) {
  constexpr uint32_t kKeysymB = 'b';
  constexpr uint64_t kCommits = 14 * 600;
  std::string path =
      (std::filesystem::temp_directory_path() / "velk_ibus_told_XXXXXX")
          .string();
  const int told_fd = mkstemp(path.data());
  ASSERT_GE(told_fd, 0);
  // What the service tells goes to standard error: into the file here.
  const int saved_stderr = dup(2);
  dup2(told_fd, 2);
  const auto told = [&] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The commits the told lines say were dropped.
  const auto dropped = [&] {
    uint64_t sum = 0;
    const std::string text = told();
    const std::string mark = " messages were dropped, ";
    for (size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + 1)) {
      sum += std::strtoull(text.c_str() + at + mark.size(), nullptr, 10);
    }
    return sum;
  };
  const auto delivered = [&] {
    uint64_t count = 0;
    for (const Seen& seen : recorder_.seen) count += seen.result.has_value();
    return count;
  };
  for (int burst = 0; burst < 14; ++burst) Type(kKeysymB);
  const bool full = IBusDesktop::WaitFor(
      [&] { return told().find("takes no messages") != std::string::npos; });
  const bool accounted =
      full && PumpUntil([&] { return delivered() + dropped() >= kCommits; });
  dup2(saved_stderr, 2);
  close(saved_stderr);
  close(told_fd);
  const std::string text = told();
  const uint64_t lost = dropped();
  std::remove(path.c_str());
  ASSERT_TRUE(full) << "the bound was never told: " << text;
  ASSERT_TRUE(accounted) << delivered() << " delivered; " << text;
  EXPECT_EQ(delivered() + lost, kCommits) << text;
  EXPECT_GE(delivered(), 4096u);
  EXPECT_GT(lost, 0u);
}

// The position the game gives, in its window, reaches the engine on the
// screen: the window stands at (100, 50).
TEST_F(IBusInputMethodTest, CandidatePositionFollowsTheGame) {
  service_->SetCandidateWindowPosition(window_, 10, 20);
  Type(kKeysymP);
  ASSERT_TRUE(PumpUntil([&] { return Committed() != nullptr; }));
  EXPECT_EQ(Committed()->result, u"110,70");
}

// A daemon that dies with a composition shown: the composition and the
// candidates go, keys after it go nowhere, and the input method closes at
// once.
TEST_F(IBusInputMethodTest, DaemonThatDiesLeavesNothingShown) {
  Type(kKeysymN);
  // The candidates come after the preedit: shown both before the daemon
  // goes, or a busy machine kills it with no candidates to close.
  ASSERT_TRUE(PumpUntil([&] {
    return Composed(u"n") && Find(kWmImeNotify, [](const Seen& s) {
                               return s.wparam == kImnOpenCandidate;
                             }) != nullptr;
  }));
  recorder_.seen.clear();
  desktop_.KillDaemon();
  ASSERT_TRUE(PumpUntil([&] {
    return Composed(u"") && Find(kWmImeNotify, [](const Seen& s) {
                              return s.wparam == kImnCloseCandidate;
                            }) != nullptr;
  }));
  Type(kKeysymReturn);
  service_->StopTextServices();
  PumpWindowMessages();
  EXPECT_EQ(Committed(), nullptr);
}

// A game that switches the input method on and off in one frame (it opens
// the text-input window, then switches capture off) closes a session whose
// thread may not have started its loop yet: the close ends, and the input
// method opened after it still serves the window.
TEST_F(IBusInputMethodTest, InputMethodClosedAsSoonAsOpenedEnds) {
  for (int i = 0; i < 20; ++i) {
    service_->StopTextServices();
    ASSERT_TRUE(service_->StartTextServices(&recorder_));
    service_->ConversionStatus(window_);
  }
  service_->SetCandidateWindowPosition(window_, 10, 20);
  Type(kKeysymP);
  ASSERT_TRUE(PumpUntil([&] { return Committed() != nullptr; }));
  EXPECT_EQ(Committed()->result, u"110,70");
}

// Where no daemon answers, the host's service serves: no composition at all.
// What the daemon hands over is taken as UTF-8 and nothing else: each
// malformed sequence is one U+FFFD, never a character it did not name.
TEST(IBusTextTest, MalformedSequencesBecomeReplacementCharacters) {
  struct Case {
    const char* text;
    std::u16string expected;
  } const kCases[] = {
      {"n\xe4\xbd\xa0", u"n\u4f60"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},    // overlong '/'
      {"\xe0\x80\xaf", u"\uFFFD"},      // overlong, three bytes
      {"\xed\xa0\x80", u"\uFFFD"},      // a surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"\x80"
       "a",
       u"\uFFFDa"},  // a stray continuation
      {"\xf8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xe4\xbd", u"\uFFFD"},  // cut short
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IBusTextToUtf16(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(IBusTextToUtf16(nullptr), u"");
}

// The page shown is the one the cursor is on; a cursor past the end stands
// on the last candidate, so its page is shown.
TEST(IBusTextTest, CandidateListShowsTheCursorsPage) {
  struct Case {
    uint32_t page_size, cursor, page_start, selection;
  } const kCases[] = {
      {5, 0, 0, 0},
      {2, 3, 2, 3},
      {0, 4, 0, 4},
      {2, 99, 4, 4},
  };
  for (const Case& c : kCases) {
    const ImmCandidateList list = IBusCandidateList(
        c.page_size, c.cursor, {u"a", u"b", u"c", u"d", u"e"});
    EXPECT_EQ(list.count, 5u);
    EXPECT_EQ(list.page_start, c.page_start) << c.cursor;
    EXPECT_EQ(list.selection, c.selection) << c.cursor;
    EXPECT_EQ(list.page_size, c.page_size != 0 ? c.page_size : 5u);
  }
  EXPECT_EQ(IBusCandidateList(3, 7, {}).count, 0u);
}

TEST(IBusReachableTest, NoDaemonMeansTheHostService) {
  const std::string nowhere =
      (std::filesystem::temp_directory_path() / "velk_no_ibus_here").string();
  const struct {
    const char* name;
    std::string address;
  } kCases[] = {
      {"no socket at the path", "unix:path=" + nowhere + ",guid=0"},
      {"no abstract socket", "unix:abstract=" + nowhere},
      {"a kind of address not served", "tcp:host=127.0.0.1,port=1"},
      {"no address", ""},
  };
  ScopedEnv display("DISPLAY", ":65000");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv address("IBUS_ADDRESS", c.address);
    EXPECT_FALSE(IBusReachable());
    std::unique_ptr<InputMethodService> service = OpenInputMethodService();
    EXPECT_EQ(service->CompositionString(1), std::nullopt);
    EXPECT_FALSE(service->StartTextServices(nullptr));
  }
}

}  // namespace
}  // namespace velk::platform
