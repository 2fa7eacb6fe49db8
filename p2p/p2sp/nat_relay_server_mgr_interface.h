// The relay-server connection as the operation items, the client-message
// dispatch and the relay mediator see it: the seam behind which the relay
// server link, its session manager and its id manager stand. Everything here
// runs on the relay worker thread.
#ifndef VELK_P2P_P2SP_NAT_RELAY_SERVER_MGR_INTERFACE_H_
#define VELK_P2P_P2SP_NAT_RELAY_SERVER_MGR_INTERFACE_H_

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/p2sp/p2p_networking_callback.h"
#include "p2p/p2sp/relay_send_backlog.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/p2sp/velk_id_mgr.h"

namespace velk {
class RelayClientConnInfo;
class RelayClientDisconnInfo;
class RelayClientCommInfo;
}  // namespace velk

namespace velk::service {

struct RelayPkgHead;

// The longest pass of the relay worker. A relay component that works at
// every pass (it paces itself by the ticks) is due this soon; one that knows
// its next due time says so, and the worker waits until then.
inline constexpr uint64_t kRelayPassMs = 20;
// A component with nothing timed to do.
inline constexpr uint64_t kRelayNothingDue = UINT64_MAX;

// A package on its way to a relay session; the first word is the age the
// session manager counts from.
struct PendingPackage {
  uint64_t age_ms = 0;
  std::string data;
  bool reliable = false;
  uint32_t message_type = 0;
  uint8_t message_flag = 0;
};

// One relay session (local id, peer id).
class ISessData {
 public:
  virtual ~ISessData() = default;
  // A package of `length` bytes arrived on the relay link.
  virtual void OnReceive(uint32_t length) = 0;
  // A relay-link heartbeat answer arrived: last answer now, none missed.
  virtual void OnP2sHeartbeatRsp() = 0;
};

class INatRelaySessMgr {
 public:
  virtual ~INatRelaySessMgr() = default;
  // True for an activated local id; otherwise `*pending` (when given) says
  // whether the id is a local id still waiting for activation.
  virtual bool IsLocalId(uint64_t id, bool* pending) = 0;
  // A relay-link payload for the session's transport.
  virtual void RecvInPackage(uint64_t local_id, uint64_t peer_id,
                             const uint8_t* payload, uint32_t length) = 0;
  // Queues the package on the session, opening it when needed. True when
  // it left at once and nothing of it is held: an unreliable package on a
  // connected session, handed to its transport (which keeps none).
  virtual bool RequestToSendPackage(uint64_t local_id, uint64_t peer_id,
                                    PendingPackage package) = 0;
  // The NAT type that connect requests and address reports carry.
  virtual void UpdateLocalNatType(uint32_t nat_type) = 0;
  // The session of the pair, null when there is none.
  virtual ISessData* FindSession(uint64_t local_id, uint64_t peer_id) = 0;

  // --- What the server link asks of its session manager ---------------

