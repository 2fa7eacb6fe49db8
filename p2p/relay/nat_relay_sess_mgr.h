// The relay sessions of one server link (one login to one relay server):
// it opens a session for the first package to a peer, queues packages until
// the session connects, pushes them into the session's transport, moves
// received data into it, switches sessions between the relay and the direct
// link, sends their heartbeats within a budget per tick, ends idle ones,
// reports every end as a QoS record and fills the relay heartbeat's traffic
// figures. It owns the login's local id manager.
#ifndef VELK_P2P_RELAY_NAT_RELAY_SESS_MGR_H_
#define VELK_P2P_RELAY_NAT_RELAY_SESS_MGR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/velk_id_mgr.h"
#include "p2p/relay/sess_data.h"
#include "p2p/relay/velk_net_checker.h"

namespace velk {
class RelayClientDisconnInfo;
class RelayClientP2P;
}  // namespace velk

namespace velk::service {

// End codes of a session's QoS record (err_code).
inline constexpr uint32_t kSessEndRevalidated = 1;  // request failed validation
inline constexpr uint32_t kSessEndDenied = 2;
inline constexpr uint32_t kSessEndClosedByGame = 3;
inline constexpr uint32_t kSessEndObsolete = 4;  // also route exception, lost
inline constexpr uint32_t kSessEndReplaced = 5;  // also disconnect without key
inline constexpr uint32_t kSessEndDisconnected = 6;
inline constexpr uint32_t kSessEndPeerQuit = 7;
inline constexpr uint32_t kSessEndShutdown = 8;

// Relay worker thread only; the table has no lock. Sessions are kept by
// value in (local id, peer id) order; only this manager adds or removes
// them, and every removal puts the heartbeat cursor back on the first.
class NatRelaySessMgr : public INatRelaySessMgr {
 public:
  using Key = std::pair<uint64_t, uint64_t>;
  using Table = std::map<Key, SessData>;

  // `server_link` may be null (tests of the table alone): then nothing is
  // sent. `net_checker` (may be null: no NAT check) is the detection a
  // login starts. Makes the id manager; the link calls its Init.
  NatRelaySessMgr(NatRelayServerMgr* server_link, RelaySessionEnv env,
                  std::unique_ptr<VelkNetChecker> net_checker = nullptr);
  // Drops the sessions without messages (the link calls Uninit first).
  ~NatRelaySessMgr() override;

  // --- The table ---------------------------------------------------------
  SessData* GetSessData(uint64_t local_id, uint64_t peer_id);
  // A new session of the pair in `sub_state` with `role`; a live session of
  // the pair is released first (its direct connection and adapter end).
  SessData* CreateSession(uint64_t local_id, uint64_t peer_id,
                          uint8_t message_flag, uint32_t sub_state,
                          uint32_t role);
  P2spRtransAdapter* GetRtransAdapter(uint64_t local_id, uint64_t peer_id);
  const Table& sessions() const { return sessions_; }

