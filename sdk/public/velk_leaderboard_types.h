/// \file
/// The leaderboard records and events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_LEADERBOARD_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_LEADERBOARD_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// How a board ranks its scores (`AsyncCreateLeaderboard`); the backend keeps
/// it in the board's description.
enum EnumVelkLeaderboardSortType : int32_t {
  kLeaderboardSortAscending = 1,   ///< the lowest score ranks first
  kLeaderboardSortDescending = 2,  ///< the highest score ranks first
};

/// How a board's scores read to a player (`AsyncCreateLeaderboard`); the SDK
/// only passes it on.
enum EnumVelkLeaderboardDisplayType : int32_t {
  kLeaderboardDisplayNumeric = 1,           ///< a plain number
  kLeaderboardDisplayTimeSeconds = 2,       ///< a time in seconds
  kLeaderboardDisplayTimeMilliSeconds = 3,  ///< a time in milliseconds
};

/// Which entries `AsyncRequestLeaderboardEntries` downloads
/// (`RequestLeaderboardEntryParam::type`).
enum EnumVelkLeaderboardEntryRequestType : int32_t {
  /// The ranks `range_start` to `range_end`, counted from 1; the range is
  /// sent only with no player named or with `user_coordinate` true.
  kLeaderboardGlobal = 1,
  /// The ranks from `range_start` to `range_end` around the player's own
  /// (`range_start` is usually negative).
  kLeaderboardGlobalAroundUser = 2,
  /// The players the backend is given by id; the SDK sends no such list, so
  /// this type answers no entries.
  kLeaderboardUsers = 3,
  /// The player and the player's friends; a request of this type must name
  /// the player.
  kLeaderboardFriends = 4,
};

/// What an upload does with the player's earlier score
/// (`UploadLeaderboardParam::type`).
enum EnumVelkLeaderboardUploadType : int32_t {
  kLeaderboardUploadForceUpdate = 1,  ///< replaces it
  kLeaderboardUploadKeepBest = 2,     ///< keeps the better of the two
};

/// The board's parameter text (IVelkLeaderboard::GetLeaderboardParameters).
struct LeaderboardParameters {
  VelkString param;  ///< the leaderboard's parameter text
};

/// Which entries IVelkLeaderboardEntries::AsyncRequestLeaderboardEntries
/// downloads.
struct RequestLeaderboardEntryParam {
  EnumVelkLeaderboardEntryRequestType type{};  ///< which entries
  int32_t range_start = 0;  ///< the first rank, or the offset from the player's
  int32_t range_end = 0;    ///< the last rank, or the offset from the player's
  /// With a player named: send the range as given instead of letting the
  /// backend place the window around the player.
  bool user_coordinate = false;
};

/// One score with what goes with it.
struct LeaderboardData {
  double score = 0.0;  ///< the score
  int32_t rank = 0;    ///< the rank, from 1 (not sent by an upload)
  SpaceWorkID
      spacework_id;  ///< the attached space work (not sent by an upload)
  /// The game's own text stored with the score, up to its first zero byte.
  VelkString additional_infomation;
};

/// One downloaded entry.
struct LeaderboardEntry {
  VelkID player_id;      ///< whose entry
  LeaderboardData data;  ///< the score, rank, space work and text
};

/// An upload of IVelkLeaderboard::AsyncUploadLeaderboard.
struct UploadLeaderboardParam {
  EnumVelkLeaderboardUploadType type{};  ///< what happens to the earlier score
  LeaderboardData data;  ///< the score and text (rank and space work unsent)
};

namespace velk_event {

/// Answers IVelkLeaderboard::AsyncGetLeaderboard (event 2201). The library
/// owns it; it lives until the handler returns.
class LeaderboardReceived : public VelkEvent<kVelkEventLeaderboardReceived> {
 public:
  VelkString leaderboard_name;  ///< the board's name
  bool does_exist = false;      ///< whether the backend knows the board
};

/// Answers IVelkLeaderboardHelper::AsyncCreateLeaderboard (event 2205). The
/// library owns it; it lives until the handler returns.
class LeaderboardCreated : public VelkEvent<kVelkEventLeaderboardAsyncCreated> {
 public:
  VelkString leaderboard_name;  ///< the board's name
};

/// Answers IVelkLeaderboardEntries::AsyncRequestLeaderboardEntries (event
/// 2202); the entries object holds the list. The library owns the event; it
/// lives until the handler returns.
class LeaderboardEntryReceived
    : public VelkEvent<kVelkEventLeaderboardEntryReceived> {
 public:
  VelkString leaderboard_name;  ///< the board's name
};

/// Answers IVelkLeaderboard::AsyncUploadLeaderboard (event 2203). The
/// library owns it; it lives until the handler returns.
class LeaderboardUploaded : public VelkEvent<kVelkEventLeaderboardUploaded> {
 public:
  VelkString leaderboard_name;  ///< the board's name
  double score = 0.0;           ///< the score uploaded
  bool better_score = false;    ///< whether it beats the player's earlier one
  int32_t new_rank = 0;         ///< the player's rank now
  int32_t old_rank = 0;         ///< the player's rank before (0: none)
};

/// Answers IVelkLeaderboard::AsyncAttachSpaceWork (event 2204). The library
/// owns it; it lives until the handler returns.
class LeaderboardAttachSpaceWork
    : public VelkEvent<kVelkEventLeaderboardAttachSpaceWork> {
 public:
  VelkString leaderboard_name;  ///< the board's name
  SpaceWorkID spacework_id;     ///< the work attached
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_LEADERBOARD_TYPES_H_
