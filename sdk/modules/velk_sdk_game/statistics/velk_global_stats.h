// The per-call object of the game-wide statistics, a thin forwarder over its
// implementation. Without one it answers 1.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_GLOBAL_STATS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_GLOBAL_STATS_H_

#include <memory>

#include "sdk/public/velk_statistic.h"

namespace velk {

// Game thread. Holds no lock of its own: thread safety is the
// implementation's.
class VelkGlobalStats : public IVelkGlobalStats {
 public:
  class Impl;

  // Over the library's metadata cache and backend.
  VelkGlobalStats();
  // Over `impl` as it is (null: none), for tests.
  explicit VelkGlobalStats(std::shared_ptr<Impl> impl);
  ~VelkGlobalStats() override;
  VelkGlobalStats(const VelkGlobalStats&) = delete;
  VelkGlobalStats& operator=(const VelkGlobalStats&) = delete;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  // IVelkGlobalStats.
  VelkResult AsyncRequestGlobalStats(const VelkString& user_data) override;
  VelkResult GetGlobalStatValue(const VelkString& name, double* data) override;
  VelkResult GetGlobalStatValue(const VelkString& name, int64_t* data) override;
  VelkResult GetGlobalStatValueHistory(const VelkString& name,
                                       double* global_values,
                                       uint32_t data_size,
                                       int32_t* num_global_values) override;
  VelkResult GetGlobalStatValueHistory(const VelkString& name,
                                       int64_t* global_values,
                                       uint32_t data_size,
                                       int32_t* num_global_values) override;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_GLOBAL_STATS_H_
