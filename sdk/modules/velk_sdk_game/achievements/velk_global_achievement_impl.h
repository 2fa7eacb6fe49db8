// What stands behind the game-wide unlock rates: one paged download of how
// many players unlocked each achievement, the game's player count, and the
// rate list, highest first, that the game then reads.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_GLOBAL_ACHIEVEMENT_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_GLOBAL_ACHIEVEMENT_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement_meta_cache.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement.h"

namespace velk {

// The synchronous reads run on the game's thread, the request on a pool
// worker; requests do not exclude each other (the later completion wins).
// `lock_` guards `rates_` only: the worker holds it while it rebuilds the
// list and releases it before the event and the QoS record go out, so a
// handler that reads the rates while the event is delivered never waits on
// it.
class VelkGlobalAchievement::Impl
    : public std::enable_shared_from_this<VelkGlobalAchievement::Impl> {
 public:
  static constexpr uint32_t kPageSize = 300;

  struct Rate {
    std::string name;
    uint32_t achievement_id = 0;  // 0: the backend did not report it
    uint32_t achieved_number = 0;
    uint32_t player_count = 0;
    double rate = 0.0;
  };

  Impl(ICommonInfo& info, AchievementOutside outside,
       VelkAchievementMetaCache& meta_cache);

  VelkResult AsyncRequestAchievement(const VelkString& user_data);
  VelkResult GetGlobalAchievedPercent(const VelkString& name, double* percent);
  VelkResult GetGlobalAchievedPercentDescending(int32_t index, VelkString* name,
                                                double* percent);

  void DoRequestGlobalAchievement(const VelkString& user_data);
  // 0, 5 (transport) or the backend's retcode.
  int32_t QueryGamePlayerCount(uint32_t* count);

 private:
  ICommonInfo& info_;
  const AchievementOutside outside_;
  VelkAchievementMetaCache& meta_cache_;
  std::mutex lock_;
  std::vector<Rate> rates_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_GLOBAL_ACHIEVEMENT_IMPL_H_
