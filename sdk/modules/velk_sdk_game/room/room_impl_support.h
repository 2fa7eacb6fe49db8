// Small pieces every file of the room object's implementation shares: the
// service's result converted, ids for the log, firing an event, and the ids
// every room request carries.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_IMPL_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_IMPL_SUPPORT_H_

#include <cstdint>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_sdk_game/room/room_call.h"
#include "sdk/modules/velk_sdk_game/room/room_error_converter.h"
#include "sdk/public/velk_room_types.h"

namespace velk::room_impl {

inline VelkResult Converted(uint32_t server_code) {
  return RoomErrorConverterInstance().ConvertRoomServerError(server_code);
}

inline unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// The callback manager owns the event from here on.
inline void Fire(EventBase* event) {
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// The ids every room request carries, read from the record.
template <typename Request>
void FillRoomIds(const RoomCall& call, const RoomInfo& info, Request* request) {
  request->set_game_id(call.game_id());
  request->set_zone_id(info.zone_id);
  request->set_room_id(info.room_id);
}

}  // namespace velk::room_impl

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_IMPL_SUPPORT_H_
