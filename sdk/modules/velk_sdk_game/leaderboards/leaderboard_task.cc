#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_task.h"

#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk {

LeaderboardTask::LeaderboardTask(const LeaderboardOutside& outside)
    : outside_(outside),
      start_tick_(outside.tick_ms()),
      game_id_(CommonInfo::Instance().GetLongValue(common_info_key::kGameId)) {
  GetGuidString(&guid_);
}

void LeaderboardTask::Stamp(SessionStamp* stamp) const {
  stamp->mutable_session_id()->set_guid(guid_);
}

bool LeaderboardTask::Call(const std::string& method,
                           const google::protobuf::Message& request,
                           google::protobuf::Message* response) {
  int http_status = 0;
  int channel_code = 0;
  const bool ok =
      service::Invoke(method, request, response, &http_status, &channel_code);
  error_code_ = channel_code != 0 ? channel_code : http_status;
  return ok;
}

int32_t LeaderboardTask::elapsed_ms() const {
  return static_cast<int32_t>(outside_.tick_ms() - start_tick_);
}

qos::QosRecord LeaderboardTask::QosHead(LeaderboardQosKind kind,
                                        uint32_t response_result,
                                        VelkResult event_result) const {
  qos::QosRecord record;
  record.qos_id = kLeaderboardQosId;
  record.int_values = {static_cast<int32_t>(kind), error_code_,
                       static_cast<int32_t>(response_result),
                       static_cast<int32_t>(event_result)};
  return record;
}

void LeaderboardTask::Finish(EventBase* event, const qos::QosRecord& record) {
  outside_.fire_event(event->get_event_id(), event);
  outside_.report_qos(record);
}

VelkString ToVelkText(const std::string& text) {
  return VelkString(text.c_str());
}

std::string FromVelkText(const VelkString& text) {
  const char* chars = text.c_str();
  return chars == nullptr ? std::string() : std::string(chars);
}

}  // namespace velk
