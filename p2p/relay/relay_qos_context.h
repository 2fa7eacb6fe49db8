// The relay path's QoS context: one process-wide record that the relay
// components write what they learn into, and the four reports (cluster
// failure 3456, relay-server login 11576, logout 15205, player-to-player
// connection 2423) that copy it into QoS items for the telemetry facade.
#ifndef VELK_P2P_RELAY_RELAY_QOS_CONTEXT_H_
#define VELK_P2P_RELAY_RELAY_QOS_CONTEXT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "p2p/p2sp/relay_utils.h"

namespace velk {
class RelayClientAddr;
}  // namespace velk

namespace velk::service {

inline constexpr int32_t kQosRelayClusterFailureId = 3456;
inline constexpr int32_t kQosRelaySvrLoginId = 11576;
inline constexpr int32_t kQosRelaySvrLogoutId = 15205;
inline constexpr int32_t kQosP2spConnectionId = 2423;
// The peer-to-peer module's version as every report carries it.
inline constexpr char kRelayQosVersion[] = "1.0.5.2";

// A relay server and how it measured.
struct RelayServerQosEntry {
  uint32_t node_id = 0;
  uint32_t ip = 0;  // host order
  uint16_t port = 0;
  uint16_t delay_avg = 0;
  uint16_t delay_amp = 0;
  uint32_t lost = 0;  // percent; 103 when it could not be computed
  // "node-a.b.c.d-port-avg-amp-lost"
  std::string ToString() const;
};

// The client's address as a server saw it.
struct ClientAddrEntry {
  uint32_t ip = 0;  // host order
  uint32_t port = 0;
  uint32_t isp = 0;
  uint32_t province = 0;
  void CopyFrom(const RelayClientAddr& addr);
  // "a.b.c.d-port-isp-province"
  std::string ToString() const;
};

struct LinkQuality {
  uint16_t delay_avg = 0;
  uint16_t delay_amp = 0;
  int32_t loss = 0;
  // "avg-amp-loss"
  std::string ToString() const;
};

// What one link of a session carried.
struct LinkSummary {
  uint32_t counters[4] = {};
  LinkQuality quality;
  int32_t send_error = 0;
  int32_t recv_error = 0;
  LinkQuality second;
  // The four counters and the first quality joined by "-".
  std::string ToString() const;
};

// One player-to-player connection, from AddP2spConnection to its report.
struct P2spConnectionRecord {
  std::string guid;
  std::string login_guid;
  std::string session_key;
  int32_t err_code = 0;
  int32_t p2s_err_code = 0;
  int32_t connection_type = 0;  // 1 to 4, 0 when never connected
  int32_t local_nat_type = 99;
  int32_t peer_nat_type = 99;
  uint64_t local_id = 0;
  uint64_t peer_id = 0;
  uint64_t own_id = 0;
  uint64_t master_id = 0;
  RelayServerQosEntry relay_heartbeat;
  uint32_t p2p_result = 0;  // 0 not tried, 1 punched, 2 failed, 3 unsupported
  uint32_t peer_node_id = 0;
  uint32_t local_ip = 0;
  uint32_t local_port = 0;
  uint32_t outer_ip = 0;
  uint32_t outer_port = 0;
  uint32_t peer_inner_ip = 0;
  uint32_t peer_inner_port = 0;
  uint32_t peer_outer_ip = 0;
  uint32_t peer_outer_port = 0;
  uint32_t which_peer_addr = 0;
  uint64_t relay_link_time = 0;
  uint64_t p2p_link_time = 0;
  uint32_t link_switch_count = 0;
  uint32_t time_since_last_recv = 0;
  ClientAddrEntry relay_client_addr;
  LinkQuality session_quality;
  LinkQuality relay_heartbeat_quality;
  LinkSummary p2p_summary;
  LinkSummary relay_summary;
};

// The final figures of a session, handed over just before its report.
struct P2spFinalStats {
  uint64_t relay_link_time = 0;
  uint64_t p2p_link_time = 0;
  uint32_t link_switch_count = 0;
  LinkQuality session_quality;
  LinkQuality relay_heartbeat_quality;
  uint32_t time_since_last_recv = 0;
  uint32_t peer_node_id = 0;
  LinkSummary relay_summary;
  LinkSummary p2p_summary;
};

// Relay worker thread only: no lock. The fields are written directly by the
// components that learn them; the reports never fail towards their callers
// (the telemetry facade decides what becomes of a record).
class RelayQosContext {
 public:
  // The process's context, made on first use and kept to the end.
  static RelayQosContext& Instance();