  // --- Sending and receiving --------------------------------------------
  // Connected: into the transport. Connecting: queued. Otherwise a master
  // session is made, asks the peer with a connect request and queues it.
  // A reliable package the connected session's transport has no room for
  // waits in the session's queue, in order, for the next tick. True for an
  // unreliable package of a connected session: it left (or was dropped),
  // nothing of it is held.
  bool RequestToSendPackage(uint64_t local_id, uint64_t peer_id,
                            PendingPackage package) override;
  // Into the session's transport; without an adapter only logged (true).
  // False when the transport refused a reliable package (its queue full).
  bool SendOutPackage(uint64_t local_id, uint64_t peer_id, const uint8_t* data,
                      uint32_t size, bool reliable, uint32_t message_type,
                      uint8_t message_flag);
  // A connected session's package: an unreliable one goes at once; a
  // reliable one behind those waiting, or into the transport, and waits
  // when the transport refuses it.
  void SendOrHold(SessData* session, PendingPackage package);
  // Sends a connected session's waiting packages in order, up to the first
  // the transport refuses, which waits with those behind it.
  void SendHeld(SessData* session);
  // Bytes for the session's transport (relay data, address and info
  // changes, direct data); logged when the session has no adapter.
  void RecvInPackage(uint64_t local_id, uint64_t peer_id, const uint8_t* data,
                     uint32_t size) override;
  // A host-to-host package: offered to the sessions' direct connections in
  // table order, the first that takes it wins.
  void DispatchP2PPackage(const uint8_t* data, uint32_t length, uint32_t ip,
                          uint16_t port) override;
  // Per session: its waiting packages at their send cost and its
  // transport's send queue.
  void CollectHeldSendBytes(HeldSendTable* out) override;
  // The handshake ended well: the session connects (relay link, adapter),
  // reports its address and sends its queue in order. Already connected:
  // only the address report again. False without a session.
  bool OnSessionConnected(uint64_t local_id, uint64_t peer_id);
  // The peer-address package (type 1, flag 3) of a connected session.
  void SendAddrChange(SessData* session);

  // --- Links and NAT types ----------------------------------------------
  bool SwitchLinkAsMaster(SessData* session, INatP2PConnection* connection,
                          uint32_t target);
  void SwitchLink(uint64_t local_id, uint64_t peer_id, uint32_t target);
  // Stores the type and sends one info change (type 0, flag 4) with it to
  // every connected session.
  void UpdateLocalNatType(uint32_t nat_type) override;
  void SetLocalNatType(uint32_t nat_type);
  void SetPeerNatType(uint32_t nat_type);

  // --- Ends -----------------------------------------------------------------
  // A peer's disconnect notice; false when it does not match a session.
  bool OnDisconn(uint64_t local_id, uint64_t peer_id,
                 const RelayClientDisconnInfo& info);
  // Reports the session (2423 with `err_code`, `p2s_err_code`), ends its
  // direct connection and adapter, erases it when `erase`, and lets the
  // run-mode switch forget the pair. False without a session.
  bool DestroySession(uint64_t local_id, uint64_t peer_id, uint32_t err_code,
                      uint32_t p2s_err_code, bool erase);
  // Every session with `peer_id`, whatever its local id (end code 7).
  bool DestroySessionByPeer(uint64_t peer_id, uint32_t p2s_err_code);

  // --- The link's calls ---------------------------------------------------
  bool IsLocalId(uint64_t id, bool* pending) override {
    return ids_.IsActivated(id, pending);
  }
  ISessData* FindSession(uint64_t local_id, uint64_t peer_id) override {
    return GetSessData(local_id, peer_id);
  }
  VelkIdMgr* id_mgr() override { return &ids_; }
  bool SetVelkIdActivated(uint64_t id) override {
    return ids_.SetActivated(id);
  }
  bool SetVelkIdDeactivated(uint64_t id) override {
    return ids_.SetDeactivated(id);
  }
  bool FillCommInfo(RelayClientCommInfo* info) override;
  void SetCommInfoStart(uint64_t now_ms) override {
    last_comm_info_time_ = now_ms;
  }
  // Connected sessions send revive heartbeats on the new login.
  void OnRelayLogin() override;
  // Asks the NAT check to stop, then one destroy disconnect per session, and
  // each ends (code 8). The check's thread is waited for when the manager
  // goes, so no NAT check holds back the disconnects or the link's logout
  // after them.
  void Uninit() override;
  // After each successful login: the NAT check starts unless it ran before
  // in this manager or "enable_nat_check" is off. Its result comes back to
  // UpdateLocalNatType as a set-local-NAT-type operation item.
  void StartNatCheck() override;
  // Every pass: the transport, the waiting packages of connected sessions
  // and the unreachable peers. Once kSessionTickMs gathered:
  // the id manager, the sessions' clocks and
  // statistics, the obsolete sessions and the heartbeat round, given all
  // the time since their last tick. A worker woken per datagram would
  // otherwise walk every session's timers per datagram.
  void OnUpdate(uint64_t elapsed_ms) override;
  // The first of: the id manager's next request and every session's timers
  // (statistics cycles, direct connection, link comparison, retain times,
  // connect requests, obsolete and heartbeat times), once kSessionTickMs
  // gathered, and kRelayPassMs while a high-frequency link test compares or
  // more masters than a heartbeat round's budget take turns; a silence
  // hold's end and the transport's timers, at any pass.
  uint64_t MsUntilDue() const override;
  static constexpr uint64_t kSessionTickMs = 5;
  // Where a session's counter of the tick's time starts when it starts now
  // (sess_data.h, TickCounterAt): the time gathered for the next tick so
  // far, the current pass's wait included, below zero.
  uint64_t TickCounterStart() const;

