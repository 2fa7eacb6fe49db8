// The statistics helper the factory hands out. It makes the per-call
// statistics objects and asks for the player count once the statistics
// module brings its implementation; until then it answers null and 1.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATISTIC_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATISTIC_H_

#include <memory>

#include "sdk/public/velk_statistic.h"

namespace velk {

// Game thread. Holds no lock of its own.
class VelkStatsHelper : public IVelkStatisticHelper {
 public:
  // The process's one helper, made on first use (safe from any thread).
  static VelkStatsHelper& Instance();

  VelkStatsHelper();
  ~VelkStatsHelper() override;
  VelkStatsHelper(const VelkStatsHelper&) = delete;
  VelkStatsHelper& operator=(const VelkStatsHelper&) = delete;

  IVelkPlayerStats* CreatePlayerStats(const VelkID& player) override;
  IVelkGlobalStats* GetGlobalStats() override;
  VelkResult AsyncGetNumberOfPlayer(const VelkString& user_data) override;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATISTIC_H_
