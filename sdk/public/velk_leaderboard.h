/// \file
/// Leaderboards: the helper the factory hands out, a leaderboard object per
/// opened board and the entries objects it makes. Results of the Async
/// operations arrive as the events 2201 to 2205.
#ifndef VELK_SDK_PUBLIC_VELK_LEADERBOARD_H_
#define VELK_SDK_PUBLIC_VELK_LEADERBOARD_H_

#include <cstdint>

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_leaderboard_types.h"

namespace velk {

/// The order of the operations of every interface here is the binary
/// interface; do not reorder. The caller owns a per-call object until its
/// Release; an entries object does not depend on the board that made it.
class IVelkLeaderboardEntries : public IVelkComponent {
 public:
  virtual VelkID GetVelkID() = 0;
  virtual VelkString GetLeaderboardName() = 0;
  virtual VelkResult AsyncRequestLeaderboardEntries(
      const VelkID& player, const RequestLeaderboardEntryParam& param,
      const VelkString& user_data) = 0;
  virtual RequestLeaderboardEntryParam GetEntriesParam() = 0;
  virtual int32_t GetEntriesCount() = 0;
  virtual VelkResult GetLeaderboardEntry(
      int32_t index, LeaderboardEntry* leaderboard_entry) = 0;
};

class IVelkLeaderboard : public IVelkComponent {
 public:
  virtual VelkString GetLeaderboardName() = 0;
  /// -1 until the board has been found on the backend.
  virtual int32_t GetTotalEntriesCount() = 0;
  virtual VelkResult AsyncGetLeaderboard(const VelkString& user_data) = 0;
  virtual VelkResult GetLeaderboardParameters(LeaderboardParameters* param) = 0;
  /// Always a new object, owned by the caller.
  virtual IVelkLeaderboardEntries* CreateLeaderboardEntries() = 0;
  virtual VelkResult AsyncUploadLeaderboard(
      const UploadLeaderboardParam& update_param,
      const VelkString& user_data) = 0;
  virtual VelkResult GetLeaderboardSortType(
      EnumVelkLeaderboardSortType* sort_type) = 0;
  virtual VelkResult GetLeaderboardDisplayType(
      EnumVelkLeaderboardDisplayType* display_type) = 0;
  virtual VelkResult AsyncAttachSpaceWork(SpaceWorkID spacework_id,
                                          const VelkString& user_data) = 0;
};

/// The factory's one helper; the game never frees it. Its destructor comes
/// first in its table.
class IVelkLeaderboardHelper {
 public:
  virtual ~IVelkLeaderboardHelper() = default;
  /// A new board object for the name, not yet found on the backend.
  virtual IVelkLeaderboard* OpenLeaderboard(
      const VelkString& leaderboard_name) = 0;
  /// Creates the board on the backend (event 2205) and hands its object out
  /// at once; `result`, when given, receives the answer.
  virtual IVelkLeaderboard* AsyncCreateLeaderboard(
      const VelkString& leaderboard_name, int32_t sort_type,
      int32_t display_type, const VelkString& user_data,
      VelkResult* result) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_LEADERBOARD_H_