  // Traffic whose timing the worker keeps (a reliable package or
  // acknowledgement, a package for another consumer than the game's
  // reads), now.
  void NoteTimedTraffic();
  uint64_t timed_events() const { return timed_events_; }
  // True when no timed traffic came in the last `span_ms` and every session
  // is connected with nothing waiting (no queued package, nothing
  // unacknowledged, no silence hold) and no direct connection punching. An
  // awaited heartbeat answer keeps nothing out: its delay counts from its
  // arrival stamp, whenever it is read.
  bool UnreliableOnlyFor(uint64_t span_ms) const;

  uint32_t local_nat_type() const { return local_nat_type_; }
  uint32_t peer_nat_type() const { return peer_nat_type_; }
  // Null when the manager was made without one.
  VelkNetChecker* net_checker() { return net_checker_.get(); }
  const RelaySessionEnv& env() const { return env_; }
  NatRelayServerMgr* server_link() const { return server_link_; }

 private:
  // MsUntilDue's parts: the sessions' timers of a tick, and what every
  // pass looks at.
  uint64_t SessionsUntilDue() const;
  uint64_t PassUntilDue() const;
  void UpdateSess(uint64_t elapsed_ms);
  void CloseObsoleteSess(uint64_t elapsed_ms);
  // Sessions whose transport found the peer silent end here, outside the
  // transport's own calls.
  void CloseUnreachableSess();
  // Moves the session to `target` here (the master's request or the
  // slave's follow); false when it is there already or cannot go.
  bool SwitchLocally(SessData* session, INatP2PConnection* connection,
                     uint32_t target);
  void HeartbeatRound();
  void HeartbeatSession(Table::iterator position, uint32_t* turns);
  // Releases the session's direct connection and adapter, erases it.
  Table::iterator Erase(Table::iterator position);
  void SendInfoChange(SessData* session, const std::string& bytes);
  // Into a connecting session's queue, its age counted from now.
  void Queue(SessData* session, PendingPackage package);

  NatRelayServerMgr* server_link_;
  RelaySessionEnv env_;
  VelkIdMgr ids_;
  std::unique_ptr<VelkNetChecker> net_checker_;
  uint32_t local_nat_type_ = 99;
  uint32_t peer_nat_type_ = 99;
  uint64_t last_comm_info_time_ = 0;
  Table sessions_;
  Table::iterator hb_cursor_;
  // Time the sessions' timers have not been given yet.
  uint64_t untimed_ms_ = 0;
  // The relay clock's time of the last timed traffic.
  std::optional<uint64_t> timed_traffic_ms_;
  uint64_t timed_events_ = 0;
  // Every host-to-host package's message is read into this one, which keeps
  // its quality item from package to package.
  std::unique_ptr<RelayClientP2P> received_p2p_;
  // The relay clock at the last OnUpdate.
  uint64_t updated_at_ms_ = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_NAT_RELAY_SESS_MGR_H_
