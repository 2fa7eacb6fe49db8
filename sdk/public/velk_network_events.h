/// \file
/// The events of peer-to-peer sessions: a peer asks for a session with one of
/// the game's local ids (accept it with AcceptSessionRequest), or a session
/// failed. Both carry the two peers.
#ifndef VELK_SDK_PUBLIC_VELK_NETWORK_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_NETWORK_EVENTS_H_

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"

namespace velk::velk_event {

/// 16001: `result` is 0.
class CreateSessionRequest
    : public VelkEvent<kVelkEventNetworkCreateSessionRequest> {
 public:
  VelkID local_peer;
  VelkID remote_peer;
};

/// 16002: `result` says why: 15004 to 15009 by the kind of failure, 5 for
/// any other.
class CreateSessionFailed
    : public VelkEvent<kVelkEventNetworkCreateSessionFailed> {
 public:
  CreateSessionFailed() { result = kFailure; }
  VelkID local_peer;
  VelkID remote_peer;
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_NETWORK_EVENTS_H_
