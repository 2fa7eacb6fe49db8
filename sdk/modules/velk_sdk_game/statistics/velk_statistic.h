// The statistics helper the factory hands out: it makes a new per-call
// statistics object on every call and asks how many players the game has.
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

  class Pimpl;

  // Over the library's backend.
  VelkStatsHelper();
  // Over `pimpl` as it is (null: none), for tests.
  explicit VelkStatsHelper(std::shared_ptr<Pimpl> pimpl);
  ~VelkStatsHelper() override;
  VelkStatsHelper(const VelkStatsHelper&) = delete;
  VelkStatsHelper& operator=(const VelkStatsHelper&) = delete;

  IVelkPlayerStats* CreatePlayerStats(const VelkID& player) override;
  IVelkGlobalStats* GetGlobalStats() override;
  VelkResult AsyncGetNumberOfPlayer(const VelkString& user_data) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATISTIC_H_
