/*
 * Holds achievement states in memory per player, and for the current player also the changes
 * waiting for the backend and the unlocks the backend has confirmed. Local changes enter both the
 * cache and the waiting list; a sender drains that list, then reports each result back or requeues
 * what it could not store. A downloaded list replaces the cache but is first merged with what
 * still waits. One lock guards the three maps.
 */
#include "sdk/modules/velk_sdk_game/achievements/achievement_data_cache.h"

namespace velk {

AchievementDataCache& AchievementDataCache::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static AchievementDataCache* const cache =
      new AchievementDataCache(CommonInfo::Instance());
  return *cache;
}

AchievementDataCache::AchievementDataCache(ICommonInfo& info) : info_(info) {
  InitCriticalSection(&lock_);
}

// pending_ and unlocked_ carry no player id, so they may only be touched for the player who is
// current now. Callers ask this before taking lock_, so the common info is never read under it.
bool AchievementDataCache::IsCurrent(VelkID velk_id) {
  return velk_id.id == info_.GetLongValue(common_info_key::kVelkId);
}

// Copies the state out under the lock, so the caller holds no reference into the map. On false,
// *state is unchanged.
bool AchievementDataCache::GetAchievement(VelkID velk_id,
                                          uint32_t achievement_id,
                                          AchievementState* state) {
  if (state == nullptr) return false;
  ScopedLock lock(&lock_);
  auto player = achievements_.find(velk_id.id);
  if (player == achievements_.end()) return false;
  auto entry = player->second.find(achievement_id);
  if (entry == player->second.end()) return false;
  *state = entry->second;
  return true;
}

void AchievementDataCache::UpdateAchievements(
    VelkID velk_id, const std::vector<AchievementState>& states) {
  if (!IsCurrent(velk_id)) return;
  ScopedLock lock(&lock_);
  auto player = achievements_.find(velk_id.id);
  if (player == achievements_.end()) {
    // Nothing to compare with: the whole list is new, and all of it waits
    // for the backend.
    StateMap fresh;
    for (const AchievementState& state : states) {
      fresh.insert_or_assign(state.achievement_id, state);
      pending_.insert_or_assign(state.achievement_id, state);
    }
    achievements_.emplace(velk_id.id, std::move(fresh));
    return;
  }
  // Progress only moves forward: an equal or lower one changes nothing,
  // also not the unlock time.
  auto take_if_ahead = [](StateMap& map, const AchievementState& state) {
    // With 40 stored, 40 or 30 is ignored, while 55 replaces the whole state, unlock time
    // included. An id not yet in the map is simply added.
    auto [entry, inserted] = map.try_emplace(state.achievement_id, state);
    if (!inserted && entry->second.current_process < state.current_process) {
      entry->second = state;
    }
  };
  for (const AchievementState& state : states) {
    take_if_ahead(player->second, state);
    take_if_ahead(pending_, state);
  }
}

void AchievementDataCache::SetAchievement(VelkID velk_id,
                                          const AchievementState& state) {
  UpdateAchievements(velk_id, {state});
}

void AchievementDataCache::RequeueAchievements(
    VelkID velk_id, const std::vector<AchievementState>& states) {
  if (!IsCurrent(velk_id)) return;
  ScopedLock lock(&lock_);
  for (const AchievementState& state : states) {
    // An entry already there was queued after the list was drained, so it is the newer one and
    // must not be overwritten by the state coming back.
    pending_.try_emplace(state.achievement_id, state);
  }
}

void AchievementDataCache::CancelAchievement(VelkID velk_id,
                                             uint32_t achievement_id) {
  if (!IsCurrent(velk_id)) return;
  ScopedLock lock(&lock_);
  auto player = achievements_.find(velk_id.id);
  if (player != achievements_.end()) player->second.erase(achievement_id);
  // Goes around the forward-only rule on purpose: a state with just the two ids set replaces any
  // progress waiting, so the cancellation is what gets sent.
  AchievementState cancelled;
  cancelled.velk_id = velk_id;
  cancelled.achievement_id = achievement_id;
  pending_.insert_or_assign(achievement_id, cancelled);
}

void AchievementDataCache::ResetPlayer(VelkID velk_id) {
  if (!IsCurrent(velk_id)) return;
  ScopedLock lock(&lock_);
  achievements_.erase(velk_id.id);
  pending_.clear();
  unlocked_.clear();
}

