/*
 * Compares addresses to show that the factory's getters and the modules' own singleton getters
 * lead to the same objects. Small tests cover the factory itself, the DLC helper and the game-data
 * helpers, a table pairs sixteen more getters with their expected addresses, and a last test makes
 * the first calls from eight threads. Expected pointers are cast to the public interface before
 * comparing, because an object with several bases can have a different address for each. No
 * operation is called on the helpers, so identity is tested here and behaviour is not.
 */
#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_helper.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"
#include "sdk/modules/velk_sdk/user_space/user_space_helper.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper.h"
#include "sdk/modules/velk_sdk_game/network/velk_network.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic.h"
#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"

namespace velk {
namespace {

TEST(VelkGameFactoryTest, OneFactoryForEveryCall) {
  EXPECT_EQ(&VelkGameFactory::Instance(), &VelkGameFactory::Instance());
}

TEST(VelkGameFactoryTest, DlcGetterHandsOutTheHelperItself) {
  IVelkDlcHelper* helper = VelkGameFactory::Instance().VelkDlcHelper();
  EXPECT_EQ(helper,
            static_cast<IVelkDlcHelper*>(&VelkDlcHelper::GetInstance()));
}

TEST(VelkGameFactoryTest, GameDataGettersHandOutTheirHelpers) {
  VelkGameFactory& factory = VelkGameFactory::Instance();
  // The class behind a getter need not share its name: the statistic getter leads to
  // VelkStatsHelper and the achievement getter to VelkAchievement.
  EXPECT_EQ(factory.VelkStatisticHelper(),
            static_cast<IVelkStatisticHelper*>(&VelkStatsHelper::Instance()));
  EXPECT_EQ(
      factory.VelkLeaderboardHelper(),
      static_cast<IVelkLeaderboardHelper*>(&VelkLeaderboardHelper::Instance()));
  EXPECT_EQ(factory.VelkAchievementHelper(),
            static_cast<IVelkAchievementHelper*>(&VelkAchievement::Instance()));
  EXPECT_EQ(factory.VelkAchievementHelper(), factory.VelkAchievementHelper());
}

// The getter and the singleton getter are one object, the same on every call.
TEST(VelkGameFactoryTest, ModuleGettersHandOutTheirSingletons) {
  // Held as the public interface, so each getter below is reached through the virtual table, the
  // way a game reaches it.
  IVelkFactory& factory = VelkGameFactory::Instance();
  // The getter is kept as a callable and runs afresh for each check, while the singleton's address
  // is taken once as the table is built. Both sides end as untyped pointers, so the cast to the
  // interface has to come first. VelkIMEHelper shows why: it fills two rows, one for each of its
  // interfaces, and those two addresses may differ.
  struct Case {
    const char* getter;
    std::function<const void*()> from_factory;
    const void* singleton;
  } cases[] = {
      {"VelkPlayer", [&] { return factory.VelkPlayer(); },
       static_cast<IVelkPlayer*>(&VelkPlayer::Instance())},
      {"VelkUsersHelper", [&] { return factory.VelkUsersHelper(); },
       static_cast<IVelkUsersHelper*>(&VelkUsersImpl::Instance())},
      {"VelkFriends", [&] { return factory.VelkFriends(); },
       static_cast<IVelkFriends*>(&VelkFriendsImpl::Instance())},
      {"VelkBrowserHelper", [&] { return factory.VelkBrowserHelper(); },
       static_cast<IVelkBrowserHelper*>(&VelkBrowserHelper::GetInstance())},
      {"VelkNetworkHelper", [&] { return factory.VelkNetworkHelper(); },
       static_cast<IVelkNetwork*>(&VelkNetwork::Instance())},
      {"VelkStorageHelper", [&] { return factory.VelkStorageHelper(); },
       static_cast<IVelkStorageHelper*>(&StorageXkqHelper::Instance())},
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
      {"VelkFloatingWindow", [&] { return factory.VelkFloatingWindow(); },
       static_cast<IVelkFloatingWindow*>(&VelkSDKFloatWindow::GetInstance())},
      {"VelkTextInputHelper", [&] { return factory.VelkTextInputHelper(); },
       static_cast<IVelkTextInputHelper*>(&VelkIMEHelper::GetInstance())},
      {"VelkIMETextInputHelper",
       [&] { return factory.VelkIMETextInputHelper(); },
       static_cast<IVelkIMEHelper*>(&VelkIMEHelper::GetInstance())},
      {"VelkVoiceHelper", [&] { return factory.VelkVoiceHelper(); },
       static_cast<IVelkVoiceHelper*>(&VelkVoiceHelper::GetInstance())},
      {"VelkSmallObjectServiceHelper",
       [&] { return factory.VelkSmallObjectServiceHelper(); },
       static_cast<IVelkSmallObjectServiceHelper*>(
           &VelkSmallObjectServiceHelper::Instance())},
  };
  for (const Case& c : cases) {
    // A null ends the whole test and leaves the later rows unchecked; a wrong address below is
    // only recorded and the loop goes on.
    ASSERT_NE(c.from_factory(), nullptr) << c.getter;
    EXPECT_EQ(c.from_factory(), c.singleton) << c.getter;
    EXPECT_EQ(c.from_factory(), c.from_factory()) << c.getter;
  }
}

// Each test runs in a process of its own, so these calls are the first use.
TEST(VelkGameFactoryTest, FirstUseFromManyThreadsMakesOneObject) {
  IVelkFactory& factory = VelkGameFactory::Instance();
  constexpr int kThreads = 8;
  // Sized in full before a thread starts, because the threads hold references to its elements and
  // growth would move them. Each thread writes only its own row, so no lock is needed.
  std::vector<std::array<const void*, 10>> seen(kThreads);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    // The capture refers to the element of `seen`, not to the loop variable, so it stays valid
    // after the iteration ends.
    threads.emplace_back([&factory, &slot] {
      slot = {
          factory.VelkPlayer(),         factory.VelkUsersHelper(),
          factory.VelkFriends(),        factory.VelkNetworkHelper(),
          factory.VelkInGamePurchase(), factory.VelkUserSpaceHelper(),
          factory.VelkAssetsHelper(),   factory.VelkScreenshotHelper(),
          factory.VelkSystemHelper(),   factory.VelkSmallObjectServiceHelper()};
    });
  }
  // Joining makes the rows written by the threads visible to the checks below. A thread object
  // destroyed while still joinable would also end the process.
  for (std::thread& thread : threads) thread.join();
  // Array equality compares all ten pointers, so one thread that got a different object for one
  // getter fails its row.
  for (const auto& slot : seen) EXPECT_EQ(slot, seen.front());
  // The rows agreeing shows one object per getter; this ties the first of them to the module's own
  // singleton.
  EXPECT_EQ(seen.front()[0],
            static_cast<IVelkPlayer*>(&VelkPlayer::Instance()));
}

}  // namespace
}  // namespace velk
