// The state of one relay session (local player, peer player): the identity
// both sides agree on in the handshake (keys, token, roles), the peer's
// addresses, the relay link (P2S) and the direct link (P2P) with the
// measurements that choose between them, the packages that wait for the
// connection, and the transport adapter all its packages pass through.
#ifndef VELK_P2P_RELAY_SESS_DATA_H_
#define VELK_P2P_RELAY_SESS_DATA_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/run_mode_callbacks.h"
#include "p2p/p2sp/velk_id_mgr.h"
#include "p2p/relay/nat_p2p_connection.h"
#include "p2p/relay/nat_p2p_connection_interface.h"
#include "p2p/relay/p2sp_rtrans_adapter.h"
#include "p2p/relay/relay_env.h"
#include "p2p/relay/velk_relay_delay_stats.h"
#include "p2p/relay/velk_relay_loss_stats.h"
#include "p2p/relay/velk_relay_sess_record.h"

namespace velk {
class RelayClientAddr;
class RelayClientMessage;
class RelayPeerInfo;
class RelayQosItem;
}  // namespace velk

namespace velk::service {

// The session manager's timers count the time its ticks hand out, which a
// tick gathers over several passes. A counter that starts between two ticks
// starts below zero (wrapping) by the part of the next tick's time that
// passed before it started (NatRelaySessMgr::TickCounterStart): these read
// such a counter, never below zero, so that it fires no earlier than its
// span after its start.
//
// `counter` given `elapsed_ms` more.
inline uint64_t TickCounterAt(uint64_t counter, uint64_t elapsed_ms) {
  const uint64_t sum = counter + elapsed_ms;
  return static_cast<int64_t>(sum) < 0 ? 0 : sum;
}
// Adds a tick's time to `*counter`.
inline void AddTickTime(uint64_t* counter, uint64_t elapsed_ms) {
  *counter = TickCounterAt(*counter, elapsed_ms);
}

class RelayQosContext;
class NatRelayServerMgr;
class SessData;
class NatRelaySessMgr;
class VelkConfig;

// Role, sub-state and connection state, as the log names them.
inline constexpr uint32_t VELK_ROLE_UNIDENTIFIED = 0;
inline constexpr uint32_t VELK_ROLE_MASTER = 1;
inline constexpr uint32_t VELK_ROLE_SLAVE = 2;
inline constexpr uint32_t SESS_SUBSTATE_INITED = 0;
inline constexpr uint32_t SESS_SUBSTATE_ACQUIRE_PERM = 1;
inline constexpr uint32_t SESS_SUBSTATE_APPROVED = 2;
inline constexpr uint32_t SESS_STATE_IDLE = 0;
inline constexpr uint32_t SESS_STATE_CONNECTING = 1;
inline constexpr uint32_t SESS_STATE_CONNECTED = 2;

const char* RoleName(uint32_t role);
const char* SubstateName(uint32_t sub_state);

// What the sessions of one login read and whom they make things with. Every
// member but `user_id`, `game_id`, `qos`, `make_p2p` and `forget_pair` must
// be set.
struct RelaySessionEnv : RelayEnv {
  // The relay path's transport connections (the process's, or a test's on
  // a stepped clock).
  rtrans::ConnectionMgr* connections = nullptr;
  // A new session token.
  std::function<uint32_t()> new_token;
  // A direct connection for the session (null: none can be made).
  std::function<std::unique_ptr<INatP2PConnection>(SessData*)> make_p2p;
  // The module's own player id (the master id of address reports).
  std::function<uint64_t()> own_player_id;
  // The run-mode switch drops its records of the pair (a session ended).
  std::function<void(uint64_t local_id, uint64_t peer_id)> forget_pair;
  // The local id manager's timing.
  std::function<VelkIdTiming()> id_timing;
  // How far the pairs' ended transport connections delivered their peers'
  // streams, for each pair's next one (null: none kept). It outlives the
  // session managers: a new login's sessions take the marks of the last.
  rtrans::DeliveredMarks* delivered_marks = nullptr;
};

// The relay clock, VelkConfig, the process's transport connections, tokens
// of platform/random.h, hole-punching direct connections on the session's
// server-link socket, the run-mode switch's `run_mode`.
RelaySessionEnv ProcessRelaySessionEnv(RelayQosContext* qos,
                                       const RunModeCallbacks& run_mode);

// A package waiting for its session to connect is PendingPackage
// (nat_relay_server_mgr_interface.h): its age, bytes, reliability, type and
// flag.

// Relay worker thread only; no lock. The manager, the server link and the
// direct connection read and write the fields (named as the log and the
// QoS report name them). A session owns its direct connection and adapter
// alone: it is neither copied nor moved once in the table.
class SessData final : public ISessData, public P2PConnectionSession {
 public:
  // Connecting, on the relay link, with new keys and a new token.
  // `server_link` and `mgr` may be null (then nothing is sent).
  SessData(const RelaySessionEnv* env, NatRelayServerMgr* server_link,
           uint64_t local_id, uint64_t peer_id, NatRelaySessMgr* mgr,
           uint32_t sub_state);
  // A session of `token` that is nowhere in the table: the answer to a
  // package for an unknown session.
  SessData(const RelaySessionEnv* env, uint64_t local_id, uint64_t peer_id,
           uint32_t token);
  ~SessData() override;
  SessData(const SessData&) = delete;
  SessData& operator=(const SessData&) = delete;

  // --- ISessData (the client-message dispatch) -------------------------
  void OnReceive(uint32_t length) override { OnReceive(length, true); }
  void OnP2sHeartbeatRsp() override { revive_count = 0; }

