#include "sdk/modules/velk_sdk_game/room/room_call.h"

#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk {

RoomCall::RoomCall(const RoomOutside& outside)
    : outside_(outside),
      start_tick_(outside.tick_ms()),
      game_id_(CommonInfo::Instance().GetLongValue(common_info_key::kGameId)),
      user_id_(CommonInfo::Instance().GetLongValue(common_info_key::kVelkId)) {
  GetGuidString(&guid_);
}

void RoomCall::Stamp(SessionStamp* stamp, bool with_credential) const {
  stamp->mutable_session_id()->set_guid(guid_);
  if (with_credential) stamp->mutable_credential()->set_userid(user_id_);
}

bool RoomCall::Exchange(
    const std::string& method, const google::protobuf::Message& request,
    google::protobuf::Message* response,
    bool (*carries_result)(const google::protobuf::MessageLite&)) {
  int http_status = 0;
  int channel_code = 0;
  const bool ok = service::InvokeTakingPartialReply(
      method, request, response, &http_status, &channel_code, carries_result);
  failure_code_ = channel_code != 0 ? channel_code : http_status;
  return ok;
}

qos::QosRecord RoomCall::QosOf(RoomQosOperation operation, VelkResult result,
                               std::initializer_list<int32_t> more) const {
  qos::QosRecord record;
  record.qos_id = kRoomQosId;
  record.int_values = {static_cast<int32_t>(operation),
                       static_cast<int32_t>(outside_.tick_ms() - start_tick_),
                       static_cast<int32_t>(result)};
  record.int_values.insert(record.int_values.end(), more);
  return record;
}

}  // namespace velk
