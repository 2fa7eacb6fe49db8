// The backend call as every statistics operation makes it: a request stamped
// with a new session GUID, the call code that logs and QoS records carry, and
// the QoS record of the statistics tasks.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_CALL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_CALL_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"

namespace velk {

class SessionStamp;

// Fills `stamp` with a new session GUID and answers it, the "stamp" of the
// call's log lines.
std::string StampNewSession(SessionStamp* stamp);

// The typed call; `*call_code` is the channel's error code when it has one,
// else the HTTP status.
bool InvokeStats(const AchievementOutside& outside, const std::string& method,
                 const google::protobuf::MessageLite& request,
                 google::protobuf::MessageLite* response, int* call_code);

// One record under the statistics QoS id.
void ReportStatsQos(const AchievementOutside& outside,
                    std::vector<int32_t> values);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_CALL_H_
