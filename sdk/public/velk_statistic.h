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

/// One player's statistics, read and written in memory and fetched, stored
/// and reset on the backend. Made by IVelkStatisticHelper::CreatePlayerStats;
/// the caller owns it until its Release. Only the signed-in user's
/// statistics can be written, and only online. Every operation is called on
/// the game thread. The order of the operations of every interface here is
/// the binary interface; do not reorder (each double overload stands before
/// its integer one).
class IVelkPlayerStats : public IVelkComponent {
 public:
  /// The object's player.
  virtual VelkID GetVelkID() = 0;
  /// Fetches the player's statistics (and the game's definitions on first
  /// use).
  /// Answered by event 2001 kVelkEventStatsPlayerStatsReceived
  /// (velk_event::PlayerStatsReceived). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncRequestStats(const VelkString& user_data) = 0;
  /// The named statistic as a double. First: AsyncRequestStats (event 2001).
  /// Results: 0; kErrorInvalidParam (2) for a null output or an unknown
  /// name; kResultOfflineMode (8).
  virtual VelkResult GetStatValue(const VelkString& name, double* data) = 0;
  /// The named statistic as an integer. Results as the double form.
  virtual VelkResult GetStatValue(const VelkString& name, int32_t* data) = 0;
  /// Sets the named statistic in memory; AsyncStoreStats sends it.
  /// Results: 0; kErrorInvalidParam (2) for an unknown name;
  /// kErrorNetworkError (5) when the definitions could not be had;
  /// kResultOfflineMode (8); kErrorStatsDontSetOtherPlayerStat (4001) on
  /// another player's object.
  virtual VelkResult SetStatValue(const VelkString& name, double data) = 0;
  /// The integer form of SetStatValue. Results as SetStatValue.
  virtual VelkResult SetStatValue(const VelkString& name, int32_t data) = 0;
  /// Folds `data` into an average statistic in memory; AsyncStoreStats sends
  /// it. Results as SetStatValue.
  virtual VelkResult UpdateAverageStatValue(const VelkString& name,
                                            double data) = 0;
  /// Stores every statistic changed in memory.
  /// Answered by event 2002 kVelkEventStatsPlayerStatsStored
  /// (velk_event::PlayerStatsStored) when anything was sent; a statistic
  /// left unstored (kErrorStats, 4000) waits for the next store.
  /// Results: 0; kResultOfflineMode (8) offline.
  virtual VelkResult AsyncStoreStats(const VelkString& user_data) = 0;
  /// Resets every statistic of the player on the backend, synchronously on
  /// the calling thread (no event). Results: 0; kFailure (1) when the backend
  /// did not confirm; kErrorNetworkError (5) when the call failed;
  /// kResultOfflineMode (8); kErrorStatsDontSetOtherPlayerStat (4001) on
  /// another player's object.
  virtual VelkResult ResetAllStats() = 0;
};

/// The game-wide statistics with their history. Answered by
/// IVelkStatisticHelper::GetGlobalStats; the caller owns it until its
/// Release. Game thread. Game-wide values are 64-bit: the backend keeps them
/// so, and a narrower output would cut them.
class IVelkGlobalStats : public IVelkComponent {
 public:
  /// Fetches the game-wide values and their history.
  /// Answered by event 2004 kVelkEventStatsGlobalStatsReceived
  /// (velk_event::GlobalStatsRequestReceived). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncRequestGlobalStats(const VelkString& user_data) = 0;
  /// The named value as a double. First: AsyncRequestGlobalStats (event
  /// 2004). Results: 0; kErrorInvalidParam (2) for a null output or an
  /// unknown name; kResultOfflineMode (8).
  virtual VelkResult GetGlobalStatValue(const VelkString& name,
                                        double* data) = 0;
  /// The named value as a 64-bit integer. Results as the double form.
  virtual VelkResult GetGlobalStatValue(const VelkString& name,
                                        int64_t* data) = 0;
  /// Fills up to `data_size` values, the current one first, then the dated
  /// ones newest first; `num_global_values` receives how many there are.
  /// First: AsyncRequestGlobalStats. Results: 0; kErrorInvalidParam (2);
  /// kResultOfflineMode (8).
  virtual VelkResult GetGlobalStatValueHistory(const VelkString& name,
                                               double* global_values,
                                               uint32_t data_size,
                                               int32_t* num_global_values) = 0;
  /// The 64-bit integer form of the history. Results as the double form.
  virtual VelkResult GetGlobalStatValueHistory(const VelkString& name,
                                               int64_t* global_values,
                                               uint32_t data_size,
                                               int32_t* num_global_values) = 0;
};

/// The statistics helper: IVelkFactory::VelkStatisticHelper (slot 11)
/// answers it. The factory's one helper; the game never frees it. Game
/// thread.
class IVelkStatisticHelper {
 public:
  /// A new object for `player`, owned by the caller; 0 stands for the
  /// signed-in user.
  virtual IVelkPlayerStats* CreatePlayerStats(const VelkID& player) = 0;
  /// A new object of the game-wide values, owned by the caller.
  virtual IVelkGlobalStats* GetGlobalStats() = 0;
  /// Asks how many players the game has online and offline.
  /// Answered by event 2003 kVelkEventStatsNumOfPlayerReceived
  /// (velk_event::NumberOfPlayerReceived). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncGetNumberOfPlayer(const VelkString& user_data) = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkStatisticHelper() = default;
};

namespace velk_event {

/// The outcome of IVelkPlayerStats::AsyncRequestStats (event 2001). The
/// library owns it; it lives until the handler returns.
class PlayerStatsReceived
    : public VelkEvent<kVelkEventStatsPlayerStatsReceived> {};

/// The outcome of IVelkPlayerStats::AsyncStoreStats (event 2002); `result` is
/// not 0 when any statistic was not stored (those wait for the next store).
/// The library owns it; it lives until the handler returns.
class PlayerStatsStored : public VelkEvent<kVelkEventStatsPlayerStatsStored> {};

/// The outcome of IVelkStatisticHelper::AsyncGetNumberOfPlayer (event 2003);
/// both counts are 0 unless it succeeded. The library owns it; it lives until
/// the handler returns.
class NumberOfPlayerReceived
    : public VelkEvent<kVelkEventStatsNumOfPlayerReceived> {
 public:
  int32_t online_number = 0;   ///< players online now
  int32_t offline_number = 0;  ///< players offline
};

/// The outcome of IVelkGlobalStats::AsyncRequestGlobalStats (event 2004). The
/// library owns it; it lives until the handler returns.
class GlobalStatsRequestReceived
    : public VelkEvent<kVelkEventStatsGlobalStatsReceived> {};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_STATISTIC_H_