// Hands the waiting states over and empties the list in one step under the lock, so no two callers
// get the same change. The caller is then responsible for them and returns unsent ones through
// RequeueAchievements.
void AchievementDataCache::GetPendingAchievements(
    VelkID velk_id, std::vector<AchievementState>* states) {
  if (states == nullptr) return;
  states->clear();
  if (!IsCurrent(velk_id)) return;
  ScopedLock lock(&lock_);
  states->reserve(pending_.size());
  for (const auto& [id, state] : pending_) states->push_back(state);
  pending_.clear();
}

bool AchievementDataCache::IsUnlockKnown(VelkID velk_id,
                                         uint32_t achievement_id) {
  if (!IsCurrent(velk_id)) return false;
  ScopedLock lock(&lock_);
  return unlocked_.count(achievement_id) != 0;
}

void AchievementDataCache::ApplyStoreResult(VelkID velk_id,
                                            const AchievementState& state) {
  const bool current = IsCurrent(velk_id);
  ScopedLock lock(&lock_);
  auto player = achievements_.find(velk_id.id);
  if (player == achievements_.end()) {
    achievements_[velk_id.id].emplace(state.achievement_id, state);
    return;
  }
  auto [entry, inserted] =
      player->second.try_emplace(state.achievement_id, state);
  if (inserted) return;
  if (current) {
    // A waiting change is dropped once the result covers it. With 60 waiting, a result of 50
    // leaves it queued for the next send; 60, 70 or any unlocked result removes it.
    auto waiting = pending_.find(state.achievement_id);
    if (waiting != pending_.end() &&
        (state.unlock_time > 0 ||
         state.current_process >= waiting->second.current_process)) {
      pending_.erase(waiting);
    }
    if (state.unlock_time > 0) {
      unlocked_.insert_or_assign(state.achievement_id, state);
    } else {
      unlocked_.erase(state.achievement_id);
    }
  }
  AchievementState& cached = entry->second;
  // An unlocked entry is final here. A locked one only moves up, so a late result can't undo
  // progress made in the meantime.
  if (cached.unlock_time == 0 &&
      cached.current_process < state.current_process) {
    cached = state;
  }
}

// Works for any cached player, not just the current one. Achieved means a non-zero unlock time,
// whatever the progress says.
uint32_t AchievementDataCache::CountAchieved(VelkID velk_id) {
  ScopedLock lock(&lock_);
  auto player = achievements_.find(velk_id.id);
  if (player == achievements_.end()) return 0;
  uint32_t count = 0;
  for (const auto& [id, state] : player->second) {
    if (state.unlock_time > 0) ++count;
  }
  return count;
}

void AchievementDataCache::GetStatesForLocalCache(
    VelkID velk_id, std::vector<AchievementState>* states) {
  if (states == nullptr) return;
  states->clear();
  ScopedLock lock(&lock_);
  auto player = achievements_.find(velk_id.id);
  if (player == achievements_.end()) return;
  states->reserve(player->second.size());
  for (const auto& [id, state] : player->second) states->push_back(state);
}

void AchievementDataCache::SetPlayerAchievements(
    VelkID velk_id, const std::vector<AchievementState>& states) {
  // Built before the lock: the backend's list can be long.
  StateMap downloaded;
  StateMap unlocked;
  // unlocked is filled from the backend's list alone, before local changes are merged in, so a
  // local unlock never counts as confirmed.
  for (const AchievementState& state : states) {
    downloaded.insert_or_assign(state.achievement_id, state);
    if (state.unlock_time > 0) {
      unlocked.insert_or_assign(state.achievement_id, state);
    }
  }
  const bool current = IsCurrent(velk_id);
  ScopedLock lock(&lock_);
  if (current) {
    // Only the current player has waiting changes to merge; another player's list is taken as it
    // is. The iterator comes from erase or is advanced by hand, since erasing invalidates it.
    for (auto waiting = pending_.begin(); waiting != pending_.end();) {
      const AchievementState& local = waiting->second;
      auto [known, inserted] =
          downloaded.try_emplace(local.achievement_id, local);
      if (inserted) {
        // A local change the backend does not know yet: kept, and still
        // to be stored.
        ++waiting;
        continue;
      }
      // With 30 waiting and 50 downloaded, the local change is dropped. With 50 on both sides and
      // no unlock in the download, the local state is kept and stays queued.
      if (known->second.unlock_time > 0 ||
          local.current_process < known->second.current_process) {
        // The backend is ahead.
        waiting = pending_.erase(waiting);
        continue;
      }
      known->second = local;
      ++waiting;
    }
    unlocked_ = std::move(unlocked);
  }
  achievements_.insert_or_assign(velk_id.id, std::move(downloaded));
}

}  // namespace velk
