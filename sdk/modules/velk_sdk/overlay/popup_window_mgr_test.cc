#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"

#include <gtest/gtest.h>

#include <memory>

#include "sdk/modules/velk_sdk/overlay/popup_window_mgr_pimpl.h"

namespace velk {
namespace {

TEST(PopupWindowMgrTest, InitializeNumbersWindowsBySdkType) {
  struct Case {
    const char* name;
    int32_t sdk_type;
    uint32_t first_window_id;
  } const kCases[] = {
      {"game", 1, 10001},
      {"platform client", 2, 50001},
      {"type not yet known", 0, 10001},
  };
  for (const Case& c : kCases) {
    auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>();
    PopupWindowMgr mgr(pimpl, [&] { return c.sdk_type; });
    ASSERT_TRUE(mgr.Initialize()) << c.name;
    EXPECT_EQ(pimpl->NextWindowId(), c.first_window_id) << c.name;
    EXPECT_EQ(pimpl->NextWindowId(), c.first_window_id + 1) << c.name;
  }
}

TEST(PopupWindowMgrTest, SecondInitializeSetsTheCounterAgain) {
  auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>();
  int32_t sdk_type = 1;
  PopupWindowMgr mgr(pimpl, [&] { return sdk_type; });
  ASSERT_TRUE(mgr.Initialize());
  pimpl->NextWindowId();
  pimpl->NextWindowId();
  ASSERT_TRUE(mgr.Initialize());
  EXPECT_EQ(pimpl->NextWindowId(), 10001u);
  // The type is read on every call, not remembered from the first.
  sdk_type = 2;
  ASSERT_TRUE(mgr.Initialize());
  EXPECT_EQ(pimpl->NextWindowId(), 50001u);
}

TEST(PopupWindowMgrTest, WithoutStateEveryOperationIsNeutral) {
  PopupWindowMgr mgr(nullptr, [] { return 1; });
  EXPECT_FALSE(mgr.Initialize());
  EXPECT_EQ(mgr.ShowPopupWindow(42, 1, "{}"), 0u);
  EXPECT_FALSE(mgr.ClosePopupWindow(7));
  mgr.ReceivePopupWindowEventFromPlatform(nullptr);
}

TEST(PopupWindowMgrTest, InstanceHasItsState) {
  EXPECT_EQ(&PopupWindowMgr::Instance(), &PopupWindowMgr::Instance());
  EXPECT_TRUE(PopupWindowMgr::Instance().Initialize());
}

}  // namespace
}  // namespace velk
