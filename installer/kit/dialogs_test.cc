// The kit on an X server of the test's own: its dialogs, what they show
// and the pointer and the keyboard answering them, and a window's
// components taking the pointer and the keyboard.
#include "installer/kit/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "installer/kit/desktop.h"
#include "installer/kit/desktop_test_support.h"
#include "installer/kit/folder_chooser.h"
#include "installer/kit/journal.h"
#include "installer/kit/kit_window.h"
#include "installer/kit/message_box.h"
#include "installer/kit/window_thread.h"
#include "installer_helper/test_files.h"

namespace setup::kit {
namespace {

using json = nlohmann::json;
using testing::WaitFor;

constexpr Rect kTextArea = {64, 16, 360, 40};

// Pixels near white: the dialogs' texts on their dark ground.
int WhitePixels(const Bitmap& image, const Rect& area) {
  int count = 0;
  for (int y = area.y; y < std::min(area.y + area.height, image.height());
       ++y) {
    for (int x = area.x; x < std::min(area.x + area.width, image.width());
         ++x) {
      Argb p = image.At(x, y);
      count += RedOf(p) > 200 && GreenOf(p) > 200 && BlueOf(p) > 200;
    }
  }
  return count;
}

class DialogTest : public ::testing::Test {
 protected:
  // One X server for the process, started by the first suite that needs it
  // and stopped when the program ends: the kit opens its display once, so a
  // second suite's server would be one the kit never talks to.
  static void SetUpTestSuite() {
    if (server_ != nullptr) return;
    server_ = new testing::XServer;
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    setenv("DISPLAY", server_->display().c_str(), 1);
    unsetenv("SETUP_KIT_UI_SCRIPT");
    unsetenv("SETUP_KIT_DISPLAY");
    ASSERT_TRUE(DesktopAvailable());
  }
  void SetUp() override { Journal::Get().Redirect(""); }

  // The dialog the kit shows next, once it is up.
  static json Shown(size_t index = 0) {
    json shown;
    EXPECT_TRUE(WaitFor([&] {
      size_t seen = 0;
      for (const std::string& line : Journal::Get().Lines()) {
        json entry = json::parse(line);
        if (entry["call"] == "DialogShown" && seen++ == index) shown = entry;
      }
      return !shown.is_null();
    }));
    return shown;
  }
  static bool ClickMiddle(const json& shown, const json& box) {
    return server_->Click(shown["id"],
                          box[0].get<int>() + box[2].get<int>() / 2,
                          box[1].get<int>() + box[3].get<int>() / 2);
  }

  static inline testing::XServer* server_ = nullptr;

