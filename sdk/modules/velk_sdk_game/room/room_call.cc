/*
 * Runs one exchange with the room service: the ids are read at construction, the stamp goes into
 * the request, and the outcome ends up in a QoS record.
 */
#include "sdk/modules/velk_sdk_game/room/room_call.h"

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk {

// The ids are read once, so they stay the same for the whole operation even if CommonInfo changes
// meanwhile.
RoomCall::RoomCall(const RoomOutside& outside)
    : ServiceCall(outside),
      game_id_(CommonInfo::Instance().GetLongValue(common_info_key::kGameId)),
      user_id_(CommonInfo::Instance().GetLongValue(common_info_key::kVelkId)) {}

void RoomCall::Stamp(SessionStamp* stamp, bool with_credential) const {
  ServiceCall::Stamp(stamp);
  if (with_credential) stamp->mutable_credential()->set_userid(user_id_);
}

bool RoomCall::Exchange(
    const std::string& method, const google::protobuf::Message& request,
    google::protobuf::Message* response,
    bool (*carries_result)(const google::protobuf::MessageLite&)) {
  return Run([&](int* http_status, int* channel_code) {
    return service::InvokeTakingPartialReply(
        method, request, response, http_status, channel_code, carries_result);
  });
}

qos::QosRecord RoomCall::QosOf(RoomQosOperation operation, VelkResult result,
                               std::initializer_list<int32_t> more) const {
  qos::QosRecord record;
  record.qos_id = kRoomQosId;
  // The order is fixed, and `more` starts at the fourth place: a join that took 120 ms and
  // succeeded begins 4, 120, 0.
  record.int_values = {static_cast<int32_t>(operation), elapsed_ms(),
                       static_cast<int32_t>(result)};
  record.int_values.insert(record.int_values.end(), more);
  return record;
}

}  // namespace velk
