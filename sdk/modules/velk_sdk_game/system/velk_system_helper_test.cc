#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"

#include <gtest/gtest.h>

#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"

namespace velk {
namespace {

TEST(VelkSystemHelperTest, WithoutImplementationStateIsZero) {
  VelkSystemHelper shell(nullptr);
  IVelkSystemHelper& helper = shell;
  EXPECT_EQ(helper.GetPlatformSystemState(), 0);
  EXPECT_EQ(&VelkSystemHelper::Instance(), &VelkSystemHelper::Instance());
}

// The state of the start-up information, whatever the platform's notices
// say since: those move the player's login state only.
TEST(VelkSystemHelperTest, StateIsTheOneTheStartUpInformationGave) {
  IVelkSystemHelper& helper = VelkSystemHelper::Instance();
  EXPECT_EQ(helper.GetPlatformSystemState(), kPlatformStateOnline);
  for (int32_t state : {kPlatformStateOffline, kPlatformStateExit,
                        kPlatformStateUnknown, kPlatformStateOnline}) {
    VelkSDKGlobal::Instance().SetPlatformSystemState(state);
    VelkPlayer::Instance().UpdatePlatformState(
        state == kPlatformStateOnline ? 2 : 1);
    EXPECT_EQ(helper.GetPlatformSystemState(), state);
  }
}

}  // namespace
}  // namespace velk