  // The local ids of the login; owned by the session manager.
  virtual VelkIdMgr* id_mgr() = 0;
  // Forwards a server's append (remove) confirmation to the id manager;
  // false when the id was not changing.
  virtual bool SetVelkIdActivated(uint64_t id) = 0;
  virtual bool SetVelkIdDeactivated(uint64_t id) = 0;
  // The traffic rates of every session since the last call, for the relay
  // heartbeat; false for a null `info`.
  virtual bool FillCommInfo(RelayClientCommInfo* info) = 0;
  // The relay clock's milliseconds from which the first rates count (a
  // login's success).
  virtual void SetCommInfoStart(uint64_t now_ms) = 0;
  // The link logged in on another relay server: sessions test the relay
  // path again.
  virtual void OnRelayLogin() = 0;
  // The link stops: every session ends (and a running NAT check is asked to
  // stop).
  virtual void Uninit() = 0;
  // The link logged in: the session manager's NAT check starts unless it ran
  // before (a manager without one does nothing).
  virtual void StartNatCheck() {}
  // The tick, in every link state but the login.
  virtual void OnUpdate(uint64_t elapsed_ms) = 0;
  // The ms of ticks until OnUpdate has timed work (0: at the next pass);
  // kRelayNothingDue when none. A manager that works at every pass answers
  // kRelayPassMs.
  virtual uint64_t MsUntilDue() const { return kRelayPassMs; }
  // A datagram whose sender (network order) is not the relay server: a
  // host-to-host package.
  virtual void DispatchP2PPackage(const uint8_t* data, uint32_t length,
                                  uint32_t ip, uint16_t port) = 0;
  // Adds what each session holds of the game's sends to `out` (a manager
  // that sends nothing adds nothing).
  virtual void CollectHeldSendBytes(HeldSendTable* /*out*/) {}
};

// What the relay-server connection reports to the relay mediator.
class RelaySvrOperationEvent {
 public:
  virtual ~RelaySvrOperationEvent() = default;
  virtual void RelaySvrOpFailed() = 0;
  virtual void RelaySvrOpComplete() = 0;
  // The next candidate server: false when none is left. Unless `peek`, the
  // candidate is used up. `out` may be null.
  virtual bool GetNextRelayServer(RelayNodeInfo* out, bool peek) = 0;
};

using OperationItemList = std::list<std::unique_ptr<NatOperationItem>>;

// Where the connection takes the items other threads queued (the relay
// manager).
class OperationItemSource {
 public:
  virtual ~OperationItemSource() = default;
  // Empties `items`, then hands over every queued item in posting order.
  virtual void TakeOperationItems(OperationItemList* items) = 0;
};

class INatRelayServerMgr {
 public:
  // States, as the log names them.
  static constexpr int kStateUninited = 0;  // "RELAYSVR_STATE_UNINITED"
  static constexpr int kStateLogin = 1;     // "RELAYSVR_STATE_LOGIN"
  static constexpr int kStateCommunicating = 2;
  static constexpr int kStateCompleted = 3;
  static constexpr int kStateFailed = 4;

  INatRelayServerMgr() = default;
  virtual ~INatRelayServerMgr() = default;
  INatRelayServerMgr(const INatRelayServerMgr&) = delete;
  INatRelayServerMgr& operator=(const INatRelayServerMgr&) = delete;

  // --- Driven by the mediator ------------------------------------------

  // Null detaches; results reach the notifier only while it is set.
  virtual void SetNotifier(RelaySvrOperationEvent* notifier) = 0;
  // The relay-path callbacks it reports packages, requests and exceptions to.
  virtual void SetCallbacks(std::set<IP2PNetworkingCallback*> callbacks) = 0;
  // Opens the sockets and logs in to `node`; `inner_ip` (network order) is
  // the LAN address. False when the sockets cannot be set up.
  virtual bool Start(const RelayNodeInfo& node, uint32_t inner_ip) = 0;
  // Logs out, resets the sessions, unregisters and closes the sockets.
  virtual void Stop() = 0;
  virtual int state() const = 0;
  // The tick, with the milliseconds since the last one.
  virtual void OnUpdate(uint64_t elapsed_ms) = 0;
  // The ms of ticks until OnUpdate has timed work (0: at the next pass): a
  // request or time-out of the login, the heartbeat, its time-out and
  // statistics, and its sessions'. A connection that works at every pass
  // answers kRelayPassMs. Operation items need no due time: a post wakes the
  // worker while logged in, and they are not handled before.
  virtual uint64_t MsUntilDue() const { return kRelayPassMs; }
  // True while the connection's traffic has been the game's unreliable
  // data alone for the last `span_ms`: nothing reliable sent, received or
  // waiting for its acknowledgement, no session connecting or probing a
  // direct link, no heartbeat answer awaited. The worker may then leave the
  // connection's data socket to the game's reads and its own passes. A
  // connection that cannot tell answers false.
  virtual bool UnreliableOnlyFor(uint64_t /*span_ms*/) { return false; }
  // Counts the traffic besides the game's unreliable data (reliable
  // packages and acknowledgements, handshakes, the server's answers): a
  // reader that saw it move knows the worker has timed work to look at.
  virtual uint64_t timed_events() const { return 0; }
  // The relay clock's time the datagram being handled arrived, for the
  // quality figures of its sessions; 0 when not known (now).
  virtual uint64_t received_at_ms() const { return 0; }
  // Worker's pass (or the pass lock held): while logged in, takes `*item`
  // and runs the handling pass with it after the queued items, as if it had
  // been queued; true when taken. False leaves `*item` to the queue (before
  // the login, or a connection that cannot take it at once). Taken,
  // `*alone` tells whether the pass ran it by itself, with no queued or
  // kept item before it.
  virtual bool RunItemNow(std::unique_ptr<NatOperationItem>* /*item*/,
                          bool* /*alone*/) {
    return false;
  }

