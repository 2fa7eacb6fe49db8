// The leaderboard events.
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
