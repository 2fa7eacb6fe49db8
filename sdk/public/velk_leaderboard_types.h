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
  /// The ranks `range_start` to `range_end`, counted from 1.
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

struct LeaderboardParameters {
  VelkString param;  ///< the leaderboard's parameter text
};

struct RequestLeaderboardEntryParam {
  EnumVelkLeaderboardEntryRequestType type{};
  int32_t range_start = 0;
  int32_t range_end = 0;
  bool user_coordinate = false;
};

struct LeaderboardData {
  double score = 0.0;
  int32_t rank = 0;
  SpaceWorkID spacework_id;
  VelkString additional_infomation;
};

struct LeaderboardEntry {
  VelkID player_id;
  LeaderboardData data;
};

struct UploadLeaderboardParam {
  EnumVelkLeaderboardUploadType type{};
  LeaderboardData data;
};

namespace velk_event {

class LeaderboardReceived : public VelkEvent<kVelkEventLeaderboardReceived> {
 public:
  VelkString leaderboard_name;
  bool does_exist = false;
};

class LeaderboardCreated : public VelkEvent<kVelkEventLeaderboardAsyncCreated> {
 public:
  VelkString leaderboard_name;
};

class LeaderboardEntryReceived
    : public VelkEvent<kVelkEventLeaderboardEntryReceived> {
 public:
  VelkString leaderboard_name;
};

class LeaderboardUploaded : public VelkEvent<kVelkEventLeaderboardUploaded> {
 public:
  VelkString leaderboard_name;
  double score = 0.0;
  bool better_score = false;
  int32_t new_rank = 0;
  int32_t old_rank = 0;
};

class LeaderboardAttachSpaceWork
    : public VelkEvent<kVelkEventLeaderboardAttachSpaceWork> {
 public:
  VelkString leaderboard_name;
  SpaceWorkID spacework_id;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_LEADERBOARD_TYPES_H_