  // --- Used by the operation items and the dispatch --------------------

  virtual VelkIdMgr* id_mgr() = 0;
  virtual INatRelaySessMgr* sess_mgr() = 0;
  // Sends the accepting connect response of the session (local, peer).
  virtual bool MakeConnectRsp(uint64_t local_id, uint64_t peer_id) = 0;
  // Closes the session with a disconnect notice to the peer.
  virtual void CloseClientSession(uint64_t local_id, uint64_t peer_id) = 0;
  // Answers a relay-link heartbeat of the session.
  virtual bool MakeP2sHeartbeatRsp(uint64_t local_id, uint64_t peer_id) = 0;
  virtual void OnConnectReq(uint64_t local_id, uint64_t peer_id,
                            const RelayClientConnInfo& info) = 0;
  virtual void OnConnectRsp(uint64_t local_id, uint64_t peer_id,
                            const RelayClientConnInfo& info) = 0;
  virtual void OnDisconn(uint64_t local_id, uint64_t peer_id,
                         const RelayClientDisconnInfo& info) = 0;
  // The id manager's requests: one append (remove) request listing every
  // id of the set. True when sent (an empty set sends nothing and is true).
  virtual bool MakeAppendUsersReq(const std::set<uint64_t>& ids) = 0;
  virtual bool MakeRemoveUsersReq(const std::set<uint64_t>& ids) = 0;
  // The id manager's outcomes, to every relay callback: result 0 confirmed
  // by the server, 1 the attempts ran out.
  virtual void NotifyVelkIdActivated(uint64_t id, uint32_t result) = 0;
  virtual void NotifyVelkIdDeactivated(uint64_t id, uint32_t result) = 0;
  // Delivers a game package to every relay callback unless (local id,
  // type, flag) is blocked: false when blocked.
  virtual bool SendDataToLocal(uint64_t peer_id, uint64_t local_id,
                               const uint8_t* data, uint32_t length,
                               uint32_t message_type, uint8_t message_flag) = 0;
  // A whole message of the session (local, peer), by its flag: game flags
  // (1, 101 to 254) go to SendDataToLocal, 3 is the peer's address report,
  // 4 a link change; anything else is dropped. Note the order: peer first.
  virtual bool RecvFromPeer(uint64_t peer_id, uint64_t local_id,
                            const uint8_t* data, uint32_t length,
                            uint32_t message_type, uint8_t message_flag) = 0;
  // The same for a message of the session's reliable stream, offered in
  // its order: false when a game flag's consumer cannot take it now
  // (IP2PNetworkingCallback::OnReliablePackageReceived), and the transport
  // offers it again later. Every other outcome counts as taken.
  virtual bool RecvReliableFromPeer(uint64_t peer_id, uint64_t local_id,
                                    const uint8_t* data, uint32_t length,
                                    uint32_t message_type,
                                    uint8_t message_flag) {
    RecvFromPeer(peer_id, local_id, data, length, message_type, message_flag);
    return true;
  }
  // One transport packet of the session on its current link; flag 3 always
  // through the relay server. False when there is no session or the link
  // is not ready.
  virtual bool SendToPeer(uint64_t local_id, uint64_t peer_id,
                          const uint8_t* data, uint32_t length,
                          uint8_t message_flag, bool rtrans_internal) = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_NAT_RELAY_SERVER_MGR_INTERFACE_H_