  // A context of its own (tests); `now_ms` is the relay clock, `run_stat`
  // the run-mode switch's statistics text of a pair.
  explicit RelayQosContext(
      RelayClock now_ms = NowMs,
      std::function<std::string(uint64_t, uint64_t)> run_stat = nullptr);
  RelayQosContext(const RelayQosContext&) = delete;
  RelayQosContext& operator=(const RelayQosContext&) = delete;

  // The run-mode switch's statistics text of a pair for the process's
  // context, handed over where the library wires the relay engine, before
  // its worker runs. It makes no context.
  static void SetProcessRunStat(
      std::function<std::string(uint64_t, uint64_t)> run_stat);

  // Copies a non-empty text, cut to 36 characters.
  void StoreLoginGuid(const std::string& text);

  // One failed cluster attempt (3456); `ip` in host order.
  void QosRelayClusterFailure(uint32_t ip, uint16_t port, int32_t err,
                              int32_t cluster_err, int32_t try_count);
  // One relay-server login, good or failed (11576); counts the logins.
  void QosRelaySvrLogin(int32_t err_code, int32_t relay_svr_err_code,
                        uint32_t relogin_flag, uint32_t retry_flag);
  // A logout from the relay server (15205).
  void QosRelaySvrLogout(int32_t err_code);

  // A session became connected; a second call for a live pair keeps the
  // first record.
  void AddP2spConnection(uint64_t local_id, uint64_t peer_id,
                         uint64_t master_id, const std::string& session_key);
  // The three updates change nothing without a record of the pair.
  void SetP2PResult(uint64_t local_id, uint64_t peer_id, uint32_t result,
                    uint32_t which_peer_addr);
  void SetPeerAddrs(uint64_t local_id, uint64_t peer_id, uint32_t inner_ip,
                    uint32_t inner_port, uint32_t outer_ip,
                    uint32_t outer_port);
  void SetFinalStats(uint64_t local_id, uint64_t peer_id,
                     const P2spFinalStats& stats);
  // Reports the pair's connection (2423) and forgets its record; a pair
  // without a record still yields a report with empty identity.
  void QosP2spConnection(uint64_t local_id, uint64_t peer_id, int32_t err_code,
                         int32_t p2s_err_code);

  const std::string& guid() const { return guid_; }
  const std::string& login_guid() const { return login_guid_; }
  uint32_t login_count() const { return login_count_; }
  size_t peer_master_id_count() const { return peer_master_ids_.size(); }
  // Per connection type 1 to 4 (index 0 to 3).
  const std::array<uint32_t, 4>& connections() const { return connections_; }
  const std::array<uint32_t, 4>& current_connections() const {
    return current_connections_;
  }
  const std::array<uint32_t, 4>& max_connections() const {
    return max_connections_;
  }
  bool HasConnection(uint64_t local_id, uint64_t peer_id) const {
    return records_.count({local_id, peer_id}) != 0;
  }
  // The pair's record as its report would start from; null without one.
  const P2spConnectionRecord* Record(uint64_t local_id,
                                     uint64_t peer_id) const {
    auto it = records_.find({local_id, peer_id});
    return it == records_.end() ? nullptr : &it->second;
  }

  // --- Written by the components --------------------------------------------
  uint64_t user_id = 0;
  uint32_t isp_detected = 0;
  uint32_t ping_svr_return_count = 0;
  uint32_t client_area_type = 0;
  uint32_t client_flag = 0;
  uint32_t local_ip = 0;  // host order
  uint32_t local_port = 0;
  uint32_t outer_ip = 0;
  uint32_t outer_port = 0;
  int32_t local_nat_type = 99;
  int32_t peer_nat_type = 99;
  RelayNodeInfo current_relay_server = [] {
    RelayNodeInfo node;
    node.ip = 0xFFFFFFFF;
    return node;
  }();
  RelayServerQosEntry relay_heartbeat;
  ClientAddrEntry cluster_client_addr;
  ClientAddrEntry relay_client_addr;
  std::array<RelayServerQosEntry, 3> relay_svr_top3;

 private:
  using Pair = std::pair<uint64_t, uint64_t>;
  P2spConnectionRecord* Find(uint64_t local_id, uint64_t peer_id);
  int32_t ConnectionType(uint64_t local_id, uint64_t peer_id,
                         uint64_t master_id) const;

  RelayClock now_ms_;
  std::function<std::string(uint64_t, uint64_t)> run_stat_;
  std::string guid_;
  std::string login_guid_;
  uint64_t load_time_ = 0;
  uint32_t login_count_ = 0;
  std::array<uint32_t, 4> connections_ = {};
  std::array<uint32_t, 4> current_connections_ = {};
  std::array<uint32_t, 4> max_connections_ = {};
  std::set<uint64_t> peer_master_ids_;
  std::map<Pair, P2spConnectionRecord> records_;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_QOS_CONTEXT_H_
