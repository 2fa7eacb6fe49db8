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

/// A selection of one board's entries, downloaded by
/// AsyncRequestLeaderboardEntries. Made by
/// IVelkLeaderboard::CreateLeaderboardEntries; the caller owns it until its
/// Release, and it does not depend on the board that made it. Every
/// operation is called on the game thread. The order of the operations of
/// every interface here is the binary interface; do not reorder.
class IVelkLeaderboardEntries : public IVelkComponent {
 public:
  /// The player of the last request (0 before one).
  virtual VelkID GetVelkID() = 0;
  /// The board's name.
  virtual VelkString GetLeaderboardName() = 0;
  /// Downloads the entries `param` selects (its `type` is an
  /// EnumVelkLeaderboardEntryRequestType); `player` is the player the
  /// selection is about, 0 for none; mind that a request naming a player
  /// sends `range_start` and `range_end` only with `param.user_coordinate`
  /// true, so a kLeaderboardGlobal request for ranks 1 to 10 that names the
  /// player (with `user_coordinate` false, the default) answers an empty
  /// list with result 0: for the top ranks pass 0 as `player`.
  /// Answered by event 2202 kVelkEventLeaderboardEntryReceived
  /// (velk_event::LeaderboardEntryReceived); afterwards GetEntriesCount and
  /// GetLeaderboardEntry read the list.
  /// First: the board was found (IVelkLeaderboard::AsyncGetLeaderboard,
  /// event 2201) before this object was made.
  /// Results: 0 posted; kErrorLeaderboardNotBePrepared (6002) when the board
  /// was not found first; kErrorInvalidParam (2) for kLeaderboardFriends
  /// without a player.
  virtual VelkResult AsyncRequestLeaderboardEntries(
      const VelkID& player, const RequestLeaderboardEntryParam& param,
      const VelkString& user_data) = 0;
  /// The parameters of the last request.
  virtual RequestLeaderboardEntryParam GetEntriesParam() = 0;
  /// How many entries the last download holds (0 before one).
  virtual int32_t GetEntriesCount() = 0;
  /// Copies entry `index` (0 to GetEntriesCount() - 1) into
  /// `leaderboard_entry`. Results: 0; kErrorInvalidParam (2) for an index out
  /// of range or a null output.
  virtual VelkResult GetLeaderboardEntry(
      int32_t index, LeaderboardEntry* leaderboard_entry) = 0;
};

/// One board, by name. Made by IVelkLeaderboardHelper::OpenLeaderboard or
/// AsyncCreateLeaderboard; the caller owns it until its Release. Nothing but
/// its name is known until AsyncGetLeaderboard has found it on the backend
/// (event 2201): uploads, attachments and the entries objects need that
/// first. Every operation is called on the game thread.
class IVelkLeaderboard : public IVelkComponent {
 public:
  /// The board's name.
  virtual VelkString GetLeaderboardName() = 0;
  /// The number of entries on the board; -1 until the board has been found
  /// on the backend.
  virtual int32_t GetTotalEntriesCount() = 0;
  /// Finds the board on the backend and takes its id, entry count, sort and
  /// display types and parameters.
  /// Answered by event 2201 kVelkEventLeaderboardReceived
  /// (velk_event::LeaderboardReceived; `does_exist` says whether the board
  /// exists). Results: 0 posted.
  virtual VelkResult AsyncGetLeaderboard(const VelkString& user_data) = 0;
  /// The board's parameter text. First: AsyncGetLeaderboard. Results: 0;
  /// kErrorInvalidParam (2) for a null output;
  /// kErrorLeaderboardNotBePrepared (6002) before the board was found.
  virtual VelkResult GetLeaderboardParameters(LeaderboardParameters* param) = 0;
  /// Always a new object, owned by the caller, for this board's name and id;
  /// made after AsyncGetLeaderboard's event it can download entries.
  virtual IVelkLeaderboardEntries* CreateLeaderboardEntries() = 0;
  /// Uploads the signed-in player's score; `update_param.type` is an
  /// EnumVelkLeaderboardUploadType.
  /// Answered by event 2203 kVelkEventLeaderboardUploaded
  /// (velk_event::LeaderboardUploaded: whether the score is better, the old
  /// and new rank).
  /// First: AsyncGetLeaderboard (event 2201).
  /// Results: 0 posted; kErrorLeaderboardNotBePrepared (6002) before the
  /// board was found; kErrorInvalidParam (2) for an upload type other than 1
  /// or 2.
  virtual VelkResult AsyncUploadLeaderboard(
      const UploadLeaderboardParam& update_param,
      const VelkString& user_data) = 0;
  /// The board's EnumVelkLeaderboardSortType (0 before the board was found).
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetLeaderboardSortType(
      EnumVelkLeaderboardSortType* sort_type) = 0;
  /// The board's EnumVelkLeaderboardDisplayType (0 before the board was
  /// found). Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetLeaderboardDisplayType(
      EnumVelkLeaderboardDisplayType* display_type) = 0;
  /// Attaches a space work to the player's entry.
  /// Answered by event 2204 kVelkEventLeaderboardAttachSpaceWork
  /// (velk_event::LeaderboardAttachSpaceWork).
  /// First: AsyncGetLeaderboard (event 2201).
  /// Results: 0 posted; kErrorLeaderboardNotBePrepared (6002) before the
  /// board was found.
  virtual VelkResult AsyncAttachSpaceWork(SpaceWorkID spacework_id,
                                          const VelkString& user_data) = 0;
};

/// The leaderboard helper: IVelkFactory::VelkLeaderboardHelper (slot 12)
/// answers it. The factory's one helper; the game never frees it. Its
/// destructor comes first in its table. Game thread.
class IVelkLeaderboardHelper {
 public:
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkLeaderboardHelper() = default;
  /// A new board object for the name, owned by the caller and not yet found
  /// on the backend (next: IVelkLeaderboard::AsyncGetLeaderboard). Null in
  /// offline mode. No backend call.
  virtual IVelkLeaderboard* OpenLeaderboard(
      const VelkString& leaderboard_name) = 0;
  /// Creates the board on the backend and hands its object (owned by the
  /// caller) out at once; `sort_type` is an EnumVelkLeaderboardSortType,
  /// `display_type` an EnumVelkLeaderboardDisplayType.
  /// Answered by event 2205 kVelkEventLeaderboardAsyncCreated
  /// (velk_event::LeaderboardCreated); the object is then found as by
  /// AsyncGetLeaderboard.
  /// `result`, when given, receives: 0 posted; kResultOfflineMode (8)
  /// offline; kErrorInvalidParam (2) for a sort type other than 1 or 2 or a
  /// display type other than 1 to 3. On any code but 0 the answer is null.
  virtual IVelkLeaderboard* AsyncCreateLeaderboard(
      const VelkString& leaderboard_name, int32_t sort_type,
      int32_t display_type, const VelkString& user_data,
      VelkResult* result) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_LEADERBOARD_H_