  void SetRole(uint32_t new_role);
  void SetSubstate(uint32_t new_sub_state);
  // P2S opens, the adapter is made, the QoS context learns the pair.
  void SetConnected();
  void OpenP2S();
  void CloseP2S();
  void SetHighFreqTest(bool on) override;
  bool CanSwitchLink() const;
  // True when a connect request belongs to this session: it names the
  // peer's key as the session's, or, from a slave asking again, this side's
  // key beside the peer's own.
  bool ValidateConnectReq(const RelayPeerInfo& info) const;
  // Takes a formal peer info and decides the role: the greater session key
  // is the master. False (nothing changed) for an informal info or a peer
  // key other than the one known.
  bool UpdatePeerInfo(const RelayPeerInfo& info, bool force_slave);
  // False when a forbid rule matches the own and the peer's outer address.
  bool SupportP2PConn(const RelayClientAddr& own) const;
  // Starts (or restarts) the direct connection once the peer's outer
  // address is known and the rules allow it.
  void MakeP2pConnection();
  void CloseP2PConnection();
  P2spRtransAdapter* CreateRtransAdapter(uint64_t local, uint64_t peer);
  void DestroyRtransAdapter();

  // The tick: clocks, calculators, the direct connection, then the link
  // choice (connected) or the ageing of the pending packages (connecting).
  void OnUpdate(uint64_t elapsed_ms);
  // The ms from now until OnUpdate has something to do (a statistics
  // cycle, the direct connection's timers, the link comparison, a waiting
  // package's retain time), `untimed_ms` having passed since the last one;
  // kRelayPassMs while it works at every pass, UINT64_MAX when nothing is
  // due.
  uint64_t MsUntilDue(uint64_t untimed_ms) const;
  void CompareAndSwitch(uint64_t elapsed_ms);
  // The master's decision between the links from their statuses and costs.
  void DecideLink(int p2s_status, const SessRecord::LinkQuality& p2s,
                  int p2p_status, const SessRecord::LinkQuality& p2p);
  bool IsNeedP2sHeartbeat();

  void OnSend(uint32_t size);
  void OnReceive(uint32_t size, bool via_p2s) override;
  uint16_t OnP2sDataPackage(const RelayClientMessage& message,
                            const RelayQosItem& item);
  void OnP2pQosData(uint32_t seq, uint8_t lost, uint16_t delay) override;
  // The next sequence number (when `seq`) and the download loss (when
  // `lost`) for an outgoing package.
  void NextSendSeqAndLost(uint32_t* seq, uint32_t* lost) override;
  // The session quality, the milliseconds since the last receipt and the
  // peer's node, for the end-of-session report.
  void GatherQosStats(uint16_t* delay_avg, uint16_t* delay_amp,
                      uint32_t* path_loss, uint64_t* since_recv,
                      uint32_t* node_id) const;
  void TakePendingPackages(std::vector<PendingPackage>* out);

  bool connected() const { return conn_state == SESS_STATE_CONNECTED; }
  bool connecting() const { return conn_state == SESS_STATE_CONNECTING; }
  SessHeartbeatView heartbeat_view() const {
    return SessHeartbeatView{role, in_high_freq_test};
  }
  INatP2PConnection* p2p() const { return p2p_connection_.get(); }
  P2spRtransAdapter* adapter() const { return rtrans_adapter_.get(); }
  // Null for a session made without a link.
  NatRelayServerMgr* server_link() const { return server_link_; }
  bool p2p_communicating() const {
    return p2p_connection_ != nullptr &&
           p2p_connection_->state() == INatP2PConnection::kStateCommunicating;
  }

  uint64_t local_id = 0;
  uint64_t peer_id = 0;
  uint64_t master_id = 0;
  uint8_t message_flag = 0;
  uint32_t peer_inner_ip = 0;    // network order, as the peer sent it
  uint16_t peer_inner_port = 0;  // network order
  std::unique_ptr<RelayClientAddr> peer_addr;  // host order
  uint32_t peer_node_id = 0;
  uint32_t conn_state = SESS_STATE_IDLE;
  uint32_t sub_state = SESS_SUBSTATE_INITED;
  uint32_t role = VELK_ROLE_UNIDENTIFIED;
  std::string peer_key;
  std::string own_key;
  std::string sess_key;
  bool in_high_freq_test = false;
  uint64_t connecting_ms = 0;
  uint32_t connect_req_count = 0;
  uint64_t since_compare_ms = 0;
  uint64_t high_freq_test_ms = 0;
  uint64_t on_link_ms = 0;
  uint64_t since_send_ms = 0;
  uint64_t since_recv_ms = 0;
  uint64_t last_recv_time = 0;  // relay clock
  bool p2s_in_use = false;
  uint32_t token = 0;
  uint32_t send_seq = 0;
  uint64_t session_clock_ms = 0;
  uint8_t upload_lost = kLossNoValue;
  LossStats loss_stats;
  DelayStats delay_stats;
  uint32_t switch_count = 0;
  uint64_t last_revive_hb_time = 0;
  int32_t revive_count = 0;
  SessRecord p2s_record;
  std::vector<PendingPackage> pending;
  // Set while the transport found the peer silent with reliable packages
  // waiting: the session is kept until they are acknowledged or it runs out.
  std::optional<rtrans::SilenceHold> silence_hold;

 private:
  const RelaySessionEnv* env_;
  NatRelayServerMgr* server_link_ = nullptr;
  NatRelaySessMgr* mgr_ = nullptr;
  std::unique_ptr<INatP2PConnection> p2p_connection_;
  std::unique_ptr<P2spRtransAdapter> rtrans_adapter_;

  friend class NatRelaySessMgr;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_SESS_DATA_H_