  friend class StopTheDialogsServer;
};

class StopTheDialogsServer : public ::testing::Environment {
 public:
  void TearDown() override {
    delete DialogTest::server_;
    DialogTest::server_ = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const kStopTheDialogsServer =
    ::testing::AddGlobalTestEnvironment(new StopTheDialogsServer);

TEST_F(DialogTest, AMessageBoxShowsItsTextAndAnswersTheButtonClicked) {
  auto answer = std::async(std::launch::async, [] {
    return ShowMessageBox("您确定要退出吗？安装还没有完成。", "询问",
                          kBoxYesNo | kBoxIconQuestion | kBoxDefaultSecond);
  });
  json shown = Shown();
  ASSERT_EQ(shown["buttons"].size(), 2u);
  EXPECT_EQ(shown["buttons"][0]["text"], "是");
  std::unique_ptr<Bitmap> shot;
  ASSERT_TRUE(WaitFor([&] {
    shot = server_->Capture(shown["id"]);
    return shot != nullptr && WhitePixels(*shot, kTextArea) > 40;
  }));
  if (const char* keep = std::getenv("SETUP_DESKTOP_TEST_KEEP"))
    SavePng(*shot, std::string(keep) + "/message_box.png");
  ASSERT_TRUE(ClickMiddle(shown, shown["buttons"][0]["box"]));
  EXPECT_EQ(answer.get(), kAnswerYes);
  json box = json::parse(Journal::Get().Lines().back());
  EXPECT_EQ(box["call"], "MessageBox");
  EXPECT_EQ(box["on_desktop"], true);
  EXPECT_EQ(box["answer"], kAnswerYes);
}

TEST_F(DialogTest, TheKeyboardPressesTheDefaultButton) {
  auto answer = std::async(std::launch::async, [] {
    return ShowMessageBox("继续？", "", kBoxOkCancel | kBoxDefaultSecond);
  });
  json shown = Shown();
  // The key goes to the box once it is mapped; press until it answers.
  ASSERT_TRUE(WaitFor([&] {
    server_->PressKey(shown["id"], kKeyReturn);
    return answer.wait_for(std::chrono::milliseconds(200)) ==
           std::future_status::ready;
  }));
  EXPECT_EQ(answer.get(), kAnswerCancel);
}

// How many times the chooser's list was filled: once at the start, once
// for each folder it went to.
int ListingsShown() {
  int cleared = 0;
  for (const std::string& line : Journal::Get().Lines())
    cleared += json::parse(line)["call"] == "ListCleared";
  return cleared;
}

// As in a file dialog: one click on a folder chooses it, a double click goes
// into that one folder, whose own subfolder the list then shows.
TEST_F(DialogTest, TheFolderChooserGoesIntoTheFolderDoubleClicked) {
  quarvel::testing::TempFolder root;
  for (const char* name : {"alpha", "beta", ".hidden"})
    std::filesystem::create_directories(root.Path(name) + "/inner/deeper");
  auto answer = std::async(std::launch::async, [&] {
    return ShowFolderChooser("选择安装文件夹", 0, 0, root.Path("missing/x"));
  });
  json shown = Shown();
  EXPECT_EQ(shown["folder"], root.path());
  json list = shown["list"];
  // Row 2 ("beta", hidden folders left out) below the header row.
  const int x = list[0].get<int>() + 40, y = list[1].get<int>() + 24 * 2 + 12;
  ASSERT_TRUE(server_->Click(shown["id"], x, y));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(ListingsShown(), 1) << "one click went into the folder";
  ASSERT_TRUE(server_->Click(shown["id"], x, y));
  ASSERT_TRUE(server_->Click(shown["id"], x, y));
  ASSERT_TRUE(WaitFor([] { return ListingsShown() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(ListingsShown(), 2) << "a double click went further than one";
  // The list shows the folder's own subfolder: text where it had none.
  std::unique_ptr<Bitmap> shot;
  const Rect row1 = {list[0].get<int>(), list[1].get<int>() + 24,
                     list[2].get<int>(), 24};
  const Rect row2 = {row1.x, row1.y + 24, row1.width, 24};
  ASSERT_TRUE(WaitFor([&] {
    shot = server_->Capture(shown["id"]);
    return shot != nullptr && WhitePixels(*shot, row1) > 20 &&
           WhitePixels(*shot, row2) == 0;
  }));
  if (const char* keep = std::getenv("SETUP_DESKTOP_TEST_KEEP"))
    SavePng(*shot, std::string(keep) + "/folder_chooser.png");
  ASSERT_TRUE(ClickMiddle(shown, shown["ok"]));
  std::optional<std::string> chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, root.Path("beta"));
}

// The keyboard as in a file dialog: down moves in the list, return goes
// into the folder chosen, and with none chosen answers the folder shown.
TEST_F(DialogTest, TheFolderChoosersKeysMoveEnterAndConfirm) {
  quarvel::testing::TempFolder root;
  for (const char* name : {"alpha", "beta"})
    std::filesystem::create_directories(root.Path(name) + "/inner");
  auto answer = std::async(std::launch::async, [&] {
    return ShowFolderChooser("", 0, 0, root.path());
  });
  json shown = Shown();
  // The keys reach the chooser once it shows its list.
  json list = shown["list"];
  const Rect row1 = {list[0].get<int>(), list[1].get<int>() + 24,
                     list[2].get<int>(), 24};
  ASSERT_TRUE(WaitFor([&] {
    std::unique_ptr<Bitmap> shot = server_->Capture(shown["id"]);
    return shot != nullptr && WhitePixels(*shot, row1) > 20;
  }));
  ASSERT_TRUE(server_->PressKey(shown["id"], kKeyDown));
  ASSERT_TRUE(server_->PressKey(shown["id"], kKeyDown));
  ASSERT_TRUE(server_->PressKey(shown["id"], kKeyReturn));
  ASSERT_TRUE(WaitFor([] { return ListingsShown() == 2; }));
  ASSERT_TRUE(server_->PressKey(shown["id"], kKeyReturn));
  std::optional<std::string> chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, root.Path("beta"));
}

// The new dialog style: the path typed is made with "新建文件夹" and gone
// into; pressed again with the path untouched, it makes a new folder in the
// folder shown. "确定" answers the last.
TEST_F(DialogTest, TheNewStyleChooserTakesATypedPathAndMakesFolders) {
  quarvel::testing::TempFolder root;
  auto answer = std::async(std::launch::async, [&] {
    return ShowFolderChooser("", 0, 0x40, root.path());
  });
  json shown = Shown();
  ASSERT_TRUE(shown.contains("new_folder"));
  ASSERT_TRUE(ClickMiddle(shown, shown["path"]));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (uint32_t key : std::initializer_list<uint32_t>{'/', 'g', 'a', 'm', 'm',
                                                      'a', 'x', kKeyBackSpace})
    ASSERT_TRUE(server_->PressKey(shown["id"], key));
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& line : Journal::Get().Lines()) {
      json entry = json::parse(line);
      if (entry["call"] == "SetProperty" && entry["name"] == "路径" &&
          entry["value"] == root.path() + "/gamma")
        return true;
    }
    return false;
  }));
  if (const char* keep = std::getenv("SETUP_DESKTOP_TEST_KEEP")) {
    // The next frame shows the text typed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::unique_ptr<Bitmap> shot;
    WaitFor([&] {
      shot = server_->Capture(shown["id"]);
      return shot != nullptr;
    });
    SavePng(*shot, std::string(keep) + "/folder_chooser_typed.png");
  }
  ASSERT_TRUE(ClickMiddle(shown, shown["new_folder"]));
  ASSERT_TRUE(WaitFor([] { return ListingsShown() == 2; }));
  EXPECT_TRUE(std::filesystem::is_directory(root.Path("gamma")));
  ASSERT_TRUE(ClickMiddle(shown, shown["new_folder"]));
  ASSERT_TRUE(WaitFor([] { return ListingsShown() == 3; }));
  ASSERT_TRUE(ClickMiddle(shown, shown["ok"]));
  std::optional<std::string> chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, root.Path("gamma/新建文件夹"));
  EXPECT_TRUE(std::filesystem::is_directory(*chosen));
}

