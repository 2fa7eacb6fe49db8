// The process-wide store of achievement states behind the player-achievement
// objects: what each player has reached, the signed-in user's changes that
// still have to be stored to the backend, and which of the user's
// achievements the backend knows to be unlocked. Nothing here touches disk.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_DATA_CACHE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_DATA_CACHE_H_

#include <cstdint>
#include <map>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/scoped_lock.h"
#include "sdk/common/velk_id.h"

namespace velk {

// One player's state of one achievement, as the backend's achievement record
// carries it.
struct AchievementState {
  VelkID velk_id;
  uint32_t achievement_id = 0;
  uint32_t unlock_time = 0;  // seconds; 0 while not unlocked
  uint32_t current_process = 0;
  uint32_t max_process = 0;  // 0 for an achievement without progress
};

// Called from the game's thread and from task-pool workers. `lock_` guards
// the three maps and is held for the whole of each operation; the test for
// the signed-in user (common information key 1000) runs before it is taken.
// Only the signed-in user's states are ever changed by the game's side:
// UpdateAchievements, SetAchievement, CancelAchievement, ResetPlayer and
// GetPendingAchievements do nothing for another player. Every list handed
// out is in ascending achievement id order.
class AchievementDataCache {
 public:
  // The process's one cache, made on first use.
  static AchievementDataCache& Instance();

  // A cache of its own that asks `info` for the signed-in user, for tests;
  // the library uses Instance.
  explicit AchievementDataCache(ICommonInfo& info);
  AchievementDataCache(const AchievementDataCache&) = delete;
  AchievementDataCache& operator=(const AchievementDataCache&) = delete;

  // Any player. False, `state` untouched, when nothing is cached for it.
  bool GetAchievement(VelkID velk_id, uint32_t achievement_id,
                      AchievementState* state);
  // Merges local changes into the player's states and into the pending
  // ones: a state replaces a cached one only with higher progress.
  void UpdateAchievements(VelkID velk_id,
                          const std::vector<AchievementState>& states);
  void SetAchievement(VelkID velk_id, const AchievementState& state);
  // Puts states whose store failed back among the pending ones, as they
  // were taken. A state queued for the same achievement since then is newer
  // and stays.
  void RequeueAchievements(VelkID velk_id,
                           const std::vector<AchievementState>& states);
  // Forgets the state and queues a state with every counter 0 for the
  // backend.
  void CancelAchievement(VelkID velk_id, uint32_t achievement_id);
  void ResetPlayer(VelkID velk_id);
  // Empties `states`, then moves the pending states into it.
  void GetPendingAchievements(VelkID velk_id,
                              std::vector<AchievementState>* states);
  bool IsUnlockKnown(VelkID velk_id, uint32_t achievement_id);
  // Folds in one state the backend answered to a store; any player. A
  // cached state that is unlocked already is never replaced.
  void ApplyStoreResult(VelkID velk_id, const AchievementState& state);
  uint32_t CountAchieved(VelkID velk_id);
  // Empties `states`, then copies every cached state of the player into it.
  void GetStatesForLocalCache(VelkID velk_id,
                              std::vector<AchievementState>* states);
  // Replaces the player's states with the backend's list, keeping the
  // user's pending changes that the backend is not ahead of.
  void SetPlayerAchievements(VelkID velk_id,
                             const std::vector<AchievementState>& states);

 private:
  using StateMap = std::map<uint32_t, AchievementState>;

  bool IsCurrent(VelkID velk_id);

  ICommonInfo& info_;
  CriticalSection lock_;
  std::map<uint64_t, StateMap> achievements_;
  StateMap pending_;
  StateMap unlocked_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_DATA_CACHE_H_
