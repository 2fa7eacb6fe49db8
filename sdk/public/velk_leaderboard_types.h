// The leaderboard records and events.
// Both SDK libraries and the game declare these alike: members in this order,
// defaults as the constructors set them.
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

// The 32-bit enumerations of the leaderboard calls. Their values belong to
// the leaderboard module; the binding passes them through.
enum EnumVelkLeaderboardSortType : int32_t {};
enum EnumVelkLeaderboardDisplayType : int32_t {};
enum EnumVelkLeaderboardEntryRequestType : int32_t {
  // The player's friends; a request of this type must name the player.
  kLeaderboardFriends = 4,
};
enum EnumVelkLeaderboardUploadType : int32_t {};

struct LeaderboardParameters {
  VelkString param;  // the leaderboard's parameter text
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