TEST_F(DialogTest, TheFolderChoosersCancelAnswersNothing) {
  auto answer = std::async(std::launch::async,
                           [] { return ShowFolderChooser("", 0, 0, ""); });
  json shown = Shown();
  ASSERT_TRUE(ClickMiddle(shown, shown["cancel"]));
  EXPECT_FALSE(answer.get().has_value());
}

// A window with one component of each kind that takes input.
class KitWindowInputTest : public DialogTest {
 protected:
  using Event = std::tuple<std::string, int, intptr_t, intptr_t>;

  static intptr_t Procedure(velk::platform::WindowHandle window,
                            uint32_t message, uintptr_t wparam,
                            intptr_t lparam) {
    if (message == kWindowCloseMessage) ++closes_;
    return velk::platform::DefaultWindowProc(window, message, wparam, lparam);
  }

  void SetUp() override {
    DialogTest::SetUp();
    thread_ = std::make_unique<WindowThread>("input", &clock_, &Procedure);
    thread_->Show();
    window_ = std::make_unique<KitWindow>("input", Rect{40, 40, 360, 280});
    ASSERT_TRUE(window_->on_desktop());
    // An opaque ground: the window's shape leaves out transparent pixels,
    // and the pointer goes through them to what lies below.
    ComponentTree& tree = window_->tree();
    tree.Create("底", "panel", "", {0, 0, 360, 280});
    tree.Create("按钮", "label", "", {10, 10, 100, 30});
    window_->Set("按钮", "text", "开始");
    tree.Create("音乐", "picture button", "", {200, 10, 32, 32});
    tree.Create("选择", "check box", "", {10, 60, 150, 24});
    window_->Set("选择", "text", "检查");
    tree.Create("列表", "super list box", "", {10, 100, 300, 120});
    window_->AddColumn("列表", 32, "");
    window_->AddColumn("列表", 200, "名");
    for (const char* name : {"一", "二"})
      window_->SetCell("列表", window_->AddRow("列表"), 2, name);
    tree.Create("进度", "progress bar", "", {10, 240, 200, 20});
    window_->SetEventSink(
        [this](const std::string& c, int e, intptr_t a, intptr_t b) {
          events_.emplace_back(c, e, a, b);
        });
    closes_ = 0;
  }
  void TearDown() override {
    window_.reset();
    thread_.reset();
  }

