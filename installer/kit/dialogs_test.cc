// The kit's dialogs on an X server of the test's own: what they show, and
// the pointer and the keyboard answering them.
#include "installer/kit/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "installer/kit/desktop.h"
#include "installer/kit/desktop_test_support.h"
#include "installer/kit/folder_chooser.h"
#include "installer/kit/journal.h"
#include "installer/kit/message_box.h"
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
  // One X server for the process: the kit opens its display once.
  static void SetUpTestSuite() {
    server_ = new testing::XServer;
    std::string error;
    ASSERT_TRUE(server_->Start(folder_.path(), &error)) << error;
    setenv("DISPLAY", server_->display().c_str(), 1);
    unsetenv("SETUP_KIT_UI_SCRIPT");
    unsetenv("SETUP_KIT_DISPLAY");
    ASSERT_TRUE(DesktopAvailable());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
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

  static inline quarvel::testing::TempFolder folder_;
  static inline testing::XServer* server_ = nullptr;
};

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

TEST_F(DialogTest, TheFolderChooserGoesIntoTheFolderClickedAndAnswersIt) {
  quarvel::testing::TempFolder root;
  for (const char* name : {"alpha", "beta", ".hidden"})
    std::filesystem::create_directories(root.Path(name) + "/inner");
  auto answer = std::async(std::launch::async, [&] {
    return ShowFolderChooser("选择安装文件夹", 0, 0, root.Path("missing/x"));
  });
  json shown = Shown();
  EXPECT_EQ(shown["folder"], root.path());
  json list = shown["list"];
  // Row 2 ("beta", hidden folders left out) below the header row.
  ASSERT_TRUE(server_->Click(shown["id"], list[0].get<int>() + 40,
                             list[1].get<int>() + 24 * 2 + 12));
  ASSERT_TRUE(WaitFor([] {
    int cleared = 0;
    for (const std::string& line : Journal::Get().Lines())
      cleared += json::parse(line)["call"] == "ListCleared";
    return cleared == 2;
  }));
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

TEST_F(DialogTest, TheFolderChoosersCancelAnswersNothing) {
  auto answer = std::async(std::launch::async,
                           [] { return ShowFolderChooser("", 0, 0, ""); });
  json shown = Shown();
  ASSERT_TRUE(ClickMiddle(shown, shown["cancel"]));
  EXPECT_FALSE(answer.get().has_value());
}

}  // namespace
}  // namespace setup::kit
