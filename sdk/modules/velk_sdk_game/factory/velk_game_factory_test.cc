#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"

#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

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

TEST(VelkGameFactoryTest, StorageGetterOfSlot9HandsOutTheHelperItself) {
  EXPECT_EQ(VirtualSlotOf(&IVelkFactory::VelkStorageHelper), 9);
  EXPECT_EQ(VelkGameFactory::Instance().VelkStorageHelper(),
            static_cast<IVelkStorageHelper*>(&StorageXkqHelper::Instance()));
}

}  // namespace
}  // namespace velk