  // Runs the window until `done` holds.
  bool RunUntil(const std::function<bool()>& done) {
    return WaitFor([&] {
      thread_->RunUntil(clock_.NowMs() + 20);
      return done();
    });
  }
  // The events a click at (x, y) gives: a click on the label follows it,
  // and what came before the label's events is the click's.
  std::vector<Event> ClickAt(int x, int y) {
    events_.clear();
    EXPECT_TRUE(server_->Click(window_->desktop_id(), x, y));
    EXPECT_TRUE(server_->Click(window_->desktop_id(), 60, 25));
    EXPECT_TRUE(RunUntil([&] {
      return !events_.empty() && events_.back() == Event{"按钮", 4, 0, 0};
    }));
    std::vector<Event> got = events_;
    got.resize(got.size() >= 2 ? got.size() - 2 : 0);
    return got;
  }

  Clock clock_{Clock::Mode::kReal};
  std::unique_ptr<WindowThread> thread_;
  std::unique_ptr<KitWindow> window_;
  std::vector<Event> events_;
  static inline int closes_ = 0;
};

TEST_F(KitWindowInputTest, ClicksReachTheComponentsAsTheirEvents) {
  // Shown once the first frame is out.
  ASSERT_TRUE(RunUntil([&] {
    std::unique_ptr<Bitmap> shot = server_->Capture(window_->desktop_id());
    return shot != nullptr && WhitePixels(*shot, {10, 10, 100, 30}) > 20;
  }));
  struct Case {
    const char* what;
    int x, y;
    std::vector<Event> events;
  } kCases[] = {
      {"label: pressed, then clicked",
       60,
       25,
       {{"按钮", 5, 0, 0}, {"按钮", 4, 0, 0}}},
      {"picture button", 216, 26, {{"音乐", 0, 0, 0}}},
      {"list: row 2, the tick column",
       26,
       100 + 24 * 2 + 12,
       {{"列表", 0, 2, 1}}},
      {"list: the header, column 2", 150, 112, {{"列表", 0, 0, 2}}},
      {"progress bar: no input", 50, 250, {}},
      {"nothing there", 300, 30, {}},
  };
  for (const Case& c : kCases) EXPECT_EQ(ClickAt(c.x, c.y), c.events) << c.what;
  // A check box keeps its own state.
  EXPECT_EQ(ClickAt(20, 72), std::vector<Event>{});
  EXPECT_EQ(window_->Number("选择", "checked"), 1);
}

TEST_F(KitWindowInputTest, ADisabledWindowTakesNoClicksButItsCloseKey) {
  ASSERT_TRUE(RunUntil(
      [&] { return server_->Capture(window_->desktop_id()) != nullptr; }));
  window_->SetEnabled(false);
  events_.clear();
  ASSERT_TRUE(server_->Click(window_->desktop_id(), 60, 25));
  // The escape key asks to close, as the close box does.
  ASSERT_TRUE(RunUntil([&] {
    server_->PressKey(window_->desktop_id(), kKeyEscape);
    thread_->RunUntil(clock_.NowMs() + 100);
    return closes_ > 0;
  }));
  EXPECT_TRUE(events_.empty());
}

TEST_F(KitWindowInputTest, TheKeyboardGoesRoundAndPressesTheFocused) {
  ASSERT_TRUE(RunUntil(
      [&] { return server_->Capture(window_->desktop_id()) != nullptr; }));
  // Tab to the label (the first that takes input), then return.
  ASSERT_TRUE(RunUntil([&] {
    if (events_.empty()) {
      server_->PressKey(window_->desktop_id(), kKeyTab);
      server_->PressKey(window_->desktop_id(), kKeyReturn);
      thread_->RunUntil(clock_.NowMs() + 100);
    }
    return events_.size() >= 2;
  }));
  EXPECT_EQ(events_[0], (Event{"按钮", 5, 0, 0}));
  EXPECT_EQ(events_[1], (Event{"按钮", 4, 0, 0}));
}

}  // namespace
}  // namespace setup::kit
