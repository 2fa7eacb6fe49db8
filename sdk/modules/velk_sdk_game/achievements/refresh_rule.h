// When a definitions cache downloads: the first use loads it on the caller's
// thread, a load stays fresh for an interval, and a stale cache starts one
// background download at a time while the old definitions stay in use.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_REFRESH_RULE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_REFRESH_RULE_H_

#include <cstdint>
#include <mutex>

#include "sdk/common/velk_log.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"

namespace velk {

// Not thread-safe: the owning cache calls it under its own lock.
class RefreshRule {
 public:
  enum class Step { kFresh, kLoadNow, kRefreshInBackground };

  explicit RefreshRule(uint32_t interval_seconds)
      : interval_(interval_seconds) {}

  // What a use at `now` (seconds, low 32 bits) must do. kRefreshInBackground
  // counts the refresh as under way until RefreshEnded; while it is, a stale
  // use is kFresh, or every read of a stale cache would post one of its own.
  Step Next(uint32_t now) {
    // Unsigned: a clock that went back counts as stale.
    if (last_ != 0 && now - last_ < interval_) return Step::kFresh;
    if (last_ == 0) return Step::kLoadNow;
    if (refreshing_) return Step::kFresh;
    refreshing_ = true;
    return Step::kRefreshInBackground;
  }
  // A complete download at `now`.
  void Loaded(uint32_t now) { last_ = now; }
  void RefreshEnded() { refreshing_ = false; }

 private:
  const uint32_t interval_;
  uint32_t last_ = 0;  // 0: never loaded
  bool refreshing_ = false;
};

// One use of a cache under `rule` (guarded by the cache's `lock`): `load`
// runs on the calling thread the first time and its result is answered;
// when stale it is posted once and 0 is answered at once; fresh, nothing.
template <typename Load>
VelkResult DownloadByRule(std::mutex& lock, RefreshRule& rule,
                          const AchievementOutside& outside,
                          const char* first_download_log, Load load) {
  RefreshRule::Step step;
  {
    std::lock_guard<std::mutex> hold(lock);
    step = rule.Next(outside.now_seconds());
  }
  if (step == RefreshRule::Step::kFresh) return kSuccess;
  if (step == RefreshRule::Step::kLoadNow) {
    VELK_LOGF_TRACE("%s", first_download_log);
    return load();
  }
  outside.post([&lock, &rule, load] {
    load();
    std::lock_guard<std::mutex> hold(lock);
    rule.RefreshEnded();
  });
  return kSuccess;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_REFRESH_RULE_H_
