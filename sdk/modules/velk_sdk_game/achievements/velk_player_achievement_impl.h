// What stands behind one player's achievement object: the download of the
// player's states, the queries, unlocks, progress, cancels and the reset,
// the store of what is pending, the replay of what was recorded offline,
// the local copy for offline mode, the unlock notices and the upload of the
// unlock count to the game's reserved leaderboard.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_id.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_data_cache.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement_meta_cache.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_offline_achievement_cache.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement.h"

namespace velk {

// Synchronous operations run on the game's thread, the download and the
// stores on pool workers, at the same time. The Impl has no lock: the three
// caches guard their own data, and `count_leaderboard_id` is atomic. Every
// posted task holds a shared reference, so the Impl outlives its object.
class VelkPlayerAchievement::Impl
    : public std::enable_shared_from_this<VelkPlayerAchievement::Impl> {
 public:
  static constexpr uint32_t kPageSize = 300;

  // Over the library's caches and outside world.
  Impl();
  Impl(ICommonInfo& info, AchievementOutside outside,
       VelkAchievementMetaCache& meta_cache,
       VelkOfflineAchievementCache& offline_store,
       AchievementDataCache& states);

  VelkID GetVelkID() const { return velk_id; }

  VelkResult AsyncRequestAchievement(const VelkString& user_data);
  VelkResult HasAchieved(const VelkString& name, bool* achieved);
  VelkResult GetAchievementInfo(const VelkString& name,
                                VelkString* achievement_info);
  VelkResult AsyncTriggerAchievementProgress(const VelkString& name,
                                             uint32_t current_value,
                                             uint32_t max_value,
                                             const VelkString& user_data);
  VelkResult MakeAchievement(const VelkString& name);
  VelkResult CancelAchievement(const VelkString& name);
  VelkResult AsyncStoreAchievement(const VelkString& user_data);
  VelkResult ResetAllAchievements();
  VelkResult GetAllAchievementsName(VelkArray<VelkString>* names);

  // The tasks, run on a pool worker.
  void DoRequestAchievement(const VelkString& user_data);
  void DoStoreAchievement(const std::vector<AchievementState>& states,
                          const VelkString& user_data);
  // Stores what the offline store recorded while offline.
  void DoStorePendingAchievement();
  void DoRecordAchievementToLocalCache();

  // The offline unlock notice, from the offline store's figures.
  VelkResult AsyncShowAchievementFloatingWindow(
      const std::string& name, const offline::SingleAchievementMeta& meta);
  // Finds the game's reserved count board; true when the backend answered.
  bool DoFindLeaderboard();
  // Uploads the unlock count: replacing the score (`rewrite`) or keeping
  // the better one.
  void DoUploadLeaderboard(bool rewrite);

  // The name of the game's achievement-count board.
  static std::string CountLeaderboardName(uint64_t game_id);

  // Set once by the public object.
  VelkID velk_id;
  // 0 until the count board was found.
  std::atomic<uint64_t> count_leaderboard_id{0};

 private:
  bool IsCurrentUser();
  uint64_t GameId();
  // Looks `name` up in the definitions cache, logging `operation` when it is
  // not there.
  bool KnownMeta(const char* operation, const std::string& name,
                 AchievementMetaEntry* meta);
  // The definition of an achievement a store reply names, logged when the
  // cache has none.
  bool KnownStoredMeta(uint32_t achievement_id, AchievementMetaEntry* meta);
  // Offline: whether the store holds `name` unlocked already.
  bool UnlockedOffline(const std::string& name);
  // Offline: records the change, then shows the unlock notice when one is
  // due; the store's answer.
  VelkResult AddPendingOffline(const offline::SinglePendingAchievement& entry,
                               bool notice_due,
                               const offline::SingleAchievementMeta& meta);
  VelkResult ShowUnlockNotice(const std::string& text);
  void ShowOnlineUnlockNotice(const AchievementMetaEntry& meta,
                              const std::string& stamp);

  ICommonInfo& info_;
  const AchievementOutside outside_;
  VelkAchievementMetaCache& meta_cache_;
  VelkOfflineAchievementCache& offline_store_;
  AchievementDataCache& states_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_IMPL_H_
