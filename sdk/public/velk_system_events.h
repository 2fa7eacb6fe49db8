/// \file
/// The events of the library itself, as opposed to those of a feature module.
#ifndef VELK_SDK_PUBLIC_VELK_SYSTEM_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_SYSTEM_EVENTS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk::velk_event {

/// Event 2, raised by the platform client (no call asks for it): the
/// platform went offline (2) or is exiting (3); fired each time the platform
/// says so, also when the state did not change. The library owns it; it lives
/// until the handler returns.
class VelkSystemStateChanged : public VelkEvent<kVelkEventSystemStateChanged> {
 public:
  uint32_t state = 0;  ///< the platform's state value
};

/// Event 100, raised by the platform client (no call asks for it): the
/// player chose to join a game server. The library owns it; it lives until the
/// handler returns.
class VelkPlatformNotifyEventJoinGameByGameServer
    : public VelkEvent<kVelkPlatformNotifyEventJoinGameByGameServer> {
 public:
  VelkID gameserver_velkid;     ///< the server
  VelkString commandline_info;  ///< the command line to join it with
};

/// Event 101, raised by the platform client (no call asks for it): the
/// player chose to join a room. The library owns it; it lives until the handler
/// returns.
class VelkPlatformNotifyEventJoinGameByRoom
    : public VelkEvent<kVelkPlatformNotifyEventJoinGameByRoom> {
 public:
  uint64_t zone_id = 0;         ///< the room's zone
  uint64_t room_id = 0;         ///< the room
  VelkString commandline_info;  ///< the command line to join it with
};

/// Event 102, raised by the platform's request 135 (no call asks for it):
/// the player chose to join a friend's game; `commandline_info` is the
/// friend's invite line. The library owns it; it lives until the handler
/// returns.
class VelkPlatformNotifyEventJoinGameByUser
    : public VelkEvent<kVelkPlatformNotifyEventJoinGameByUser> {
 public:
  /// A failure until the answer fills it.
  VelkPlatformNotifyEventJoinGameByUser() { this->result = kFailure; }

  VelkID velk_id_to_join;       ///< the friend
  VelkString commandline_info;  ///< the friend's invite line
};

/// Event 1, raised by VelkFinalize: fired once while the SDK finalizes,
/// before the handlers go away. The library owns it; it lives until the handler
/// returns.
class VelkFinalize : public VelkEvent<kVelkEventFinalize> {
 public:
  /// A failure until the answer fills it.
  VelkFinalize() { this->result = kFailure; }
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_SYSTEM_EVENTS_H_
