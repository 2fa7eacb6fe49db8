// What stands behind the statistics helper: the player count request. The
// helper keeps no state of its own beyond what it needs to reach outside.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATISTIC_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATISTIC_PIMPL_H_

#include <memory>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic.h"

namespace velk {

// The game's thread asks, a pool worker does the request. No lock: nothing
// here changes after construction.
class VelkStatsHelper::Pimpl
    : public std::enable_shared_from_this<VelkStatsHelper::Pimpl> {
 public:
  Pimpl(ICommonInfo& info, AchievementOutside outside);

  VelkResult AsyncGetNumberOfPlayer(const VelkString& user_data);
  void DoGetNumberOfPlayer(VelkString user_data);

 private:
  ICommonInfo& info_;
  const AchievementOutside outside_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATISTIC_PIMPL_H_
