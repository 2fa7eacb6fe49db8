/// \file
/// Packets between players: sessions opened by a first send and accepted by
/// the peer, unreliable and reliable sends tagged with a message type, and the
/// received packages polled and read on the game's thread.
#ifndef VELK_SDK_PUBLIC_VELK_NETWORK_H_
#define VELK_SDK_PUBLIC_VELK_NETWORK_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_network_events.h"
#include "sdk/public/velk_network_types.h"

namespace velk {

/// The game network: IVelkFactory::VelkNetworkHelper (slot 14) answers it;
/// the game never frees it. The order of the operations is the binary
/// interface; do not reorder. Call on the game's thread after VelkInitialize
/// with the network module enabled (the platform's `need_network`). Results
/// common to all but IsDataReady and ReadData: 8 in offline mode (before any
/// other test), 2 (kErrorInvalidParam) for an id of 0.
///
/// Sessions. A session is a pair (local id, peer). A send opens it on the
/// sender's side; the peer's game hears a first package of a session it has
/// not opened itself as event 16001 and reads that peer's packages after
/// AcceptSessionRequest (those that came before wait, every one of them,
/// within VELK_P2P_MAX_SAVED_BYTES of all sessions not accepted; the reliable
/// ones that find VELK_NETWORK_MAX_QUEUED_BYTES of unread packages at the
/// accept wait on, in order and ahead of the peer's later packages, until the
/// game has read). Both players may send first, in any order: a side whose
/// own send opened the session needs no accept, and a side that answers a
/// 16001 by sending has accepted it. Each package arrives with the message
/// type it was sent with, whole, and reliable ones once and in order, on the
/// direct path and the relay path alike.
///
/// Ends. Event 16002 (velk_event::CreateSessionFailed) ends a session: the
/// peer quit (its VelkFinalize) or closed the session, heard within a few
/// seconds (its quit notice; on the direct path at once, on the relay path
/// by the next relay round); the peer cannot be reached, heard at most 60 s
/// after the last datagram from it while reliable data waits for its
/// acknowledgement (the transport's 30 s silence bound, then as long again
/// for the peer to come back: one that does acknowledges what it got and
/// the session goes on, no 16002); or the session could
/// not be made, which includes two sides that cannot agree on a path (one
/// on the relay path that the other cannot follow there): the relay path
/// gives up after 10 connect requests 2 s apart, about 20 s. A session keeps
/// the path it was made on while it lives, on both sides; a side made on
/// the direct path whose peer opened it on the relay path follows the peer
/// there. After a 16002 the session is gone (CloseSession answers 2); a new
/// send opens a new one.
class IVelkNetwork {
 public:
  /// Accepts the session that `remote_peer` asked for (event 16001
  /// kVelkEventNetworkCreateSessionRequest, velk_event::CreateSessionRequest,
  /// comes first): the packages it sent before reach IsDataReady / ReadData
  /// from now on (reliable ones that find the unread packages at their bound,
  /// once the game has read), and the path answers the peer; no event
  /// answers. First: the 16001 of the pair, or the game's own send to the
  /// peer (then nothing changes); an accept without either sends nothing
  /// and takes that peer's later packages without a 16001. Results: 0; 8
  /// offline; 15001
  /// (kErrorNetworkInitializeFailed) without the network module; 2 for an id
  /// of 0.
  virtual VelkResult AcceptSessionRequest(const VelkID& local_peer,
                                          const VelkID& remote_peer) = 0;
  /// Sends `data_len` bytes (1 to 1200) of `data_buf` from `local_peer` to
  /// `remote_peer`, unreliably (they may be lost, not repeated), tagged with
  /// `message_type`, which the peer's IsDataReady and ReadData see; the first
  /// send opens the session (a failed session later raises event 16002
  /// kVelkEventNetworkCreateSessionFailed, velk_event::CreateSessionFailed).
  /// First: VelkInitialize with the network module. Results: 0 handed to the
  /// path; 8 offline; 15001 (kErrorNetworkInitializeFailed) without the
  /// network module; 2 for an id of 0, a `local_peer` that is not the
  /// signed-in player (nor an id the platform activated), a null `data_buf`
  /// or a `data_len` of 0; 15010 for more than 1200 bytes; 1 when the path
  /// refused it, also while the pair's sends not yet sent fill the path's 8 MiB
  /// bound, and for a send that would open a session while 256 sessions hold
  /// sends that wait (or, on the direct path, 1024 sessions are open) (send it
  /// again later).
  virtual VelkResult SendData(const VelkID& local_peer,
                              const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len, uint32_t message_type = 0) = 0;
  /// As SendData, reliably: repeated until the peer acknowledges it,
  /// delivered once, whole and in the order of the pair's reliable sends; 1
  /// to 1048576 bytes. A peer that cannot be reached ends the session with
  /// event 16002 (kVelkEventNetworkCreateSessionFailed,
  /// velk_event::CreateSessionFailed), result 15004, at most 60 s after the
  /// last datagram from it (30 s of silence and as long again). Results: as
  /// SendData, with 15010 for more than 1048576 bytes, and 1 also while the
  /// pair's sends that wait for the peer's acknowledgement fill the path's 8
  /// MiB bound, while those of all sessions together hold 64 MiB, or while 256
  /// other sessions hold sends that wait and this one holds none.
  virtual VelkResult SendReliableData(const VelkID& local_peer,
                                      const VelkID& remote_peer,
                                      const void* data_buf, uint32_t data_len,
                                      uint32_t message_type = 0) = 0;
  /// The local id, the length and the type of the next package; `local_peer`
  /// and `data_len` must not be null, `message_type` may be. A game reads a
  /// bounded number a frame: a flooding peer keeps this true as fast as the
  /// game reads. At most VELK_NETWORK_MAX_QUEUED_PACKAGES (16384) packages
  /// and VELK_NETWORK_MAX_QUEUED_BYTES wait. False, with a
  /// local id of 0, when nothing waits (and for a null `local_peer` or
  /// `data_len`, or without the network module).
  virtual bool IsDataReady(VelkID* local_peer, uint32_t* data_len,
                           uint32_t* message_type = nullptr) = 0;
  /// Reads the oldest package of `message_type` for `local_peer` into
  /// `data_buf` (`data_len` bytes) and removes it; `remote_peer` receives the
  /// sender. First: IsDataReady named the package's length and type. Results:
  /// 0; 2001 without the network module; 2 for a null buffer or a null
  /// `remote_peer`; 15003 when no such package waits; 4 (kErrorBufferTooSmall)
  /// when the package is longer than the buffer: it stays, to be read again.
  virtual VelkResult ReadData(const VelkID& local_peer, VelkID* remote_peer,
                              void* data_buf, uint32_t data_len,
                              uint32_t message_type = 0) = 0;
  /// Packages of `message_type` to `local_peer` are dropped on arrival, on
  /// every path, until unblocked. Results: 0; 8 offline; 15001 without the
  /// network module; 2 for an id or a type of 0.
  virtual VelkResult BlockMessageType(const VelkID& local_peer,
                                      uint32_t message_type) = 0;
  /// Hears packages of `message_type` to `local_peer` again. Results: 0; 8
  /// offline; 15001 without the network module; 2 for an id or a type of 0.
  virtual VelkResult UnblockMessageType(const VelkID& local_peer,
                                        uint32_t message_type) = 0;
  /// Closes the session of `local_peer` with `remote_peer` (one the game
  /// accepted, sent on, or received from) and drops the peer's unread
  /// packages; the peer hears it as event 16002. First: the session (a send,
  /// an accept or a package). Results: 0; 8 offline; 15001 without the
  /// network module; 2 for an id of 0 and when there is no such session
  /// (never opened, closed already, or ended by a 16002).
  virtual VelkResult CloseSession(const VelkID& local_peer,
                                  const VelkID& remote_peer) = 0;
  /// Appends the addresses the platform knows for `domain` to `ip_list`.
  /// Results: 0; 8 offline; 2 for an empty domain or a null list; 1 when none
  /// are known.
  virtual VelkResult ResolveHostname(const VelkString& domain,
                                     VelkArray<VelkString>* ip_list) = 0;
  /// Not reported: leaves `session_state` as it was. Results: always
  /// kFailure (1).
  virtual VelkResult GetSessionState(
      const VelkID& remote_peer, VelkNetworkSessionState* session_state) = 0;
  virtual ~IVelkNetwork() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_NETWORK_H_
