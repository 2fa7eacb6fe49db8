// The per-call object of one player's statistics, a thin forwarder over its
// implementation. Without one it answers neutral values.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_PLAYER_STATS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_PLAYER_STATS_H_

#include <memory>

#include "sdk/public/velk_statistic.h"

namespace velk {

// Game thread. Holds no lock of its own: thread safety is the
// implementation's.
class VelkPlayerStats : public IVelkPlayerStats {
 public:
  class Impl;

  // For `player` over the library's metadata cache and backend; 0 stands
  // for the signed-in user.
  explicit VelkPlayerStats(const VelkID& player);
  // Over `impl` as it is (null: none), for tests.
  explicit VelkPlayerStats(std::shared_ptr<Impl> impl);
  ~VelkPlayerStats() override;
  VelkPlayerStats(const VelkPlayerStats&) = delete;
  VelkPlayerStats& operator=(const VelkPlayerStats&) = delete;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  // IVelkPlayerStats.
  VelkID GetVelkID() override;
  VelkResult AsyncRequestStats(const VelkString& user_data) override;
  VelkResult GetStatValue(const VelkString& name, double* data) override;
  VelkResult GetStatValue(const VelkString& name, int32_t* data) override;
  VelkResult SetStatValue(const VelkString& name, double data) override;
  VelkResult SetStatValue(const VelkString& name, int32_t data) override;
  VelkResult UpdateAverageStatValue(const VelkString& name,
                                    double data) override;
  VelkResult AsyncStoreStats(const VelkString& user_data) override;
  VelkResult ResetAllStats() override;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_PLAYER_STATS_H_
