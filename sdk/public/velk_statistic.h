/// \file
/// Statistics: the helper the factory hands out, the per-call object of one
/// player's statistics and the game-wide values with their history. Results
/// of the Async operations arrive as the events 2001 to 2004.
#ifndef VELK_SDK_PUBLIC_VELK_STATISTIC_H_
#define VELK_SDK_PUBLIC_VELK_STATISTIC_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// The order of the operations of every interface here is the binary
/// interface; do not reorder (each double overload stands before its integer
/// one). The caller owns a per-call object until its Release.
class IVelkPlayerStats : public IVelkComponent {
 public:
  virtual VelkID GetVelkID() = 0;
  virtual VelkResult AsyncRequestStats(const VelkString& user_data) = 0;
  virtual VelkResult GetStatValue(const VelkString& name, double* data) = 0;
  virtual VelkResult GetStatValue(const VelkString& name, int32_t* data) = 0;
  virtual VelkResult SetStatValue(const VelkString& name, double data) = 0;
  virtual VelkResult SetStatValue(const VelkString& name, int32_t data) = 0;
  virtual VelkResult UpdateAverageStatValue(const VelkString& name,
                                            double data) = 0;
  virtual VelkResult AsyncStoreStats(const VelkString& user_data) = 0;
  virtual VelkResult ResetAllStats() = 0;
};

/// Game-wide values are 64-bit: the backend keeps them so, and a narrower
/// output would cut them.
class IVelkGlobalStats : public IVelkComponent {
 public:
  virtual VelkResult AsyncRequestGlobalStats(const VelkString& user_data) = 0;
  virtual VelkResult GetGlobalStatValue(const VelkString& name,
                                        double* data) = 0;
  virtual VelkResult GetGlobalStatValue(const VelkString& name,
                                        int64_t* data) = 0;
  /// Fills up to `data_size` values, the current one first, then the dated
  /// ones newest first; `num_global_values` receives how many there are.
  virtual VelkResult GetGlobalStatValueHistory(const VelkString& name,
                                               double* global_values,
                                               uint32_t data_size,
                                               int32_t* num_global_values) = 0;
  virtual VelkResult GetGlobalStatValueHistory(const VelkString& name,
                                               int64_t* global_values,
                                               uint32_t data_size,
                                               int32_t* num_global_values) = 0;
};

/// The factory's one helper; the game never frees it.
class IVelkStatisticHelper {
 public:
  /// A new object for `player`; 0 stands for the signed-in user.
  virtual IVelkPlayerStats* CreatePlayerStats(const VelkID& player) = 0;
  virtual IVelkGlobalStats* GetGlobalStats() = 0;
  virtual VelkResult AsyncGetNumberOfPlayer(const VelkString& user_data) = 0;
  virtual ~IVelkStatisticHelper() = default;
};

namespace velk_event {

/// The outcome of IVelkPlayerStats::AsyncRequestStats.
class PlayerStatsReceived
    : public VelkEvent<kVelkEventStatsPlayerStatsReceived> {};

/// The outcome of IVelkPlayerStats::AsyncStoreStats; not 0 when any
/// statistic was not stored (those wait for the next store).
class PlayerStatsStored : public VelkEvent<kVelkEventStatsPlayerStatsStored> {};

/// The outcome of IVelkStatisticHelper::AsyncGetNumberOfPlayer; both counts
/// are 0 unless it succeeded.
class NumberOfPlayerReceived
    : public VelkEvent<kVelkEventStatsNumOfPlayerReceived> {
 public:
  int32_t online_number = 0;
  int32_t offline_number = 0;
};

/// The outcome of IVelkGlobalStats::AsyncRequestGlobalStats.
class GlobalStatsRequestReceived
    : public VelkEvent<kVelkEventStatsGlobalStatsReceived> {};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_STATISTIC_H_
