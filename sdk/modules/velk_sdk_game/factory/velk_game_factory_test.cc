#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"

#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic.h"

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

TEST(VelkGameFactoryTest, GameDataGettersHandOutTheirHelpers) {
  VelkGameFactory& factory = VelkGameFactory::Instance();
  EXPECT_EQ(factory.VelkStatisticHelper(),
            static_cast<IVelkStatisticHelper*>(&VelkStatsHelper::Instance()));
  EXPECT_EQ(
      factory.VelkLeaderboardHelper(),
      static_cast<IVelkLeaderboardHelper*>(&VelkLeaderboardHelper::Instance()));
  EXPECT_EQ(factory.VelkAchievementHelper(),
            static_cast<IVelkAchievementHelper*>(&VelkAchievement::Instance()));
  EXPECT_EQ(factory.VelkAchievementHelper(), factory.VelkAchievementHelper());
}

}  // namespace
}  // namespace velk
