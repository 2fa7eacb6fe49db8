#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"

namespace velk {
namespace {

TEST(VelkGameFactoryTest, OneFactoryForEveryCall) {
  EXPECT_EQ(&VelkGameFactory::Instance(), &VelkGameFactory::Instance());
}

// The binding calls the getters by position: the slot of each must stay.
TEST(VelkGameFactoryTest, GettersKeepTheirSlots) {
  // Member pointers of virtual functions encode 1 + the byte offset of the
  // slot in the Itanium ABI.
  auto offset = [](auto member) {
    uintptr_t raw;
    static_assert(sizeof(member) >= sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    return (raw - 1) / sizeof(void*);
  };
  EXPECT_EQ(offset(&IVelkFactory::VelkPlayer), 0u);
  EXPECT_EQ(offset(&IVelkFactory::VelkFloatingWindow), 3u);
  EXPECT_EQ(offset(&IVelkFactory::VelkNetworkHelper), 14u);
  EXPECT_EQ(offset(&IVelkFactory::VelkUtils), 17u);
  EXPECT_EQ(offset(&IVelkFactory::VelkDlcHelper), 19u);
  EXPECT_EQ(offset(&IVelkFactory::VelkIMETextInputHelper), 24u);
  EXPECT_EQ(offset(&IVelkFactory::VelkGroupChatHelper), 28u);
}

TEST(VelkGameFactoryTest, DlcGetterHandsOutTheHelperItself) {
  IVelkDlcHelper* helper = VelkGameFactory::Instance().VelkDlcHelper();
  EXPECT_EQ(helper,
            static_cast<IVelkDlcHelper*>(&VelkDlcHelper::GetInstance()));
}

}  // namespace
}  // namespace velk
