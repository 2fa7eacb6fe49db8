// The internal events of the room IM channel: its state and one event per
// kind of room notice. Their ids have no public enumerator; the room helper
// and the room objects listen for them by number.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_IM_EVENTS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_IM_EVENTS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"

namespace velk {

inline constexpr int32_t kVelkEventUpdateIMChannelState = 207001;
inline constexpr int32_t kVelkEventRoomDataUpdate = 207002;
inline constexpr int32_t kVelkEventRoomChatUpdate = 207003;
inline constexpr int32_t kVelkEventRoomKicked = 207004;
inline constexpr int32_t kVelkEventRoomDestory = 207005;
inline constexpr int32_t kVelkEventRoomNotify = 207006;
inline constexpr int32_t kVelkEventRoomOwnerUpdate = 207007;
inline constexpr int32_t kVelkEventRoomGameServerUpdate = 207008;

// The notice text buffer, its terminating zero included.
inline constexpr uint32_t kVelkRoomNotifyTextSize = 1024;

namespace velk_event {

class VelkUpdateIMChannelState
    : public VelkEvent<kVelkEventUpdateIMChannelState> {
 public:
  uint64_t channel_game_id = 0;
  uint32_t state = 0;
};

class VelkRoomDataUpdate : public VelkEvent<kVelkEventRoomDataUpdate> {
 public:
  uint32_t update_result = 0;
  uint64_t room_id = 0;
  uint64_t changer_id = 0;
};

class VelkRoomChatUpdate : public VelkEvent<kVelkEventRoomChatUpdate> {
 public:
  uint64_t room_id = 0;
  uint64_t changer_id = 0;
  uint64_t id_for_making_change = 0;
  uint32_t state_change = 0;
};

class VelkRoomKicked : public VelkEvent<kVelkEventRoomKicked> {
 public:
  uint64_t room_id = 0;
  uint64_t id_for_making_kick = 0;
  uint64_t kicked_id = 0;
  uint8_t due_to_kicker_lost_connect = 0;
};

class VelkRoomDestory : public VelkEvent<kVelkEventRoomDestory> {
 public:
  uint64_t room_id = 0;
};

class VelkRoomNotify : public VelkEvent<kVelkEventRoomNotify> {
 public:
  char notify_msg[kVelkRoomNotifyTextSize] = {};
};

class VelkRoomOwnerUpdate : public VelkEvent<kVelkEventRoomOwnerUpdate> {
 public:
  uint64_t room_id = 0;
  uint64_t old_owner_id = 0;
  uint64_t new_owner_id = 0;
  uint32_t reason = 0;
};

class VelkRoomGameServerUpdate
    : public VelkEvent<kVelkEventRoomGameServerUpdate> {
 public:
  uint64_t room_id = 0;
  uint64_t game_server_velk_id = 0;
  uint64_t game_server_channel_id = 0;
};

}  // namespace velk_event
}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_IM_EVENTS_H_
