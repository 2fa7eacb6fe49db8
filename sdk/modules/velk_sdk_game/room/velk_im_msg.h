// The room IM channel: asks the platform client to open the channel over
// which it pushes room notices, and turns the channel's state and every
// pushed room message into the internal events of velk_room_im_events.h.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_IM_MSG_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_IM_MSG_H_

#include <cstdint>
#include <string>

namespace velk {

// The pipe of the game's platform client: the low 32 bits of the game id
// plus this, wrapping.
inline constexpr uint32_t kVelkIMPipeIdBase = 1500000000u;

// Stateless: the channel's being-created and enabled flags belong to the
// room helper. Called on the game's thread (the mediator's platform handler
// and the room helper); it fires events and keeps no lock.
class VelkIMMsg {
 public:
  struct ChannelState {
    uint64_t game_id = 0;
    uint32_t state = 0;
  };

  static VelkIMMsg& Instance();

  // True when the request (command 1005) was handed to the platform pipe;
  // false when the pipe is down or the send failed, and a later call tries
  // again.
  bool CreatIMChannel();
  // Fires 207001.
  void UpdateIMChannelState(const ChannelState& state);
  // `msg` is a serialised room message; fires one event per part present,
  // 207002 to 207008 in field order, or nothing when it does not parse.
  void RecvIMMsg(const std::string& msg);

 private:
  VelkIMMsg() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_IM_MSG_H_
