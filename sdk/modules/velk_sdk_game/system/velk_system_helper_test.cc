#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"

#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

TEST(VelkSystemHelperTest, OneOperationAndNoDestructorInTheTable) {
  EXPECT_EQ(SlotOrderMismatches(
                {{"GetPlatformSystemState",
                  VirtualSlotOf(&IVelkSystemHelper::GetPlatformSystemState)}},
                SlotAfter<IVelkSystemHelper>(), 0),
            "");
}

TEST(VelkSystemHelperTest, WithoutImplementationStateIsZero) {
  IVelkSystemHelper& helper = VelkSystemHelper::Instance();
  EXPECT_EQ(helper.GetPlatformSystemState(), 0);
  EXPECT_EQ(&VelkSystemHelper::Instance(), &helper);
}

}  // namespace
}  // namespace velk
