// The kit window without a desktop: which components its image shows and
// where, what takes the pointer, and the shell's rule.
#include "installer/kit/kit_window.h"

#include <gtest/gtest.h>

#include "installer/kit/desktop.h"
#include "installer/kit/journal.h"

namespace setup::kit {
namespace {

// Pixels of `area` that are not transparent.
int Drawn(const Bitmap& image, const Rect& area) {
  int count = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x)
      count += AlphaOf(image.At(x, y)) != 0;
  }
  return count;
}

class KitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Journal::Get().Redirect("");
    ComponentTree& tree = window_.tree();
    tree.Create("页", "tab box", "", {10, 10, 200, 200});
    tree.Create("标题", "label", "页", {0, 0, 150, 40});
    window_.Set("标题", "text", "测试游戏");
    window_.SetPageOf("标题", "页", 1);
    tree.Create("开始", "label", "页", {0, 100, 150, 40});
    window_.Set("开始", "text", "开始安装");
    window_.SetPageOf("开始", "页", 2);
    // A tab box of its own pages: its children take them in order.
    tree.Create("内页", "tab box", "页", {0, 50, 200, 40});
    window_.SetPageOf("内页", "页", 1);
    tree.Create("说明", "label", "内页", {0, 0, 100, 40});
    window_.Set("说明", "text", "说明");
    window_.SetPageOf("说明", "页", 1);
    tree.Create("列表", "super list box", "内页", {0, 0, 200, 40});
    window_.SetPageOf("列表", "页", 1);
    window_.SwitchPage("页", 1);
  }

  KitWindow window_{"kit", {0, 0, 240, 240}};
};

TEST_F(KitWindowTest, TheImageShowsTheShownPagesTextsInTheirBoxes) {
  std::unique_ptr<Bitmap> image = window_.Paint();
  ASSERT_NE(image, nullptr);
  EXPECT_GT(Drawn(*image, {10, 10, 150, 40}), 50) << "the title's text";
  EXPECT_EQ(Drawn(*image, {10, 110, 150, 40}), 0) << "page 2's label";
  EXPECT_EQ(Drawn(*image, {0, 220, 240, 20}), 0) << "nothing drawn";

  window_.SwitchPage("页", 2);
  image = window_.Paint();
  EXPECT_EQ(Drawn(*image, {10, 10, 150, 40}), 0);
  EXPECT_GT(Drawn(*image, {10, 110, 150, 40}), 50);

  // "left" moves it, "transparency" 0 hides it.
  window_.SetNumber("开始", "left", 60);
  image = window_.Paint();
  EXPECT_EQ(Drawn(*image, {10, 110, 40, 40}), 0);
  EXPECT_GT(Drawn(*image, {70, 110, 150, 40}), 50);
  window_.SetNumber("开始", "transparency", 0);
  EXPECT_EQ(Drawn(*window_.Paint(), {0, 100, 240, 60}), 0);
}

TEST_F(KitWindowTest, ComponentsTakeThePointerOnlyWhereTheyShow) {
  struct Case {
    int page;
    int x, y;
    std::optional<std::string> component;
  } kCases[] = {
      {1, 20, 20, "标题"},
      {1, 20, 120, std::nullopt},  // 开始 is on page 2
      {2, 20, 120, "开始"},
      {2, 20, 20, std::nullopt},
      {1, 20, 70, "说明"},  // the inner tab box's page 1
      {1, 230, 230, std::nullopt},
  };
  for (const Case& c : kCases) {
    window_.SwitchPage("页", c.page);
    EXPECT_EQ(window_.ComponentAt(c.x, c.y), c.component)
        << c.page << " " << c.x << "," << c.y;
  }
  // The inner tab box's second page holds the list.
  window_.SwitchPage("页", 1);
  window_.SwitchPage("内页", 2);
  EXPECT_EQ(window_.ComponentAt(20, 70), std::optional<std::string>("列表"));
}

// What a key types into a path field: its character as UTF-8, nothing for
// a key that types none.
TEST(KeysymTextTest, KeysTypeTheirCharacters) {
  struct Case {
    uint32_t keysym;
    const char* text;
  } kCases[] = {
      {'a', "a"},       {'/', "/"},          {0x20, " "},
      {0xe9, "\u00e9"}, {0x010065e5, "日"},  {0x0101f600, "\U0001f600"},
      {kKeyReturn, ""}, {kKeyBackSpace, ""}, {0x7f, ""},
      {0x0100d800, ""}, {0x01110000, ""},    {0x01000007, ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(KeysymText(c.keysym), c.text) << std::hex << c.keysym;
}

TEST(KitShellTest, OnlyWebAddressesMayBeOpened) {
  struct Case {
    const char* target;
    bool openable;
  } kCases[] = {
      {"http://a.test", true},     {"HTTPS://a.test/x", true},
      {"https:/a.test", false},    {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},   {"javascript:alert(1)", false},
      {"-h http://a.test", false}, {"", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(IsOpenableAddress(c.target), c.openable) << c.target;
}

TEST(KitShellTest, WithoutADesktopTheOpenIsJournalledOnly) {
  Journal::Get().Redirect("");
  KitWindow window("kit", {0, 0, 10, 10});
  if (window.on_desktop()) GTEST_SKIP() << "this run has a desktop";
  window.ShellOpen("https://a.test/");
  nlohmann::json line = nlohmann::json::parse(Journal::Get().Lines().back());
  EXPECT_EQ(line["call"], "ShellOpen");
  EXPECT_EQ(line["openable"], true);
  EXPECT_EQ(line["opener"], "");
}

}  // namespace
}  // namespace setup::kit
