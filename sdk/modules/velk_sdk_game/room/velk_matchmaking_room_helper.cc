#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

RoomHelper& RoomHelper::Instance() {
  static RoomHelper helper;
  helper.Init();
  return helper;
}

void RoomHelper::Init() {}

void RoomHelper::set_current_zone_id(VelkID /*zone_id*/) {}
VelkID RoomHelper::get_current_zone_id() const {
  return NeutralAnswer<VelkID>();
}
IVelkRoom* RoomHelper::CreateRoom(const RoomOptions& /*options*/,
                                  const VelkString& /*room_name*/,
                                  VelkResult* /*result*/) {
  return nullptr;
}
IVelkRoom* RoomHelper::AsyncCreateRoom(const RoomOptions& /*options*/,
                                       const VelkString& /*room_name*/,
                                       const VelkString& /*user_data*/) {
  return nullptr;
}
IVelkRoom* RoomHelper::OpenRoom(VelkID /*zone_id*/, VelkID /*room_id*/,
                                VelkResult* /*result*/) {
  return nullptr;
}
VelkResult RoomHelper::AsyncGetUserRoomList(const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

void RoomHelper::OnVelkEvent(int32_t /*event_id*/, EventBase* /*event*/) {}

}  // namespace velk
