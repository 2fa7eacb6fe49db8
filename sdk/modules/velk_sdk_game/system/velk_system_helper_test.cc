#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"

#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

TEST(VelkSystemHelperTest, OneOperationInSlotZero) {
  EXPECT_EQ(VirtualSlotOf(&IVelkSystemHelper::GetPlatformSystemState), 0);
}

TEST(VelkSystemHelperTest, WithoutImplementationStateIsZero) {
  IVelkSystemHelper& helper = VelkSystemHelper::Instance();
  EXPECT_EQ(helper.GetPlatformSystemState(), 0);
  EXPECT_EQ(&VelkSystemHelper::Instance(), &helper);
}

}  // namespace
}  // namespace velk
