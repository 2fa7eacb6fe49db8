/// \file
/// The events of peer-to-peer sessions: a peer asks for a session with one of
/// the game's local ids (accept it with AcceptSessionRequest), or a session
/// failed. Both carry the two peers.
#ifndef VELK_SDK_PUBLIC_VELK_NETWORK_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_NETWORK_EVENTS_H_

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"

namespace velk::velk_event {

/// Event 16001, raised by a peer's first package (no call asks for it): a
/// peer asks for a session (next: IVelkNetwork::AcceptSessionRequest);
/// `result` is 0. The library owns it; it lives until the handler returns.
class CreateSessionRequest
    : public VelkEvent<kVelkEventNetworkCreateSessionRequest> {
 public:
  VelkID local_peer;   ///< the local id the packages go to
  VelkID remote_peer;  ///< the peer asking
};

/// Event 16002, raised after IVelkNetwork::SendData or SendReliableData
/// when the session with the peer ended or failed: the peer quit or closed
/// it, cannot be reached, or the session could not be made (bounds in
/// velk_network.h); `result` says why: 15004 to 15009 by the kind of failure
/// (15004 unreachable or gone; on the relay path 15005 no route to the peer,
/// which is not there, 15007 the peer refused, 15008 ended by the peer,
/// 15009 replaced by another session the peer asked for), 5 for any other. The
/// library owns it; it lives until the handler returns.
class CreateSessionFailed
    : public VelkEvent<kVelkEventNetworkCreateSessionFailed> {
 public:
  /// A failure until the answer fills it.
  CreateSessionFailed() { result = kFailure; }
  VelkID local_peer;   ///< the local id
  VelkID remote_peer;  ///< the peer
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_NETWORK_EVENTS_H_
