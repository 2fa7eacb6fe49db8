// The client's link to one relay server over UDP: it logs the local player
// in, keeps the login alive with heartbeats that measure delay and loss,
// moves to the next ranked server when the heartbeats stop, registers the
// further local ids of the id manager, receives every datagram of its
// socket and runs the operation items other threads queued. The relay
// mediator creates it through the component factory.
#ifndef VELK_P2P_RELAY_NAT_RELAY_SERVER_MGR_H_
#define VELK_P2P_RELAY_NAT_RELAY_SERVER_MGR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/run_mode_callbacks.h"
#include "p2p/relay/relay_components.h"
#include "p2p/relay/relay_env.h"
#include "p2p/relay/relay_link_dispatch.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_worker.h"
#include "p2p/relay/velk_relay_delay_stats.h"
#include "p2p/relay/velk_relay_loss_stats.h"
#include "platform/net.h"

namespace velk {
class RelayClientAddr;
class RelayClientMessage;
class RelayDataPkg;
class RelayUserKey;
}  // namespace velk

namespace velk::service {

class RelayQosContext;
class NatRelayServerMgr;
class SessData;
class NatRelaySessMgr;
class VelkConfig;

// What the link reads and whom it tells besides its notifier. Every member
// but `qos` and `items` must be set.
// The relay clock gives the heartbeat times and the start of the traffic
// figures; the configuration is read at each use (the heartbeat interval
// once, when the link is made).
struct RelayServerLinkEnv : RelayEnv {
  // Where the queued operation items come from (null: the relay manager).
  OperationItemSource* items = nullptr;
  // Makes the link's session manager (which owns the id manager).
  std::function<std::unique_ptr<NatRelaySessMgr>(NatRelayServerMgr*)>
      make_sessions;
  // The server socket stamps each datagram's arrival, and the quality
  // figures count from it, not from the read (the relay clock must then be
  // the system's, as NowMs is).
  bool arrival_stamps = false;
};

// VelkConfig, the relay clock, the service layer's identity, `qos`, and the
// session manager of ProcessRelaySessionEnv (with `run_mode`) with its NAT
// check.
RelayServerLinkEnv ProcessRelayServerLinkEnv(RelayQosContext* qos,
                                             const RunModeCallbacks& run_mode);

// Relay worker thread only (select loop and tick); no lock of its own. The
// only shared structure is the relay manager's item queue, taken in one
// swap under the manager's lock.
class NatRelayServerMgr final : public INatRelayServerMgr,
                                public IVelkSocketEventHandler {
 public:
  static constexpr uint32_t kBufferSize = 10240;
  // Non-empty datagrams handled per readiness; the rest wait for the next.
  static constexpr int kMaxPackagesPerRead = 51;

  // Failure reasons (MarkFailure, the login report).
  static constexpr int32_t kFailSend = 1;
  static constexpr int32_t kFailHead = 3;
  static constexpr int32_t kFailParse = 4;
  static constexpr int32_t kFailRefused = 5;
  static constexpr int32_t kFailTimeout = 6;
  static constexpr int32_t kFailNoServer = 7;
  // Logout reasons.
  static constexpr int32_t kLogoutStopped = 1;
  static constexpr int32_t kLogoutHeartbeatLost = 2;
  // The message flags of the link's own messages beside the game data: the
  // peer's address report (always through the relay server) and a link
  // change.
  static constexpr uint8_t kAddrMessageFlag = 3;
  static constexpr uint8_t kInfoMessageFlag = 4;

  // Makes the session manager and registers the local id with its id
  // manager. Sends nothing. `worker` registers the sockets, wakes the
  // link and holds the item queue; it outlives the link.
  NatRelayServerMgr(RelayWorker* worker, RelayServerLinkEnv env);
  // Destroys the session manager and drops pending items unrun; sends
  // nothing (the mediator stops the link first).
  ~NatRelayServerMgr() override;

  // --- The mediator (INatRelayServerMgr) -----------------------------------

  void SetNotifier(RelaySvrOperationEvent* notifier) override;
  void SetCallbacks(std::set<IP2PNetworkingCallback*> callbacks) override;
  // Opens the server and notify sockets and sends the first login request
  // (10201) to `node`; `local_ip` is the LAN address (network order). False
  // when the sockets cannot be set up (state stays RELAYSVR_STATE_UNINITED)
  // or when the request cannot be sent (RELAYSVR_STATE_FAILED, reported
  // through RelaySvrOpFailed). On true the state is RELAYSVR_STATE_LOGIN and
  // both sockets are registered, the server socket as the data socket.
  bool Start(const RelayNodeInfo& node, uint32_t local_ip) override;
  // Logs out (reason 1), ends the sessions, unregisters and closes both
  // sockets; the state is kept. Nothing when the sockets are closed.
  void Stop() override;
  int state() const override { return state_; }
  // The link's clock: login repeats and time-out, the heartbeat, the
  // fail-over, the operation items and the session manager's tick.
  void OnUpdate(uint64_t elapsed_ms) override;
  uint64_t MsUntilDue() const override;
  // Logged in and the sessions' traffic unreliable only
  // (NatRelaySessMgr::UnreliableOnlyFor).
  bool UnreliableOnlyFor(uint64_t span_ms) override;
  uint64_t timed_events() const override;
  uint64_t received_at_ms() const override { return received_at_ms_; }
  bool RunItemNow(std::unique_ptr<NatOperationItem>* item,
                  bool* alone) override;

  // --- Operation items and dispatch ---------------------------------------

  VelkIdMgr* id_mgr() override;
  INatRelaySessMgr* sess_mgr() override;
  NatRelaySessMgr* sessions() { return sessions_.get(); }
  // Dispatches one client message a relay server forwarded, by its cmd
  // (DispatchClientMessage).
  void HandleClientMessage(uint64_t local_id, uint64_t peer_id,
                           const RelayClientMessage& message,
                           const uint8_t* payload, uint32_t payload_length);
  // Runs the queued and the pending operation items in order, for every
  // wake datagram and on the ticks outside the login; `call_from` names the
  // caller in the log.
  void HandleOperationItems(const char* call_from);
  size_t pending_item_count() const { return items_.pending_item_count(); }

  // --- Client messages and connections (nat_relay_server_mgr_sessions.cc) --

  // The accepting connect response of the session, after which it
  // connects. False without a session or its key, or when it cannot leave.
  bool MakeConnectRsp(uint64_t local_id, uint64_t peer_id) override;
  // The game closes the session: a destroy disconnect, then its end (code
  // 3).
  void CloseClientSession(uint64_t local_id, uint64_t peer_id) override;
  bool MakeP2sHeartbeatRsp(uint64_t local_id, uint64_t peer_id) override;
  // A peer asks for a session: made as a slave (the game is asked), or
  // matched with the semi-connection or the completed one of the pair.
  void OnConnectReq(uint64_t local_id, uint64_t peer_id,
                    const RelayClientConnInfo& info) override;
  // The peer's answer: refused ends the session (kind 4), accepted connects.
  void OnConnectRsp(uint64_t local_id, uint64_t peer_id,
                    const RelayClientConnInfo& info) override;
  void OnDisconn(uint64_t local_id, uint64_t peer_id,
                 const RelayClientDisconnInfo& info) override;
  bool SendDataToLocal(uint64_t peer_id, uint64_t local_id, const uint8_t* data,
                       uint32_t length, uint32_t message_type,
                       uint8_t message_flag) override;
  bool RecvFromPeer(uint64_t peer_id, uint64_t local_id, const uint8_t* data,
                    uint32_t length, uint32_t message_type,
                    uint8_t message_flag) override;
  bool RecvReliableFromPeer(uint64_t peer_id, uint64_t local_id,
                            const uint8_t* data, uint32_t length,
                            uint32_t message_type,
                            uint8_t message_flag) override;
  bool SendToPeer(uint64_t local_id, uint64_t peer_id, const uint8_t* data,
                  uint32_t length, uint8_t message_flag,
                  bool rtrans_internal) override;

  // A connect request of the session with `message_flag`; counted (and its
  // interval restarted) whether or not it leaves. False without a session.
  bool MakeConnectReq(uint64_t local_id, uint64_t peer_id,
                      uint8_t message_flag);
  // A disconnect notice (1 destroy, 2 halt) of the session; no answer
  // follows.
  bool MakeDisconn(SessData* session, uint32_t flag);
  // A relay-link heartbeat of the session.
  bool MakeP2sHeartbeatReq(SessData* session);
  bool OnP2sHeartbeatRsp(uint64_t local_id, uint64_t peer_id);
  // Packs the client message (its sequence fields set here) and `payload`
  // into one data package (10215) to the session's peer and sends it.
  bool MakeDataPkg(RelayClientMessage* message, const uint8_t* payload,
                   uint32_t length, SessData* session);
  // Tells a peer that addresses a session unknown here (a destroy
  // disconnect with its token and an empty key).
  void SendInvalidDataPackage(uint64_t local_id, uint64_t peer_id,
                              uint32_t token);
  // Fan-outs to every relay callback.
  void NotifyP2PRequest(uint64_t local_id, uint64_t peer_id,
                        uint8_t message_flag);
  void NotifyP2PException(uint64_t local_id, uint64_t peer_id, uint32_t kind);

  // --- The id manager -----------------------------------------------------

  // One request (10207) listing every id, only while logged in (false
  // otherwise); an empty set is true without a request.
  bool MakeAppendUsersReq(const std::set<uint64_t>& ids) override;
  // One request (10209) listing every id, in any state with the current
  // token; an empty set is true without a request.
  bool MakeRemoveUsersReq(const std::set<uint64_t>& ids) override;
  void NotifyVelkIdActivated(uint64_t id, uint32_t result) override;
  void NotifyVelkIdDeactivated(uint64_t id, uint32_t result) override;

  // --- The select loop (IVelkSocketEventHandler) -------------------------

  // Reads until the socket would block or 51 packages were handled. An
  // empty datagram from 127.0.0.1 runs the operation items; one from
  // elsewhere is logged only.
  void OnReadable(platform::SocketHandle socket) override;
  void OnWritable(platform::SocketHandle) override {}
  void OnExcpetion(platform::SocketHandle) override {}

  // Handles one datagram from `ip`:`port` (network order): from another
  // address it goes to the session manager as a host-to-host package; from
  // the server it is checked (a bad head while logging in fails the login,
  // reason 3) and dispatched by its command. Datagrams above the buffer are
  // dropped with a log line.
  void HandlePackageRecveied(const uint8_t* data, uint32_t length, uint32_t ip,
                             uint16_t port);

  // --- Read by tests ------------------------------------------------------
  const RelayNodeInfo& server() const { return server_; }
  const std::string& login_guid() const { return login_guid_; }
  uint16_t notify_port() const { return notify_port_; }
  uint16_t local_port() const { return local_port_; }
  const RelayClientAddr& client_addr() const { return *client_addr_; }
  uint32_t local_ip() const { return local_ip_; }
  platform::SocketHandle server_socket() const { return server_socket_; }
  platform::SocketHandle notify_socket() const { return notify_socket_; }
  const LossStats& heartbeat_loss() const { return loss_; }
  const DelayStats& heartbeat_delay() const { return delay_; }
  bool ever_logged_in() const { return ever_logged_in_; }
  bool relogin_pending() const { return relogin_pending_; }
  int last_send_error() const { return last_send_error_; }
  int last_recv_error() const { return last_recv_error_; }

  static const char* StateName(int state);

 private:
  bool InitSocket();
  bool MakeLoginReq();
  void OnLoginRsp();
  bool TryLoginAlt(const RelayNodeInfo& node);
  bool MakeLogoutReq(int32_t reason);
  bool MakeHeartbeatReq();
  void OnHeartbeatRsp();
  bool CheckOnlineStatus();
  void OnAppendUsersRsp();
  void OnRemoveUsersRsp();
  void HandleBufferedPackage(uint32_t ip, uint16_t port);
  // The server's data package (10215), quit notice (10217) and route
  // exception (10219), in the receive buffer.
  void OnDataPkg();
  bool CheckDataPackage(const RelayDataPkg& package,
                        const RelayClientMessage& message);
  void OnUserQuitNotify();
  void OnExceptionNotify();
  bool DispDataPkgToPeer(SessData* session, const uint8_t* data,
                         uint32_t length);
  bool DispInfoChangePkgToPeer(SessData* session, const uint8_t* data,
                               uint32_t length);
  // Client messages 6, 10 and 7 of the session with `data` as payload.
  bool MakeClientPkg(uint32_t cmd, SessData* session, const uint8_t* data,
                     uint32_t length);
  bool MakeAddrChangedReq(SessData* session, const uint8_t* data,
                          uint32_t length);
  void EnterState(int state);
  void MarkFailure(int32_t reason, int32_t err_code);
  bool DoSendRequest();
  // Sends `length` bytes of `data` to the server.
  bool SendToServer(const uint8_t* data, uint32_t length);
  // Packs `body` behind a head with `cmd` into the buffer and sends it.
  bool PackAndSend(uint16_t cmd, const google::protobuf::MessageLite& body,
                   const char* what);
  void FillUserKey(RelayUserKey* key) const;
  void SetServer(const RelayNodeInfo& node);
  void CloseSockets();
  const uint8_t* body() const { return buffer_ + kRelayPkgHeadLen; }
  // True (and logged) when the game's rules block the package for the id.
  static bool IsBlockedForLocal(uint64_t local_id, uint32_t message_type,
                                uint8_t message_flag);
  // Calls `call` with every relay callback, in the set's order.
  template <typename Call>
  void ForEachCallback(Call call) {
    for (IP2PNetworkingCallback* callback : callbacks_) {
      if (callback != nullptr) call(callback);
    }
  }

  RelayWorker* worker_;
  RelayServerLinkEnv env_;
  OperationItemPass items_;
  RelaySvrOperationEvent* notifier_ = nullptr;
  int state_ = kStateUninited;
  bool relogin_pending_ = false;
  bool ever_logged_in_ = false;
  uint64_t since_heartbeat_rsp_ms_ = 0;
  const uint32_t heartbeat_interval_ms_;
  uint64_t phase_ms_ = 0;
  uint32_t request_counter_ = 0;
  uint64_t since_request_ms_ = 0;
  std::string login_guid_;
  RelayNodeInfo server_;
  uint32_t server_ip_ = 0;    // network order
  uint16_t server_port_ = 0;  // network order
  platform::SocketHandle server_socket_ = platform::kInvalidSocket;
  int last_send_error_ = 0;
  int last_recv_error_ = 0;
  platform::SocketHandle notify_socket_ = platform::kInvalidSocket;
  uint16_t notify_port_ = 0;  // network order
  RelayPkgHead head_;
  uint8_t buffer_[kBufferSize] = {};
  // Data packages are built here: a received payload in `buffer_` may still
  // be read by the transport while it sends an answer.
  uint8_t send_buffer_[kBufferSize] = {};
  // A data package's client message, serialised here before it is packed
  // behind the body: the room stays from package to package.
  std::string client_message_bytes_;
  // The messages of every data package sent and received are built in
  // these, which keep their nested parts from package to package instead
  // of allocating them anew.
  std::unique_ptr<RelayDataPkg> send_body_;
  std::unique_ptr<RelayDataPkg> received_body_;
  std::unique_ptr<RelayClientMessage> received_message_;
  uint32_t length_ = 0;
  // The arrival of the datagram in the buffer on the relay clock (0: now).
  uint64_t received_at_ms_ = 0;
  uint32_t local_ip_ = 0;     // network order
  uint16_t local_port_ = 0;   // network order
  uint64_t login_token_ = 0;  // a credential: never logged
  std::unique_ptr<RelayClientAddr> client_addr_;
  std::set<IP2PNetworkingCallback*> callbacks_;
  std::unique_ptr<NatRelaySessMgr> sessions_;
  LossStats loss_;
  DelayStats delay_;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_NAT_RELAY_SERVER_MGR_H_
