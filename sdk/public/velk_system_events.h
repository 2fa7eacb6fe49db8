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

/// The platform client went offline (2) or is exiting (3); fired each time the
/// platform says so, also when the state did not change.
class VelkSystemStateChanged : public VelkEvent<kVelkEventSystemStateChanged> {
 public:
  uint32_t state = 0;
};

class VelkPlatformNotifyEventJoinGameByGameServer
    : public VelkEvent<kVelkPlatformNotifyEventJoinGameByGameServer> {
 public:
  VelkID gameserver_velkid;
  VelkString commandline_info;
};

class VelkPlatformNotifyEventJoinGameByRoom
    : public VelkEvent<kVelkPlatformNotifyEventJoinGameByRoom> {
 public:
  uint64_t zone_id = 0;
  uint64_t room_id = 0;
  VelkString commandline_info;
};

class VelkPlatformNotifyEventJoinGameByUser
    : public VelkEvent<kVelkPlatformNotifyEventJoinGameByUser> {
 public:
  /// A failure until the answer fills it.
  VelkPlatformNotifyEventJoinGameByUser() { this->result = kFailure; }

  VelkID velk_id_to_join;
  VelkString commandline_info;
};

/// Fired once while the SDK finalizes, before the handlers go away.
class VelkFinalize : public VelkEvent<kVelkEventFinalize> {
 public:
  /// A failure until the answer fills it.
  VelkFinalize() { this->result = kFailure; }
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_SYSTEM_EVENTS_H_
