/*
 * Reads the game id once when a task's call is constructed, builds the head of its QoS record and
 * converts texts for the game.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_task.h"

#include "sdk/common/common_info.h"

namespace velk {

LeaderboardTask::LeaderboardTask(const LeaderboardOutside& outside)
    : ServiceCall(outside),
      game_id_(CommonInfo::Instance().GetLongValue(common_info_key::kGameId)) {}

qos::QosRecord LeaderboardTask::QosHead(LeaderboardQosKind kind,
                                        uint32_t response_result,
                                        VelkResult event_result) const {
  qos::QosRecord record;
  record.qos_id = kLeaderboardQosId;
  // The slots are signed, so a response result above 2147483647 is recorded as a negative number.
  record.int_values = {static_cast<int32_t>(kind), failure_code(),
                       static_cast<int32_t>(response_result),
                       static_cast<int32_t>(event_result)};
  return record;
}

VelkString ToVelkText(const std::string& text) {
  return VelkString(text.c_str());
}

std::string FromVelkText(const VelkString& text) {
  // A null pointer becomes an empty string, since constructing std::string from null is undefined.
  const char* chars = text.c_str();
  return chars == nullptr ? std::string() : std::string(chars);
}

}  // namespace velk
