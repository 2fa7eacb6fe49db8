#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"

#include <gtest/gtest.h>

#include <functional>

#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"
#include "sdk/modules/velk_sdk/user_space/user_space_helper.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"
#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"

namespace velk {
namespace {

TEST(VelkGameFactoryTest, OneFactoryForEveryCall) {
  EXPECT_EQ(&VelkGameFactory::Instance(), &VelkGameFactory::Instance());
}

// The binding calls the getters by position: the slot of each must stay.
TEST(VelkGameFactoryTest, GettersKeepTheirSlots) {
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkPlayer), 0);
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkFloatingWindow), 3);
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkNetworkHelper), 14);
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkUtils), 17);
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkDlcHelper), 19);
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkIMETextInputHelper), 24);
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkGroupChatHelper), 28);
}

TEST(VelkGameFactoryTest, ComponentBaseKeepsItsSlots) {
  EXPECT_EQ(VirtualSlotOf(&IVelkComponent::GetComponentVersion), 0);
  EXPECT_EQ(VirtualSlotOf(&IVelkComponent::Release), 1);
}

TEST(VelkGameFactoryTest, DlcGetterHandsOutTheHelperItself) {
  IVelkDlcHelper* helper = VelkGameFactory::Instance().VelkDlcHelper();
  EXPECT_EQ(helper,
            static_cast<IVelkDlcHelper*>(&VelkDlcHelper::GetInstance()));
}

TEST(VelkGameFactoryTest, ContentAndStoreGettersHandOutTheirSingletons) {
  VelkGameFactory& factory = VelkGameFactory::Instance();
  struct Case {
    const char* getter;
    std::function<const void*()> get;
    const void* singleton;
  } const kCases[] = {
      {"VelkInGamePurchase", [&] { return factory.VelkInGamePurchase(); },
       static_cast<IVelkInGamePurchase*>(&VelkInGamePurchase::Instance())},
      {"VelkUserSpaceHelper", [&] { return factory.VelkUserSpaceHelper(); },
       static_cast<IVelkUserSpaceHelper*>(&UserSpaceHelper::Instance())},
      {"VelkAssetsHelper", [&] { return factory.VelkAssetsHelper(); },
       static_cast<IVelkAssetsHelper*>(&VelkAssetsHelper::Instance())},
      {"VelkScreenshotHelper", [&] { return factory.VelkScreenshotHelper(); },
       static_cast<IVelkScreenshotHelper*>(&VelkScreenshotHelper::Instance())},
      {"VelkSystemHelper", [&] { return factory.VelkSystemHelper(); },
       static_cast<IVelkSystemHelper*>(&VelkSystemHelper::Instance())},
      {"VelkSmallObjectServiceHelper",
       [&] { return factory.VelkSmallObjectServiceHelper(); },
       static_cast<IVelkSmallObjectServiceHelper*>(
           &VelkSmallObjectServiceHelper::Instance())},
  };
  for (const Case& c : kCases) {
    const void* first = c.get();
    ASSERT_NE(first, nullptr) << c.getter;
    EXPECT_EQ(first, c.singleton) << c.getter;
    EXPECT_EQ(c.get(), first) << c.getter;
  }
}

}  // namespace
}  // namespace velk
