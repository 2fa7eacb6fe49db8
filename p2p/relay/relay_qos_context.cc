/*
 * Collects what is known about the relay path and sends it as four kinds of telemetry report: a
 * failed cluster request, a login, a logout and a finished connection. Each report is a list of
 * integers and a list of strings whose meaning depends on position, with labelled log text built
 * alongside when error logging is on. A connection's record is opened by AddP2spConnection, filled
 * in by the setters under its (local, peer) pair, and sent and erased by QosP2spConnection.
 * Counters kept along the way feed the logout report. No method here takes a lock.
 */
#include "p2p/relay/relay_qos_context.h"

#include <string>
#include <utility>
#include <vector>

#include "relay_service_comm.pb.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/qos_item.h"

namespace velk::service {
namespace {

// Length of a UUID in its usual text form, 32 hex digits and 4 hyphens; longer login guids and
// session keys are cut to it.
constexpr size_t kGuidTextLength = 36;

std::string AddrPort(uint32_t host_ip, uint32_t port) {
  return HostIpToText(host_ip) + "-" + std::to_string(port);
}

// Joins the parts in argument order: "-" with "a", "b" and "c" gives "a-b-c". An empty part keeps
// its separator, so the fields after it stay in their places when the string is split.
template <typename... Parts>
std::string Join(const char* separator, const Parts&... parts) {
  std::string out;
  // A flag is used rather than a test for empty output, because an empty first part must still be
  // followed by a separator.
  bool first = true;
  ((out += first ? "" : separator, out += parts, first = false), ...);
  return out;
}

// The unsigned and signed forms are not interchangeable: -1 passed through N would print as
// 18446744073709551615, through S as -1.
std::string N(uint64_t value) { return std::to_string(value); }
std::string S(int64_t value) { return std::to_string(value); }

// One report: the QoS item and, only while the logger would write it, its
// labelled text.
class Report {
 public:
  // The logger is asked once, here, so a level change halfway through cannot leave a report with
  // partial text. A missing logger only turns the text off.
  explicit Report(int32_t qos_id) {
    item_.qos_id = qos_id;
    g3log::logger* logger = g3log::logger::Instance();
    with_text_ = logger != nullptr && logger->IsEnabled(kLogError);
  }
  // The order of calls fixes each value's index in the item, so inserting a call shifts every
  // later one. The item keeps 32 bits while the text shows the full value: 3000000000 is stored as
  // -1294967296. A null label keeps the value out of the text only.
  void Int(const char* label, int64_t value) {
    item_.int_values.push_back(static_cast<int32_t>(value));
    if (label != nullptr) Line(label, std::to_string(value));
  }
  // Affects the log text only; the item's positions do not move.
  void Separator(const char* text) {
    if (with_text_) text_ += std::string("\n") + text;
  }
  // The text line is written first because the value is moved into the item afterwards.
  void Str(const char* label, std::string value) {
    Line(label, value);
    item_.str_values.push_back(std::move(value));
  }
  // Logs it as "<name>. <text>" and hands the item to the telemetry facade.
  void Send(const char* name) {
    // Passed through "%s" so that a percent sign inside the text is not taken as a format. The
    // item is reported below whether or not anything was logged.
    if (with_text_) VELK_LOGF_ERROR("%s. %s", name, text_.c_str());
    item_.Report();
  }

 private:
  void Line(const char* label, const std::string& value) {
    if (with_text_) text_ += "\n" + std::string(label) + value;
  }
  QosItem item_;
  bool with_text_ = false;
  std::string text_;
};

}  // namespace

std::string RelayServerQosEntry::ToString() const {
  return Join("-", N(node_id), HostIpToText(ip), N(port), N(delay_avg),
              N(delay_amp), N(lost));
}

void ClientAddrEntry::CopyFrom(const RelayClientAddr& addr) {
  ip = addr.client_ip();
  port = addr.client_port();
  isp = addr.client_isp();
  province = addr.client_province();
}

std::string ClientAddrEntry::ToString() const {
  return Join("-", HostIpToText(ip), N(port), N(isp), N(province));
}

std::string LinkQuality::ToString() const {
  return Join("-", N(delay_avg), N(delay_amp), S(loss));
}

// The quality is itself joined with hyphens, so the result reads as seven values: four counters,
// then average, amplitude and loss.
std::string LinkSummary::ToString() const {
  return Join("-", N(counters[0]), N(counters[1]), N(counters[2]),
              N(counters[3]), quality.ToString());
}

namespace {

// Allocated once and not freed, so the callback can still be reached while static objects are
// being destroyed at exit.
std::function<std::string(uint64_t, uint64_t)>& ProcessRunStat() {
  static auto* run_stat = new std::function<std::string(uint64_t, uint64_t)>();
  return *run_stat;
}

}  // namespace

// May be called before or after the first Instance call, because the shared context looks the
// callback up each time it needs it. Contexts built directly with their own callback are not
// affected.
void RelayQosContext::SetProcessRunStat(
    std::function<std::string(uint64_t, uint64_t)> run_stat) {
  ProcessRunStat() = std::move(run_stat);
}

RelayQosContext& RelayQosContext::Instance() {
  static RelayQosContext* context =
      new RelayQosContext(NowMs, [](uint64_t local_id, uint64_t peer_id) {
        const auto& run_stat = ProcessRunStat();
        // An empty std::function would throw when called, so no callback yields an empty string.
        return run_stat ? run_stat(local_id, peer_id) : std::string();
      });
  return *context;
}

RelayQosContext::RelayQosContext(
    RelayClock now_ms, std::function<std::string(uint64_t, uint64_t)> run_stat)
    : now_ms_(std::move(now_ms)), run_stat_(std::move(run_stat)) {
  // From the kernel's generator: the game's rand() sequence stays its own.
  Guid guid;
  CreateUuid(&guid);
  guid_ = UuidToText(guid);
  // Uses the member, as the parameter has been moved from. This is the zero point for the time
  // reported at login and the start time reported at logout.
  load_time_ = now_ms_();
}

// An empty text leaves the previous login guid in place. Records opened earlier keep the guid they
// copied.
void RelayQosContext::StoreLoginGuid(const std::string& text) {
  if (!text.empty()) login_guid_ = text.substr(0, kGuidTextLength);
}

// Integers go out in the order written. Error 8, cluster result 4 and first try, with a context
// holding ISP 5, 3 ping answers, flag 6 and area type 1, send {8, 4, 1, 5, 3, 6, 1}.
void RelayQosContext::QosRelayClusterFailure(uint32_t ip, uint16_t port,
                                             int32_t err, int32_t cluster_err,
                                             int32_t try_count) {
  Report r(kQosRelayClusterFailureId);
  r.Int("    err_code               = ", err);
  r.Int("    relay_cluster_err_code = ", cluster_err);
  r.Int("    try_count              = ", try_count);
  r.Int("    isp_detected           = ", isp_detected);
  r.Int("    ping_svr_return_count  = ", ping_svr_return_count);
  r.Int("    client_flag            = ", client_flag);
  r.Int("    client_area_type       = ", client_area_type);
  r.Separator("    ----------string---------");
  r.Str("    GetGuidStr             = ", Join(";", guid_, kRelayQosVersion));
  r.Str("    ip_port.ToString()     = ", AddrPort(ip, port));
  r.Str("    GetClientInfo()        = ", cluster_client_addr.ToString());
  r.Send("QosRelayClusterFailure");
}

void RelayQosContext::QosRelaySvrLogin(int32_t err_code,
                                       int32_t relay_svr_err_code,
                                       uint32_t relogin_flag,
                                       uint32_t retry_flag) {
  // Raised before the report, so the first login sends 1. Failed logins count as well, and the
  // logout report sends the same total.
  ++login_count_;
  Report r(kQosRelaySvrLoginId);
  r.Int("    err_code              = ", err_code);
  r.Int("    relay_svr_err_code    = ", relay_svr_err_code);
  r.Int("    try_count             = ", login_count_);
  r.Int("    isp_detected          = ", isp_detected);
  r.Int("    ping_svr_return_count = ", ping_svr_return_count);
  r.Int("    time_taken_since_load = ",
        static_cast<uint32_t>(now_ms_() - load_time_));
  r.Int("    relogin_flag          = ", relogin_flag);
  r.Int("    retry_flag            = ", retry_flag);
  r.Separator("    ----------string--------");
  r.Str("    GetGuidStr()          = ",
        Join(";", guid_, login_guid_, kRelayQosVersion));
  // The current server with how it measured, 0-0-0 outside the top three.
  RelayServerQosEntry measured;
  // Matched by node id, and the first match wins. The measurement is kept apart from the server's
  // own description, so the two are brought together only for this string.
  for (const RelayServerQosEntry& top : relay_svr_top3) {
    if (top.node_id == current_relay_server.node_id) {
      measured = top;
      break;
    }
  }
  const RelayNodeInfo& s = current_relay_server;
  r.Str("    RelaySvrToString()    = ",
        Join("-", N(s.node_id), N(s.node_flag), HostIpToText(s.ip), N(s.port),
             N(s.ping_port), N(s.isp), N(measured.delay_avg),
             N(measured.delay_amp), N(measured.lost)));
  r.Str("    RelaySvrTop3()        = ",
        Join(";", relay_svr_top3[0].ToString(), relay_svr_top3[1].ToString(),
             relay_svr_top3[2].ToString()));
  // The client's address as the cluster reported it comes first, then the one from the relay side;
  // the two are kept separately.
  r.Str("    ClientInfoToString()  = ",
        Join(";", cluster_client_addr.ToString(), relay_client_addr.ToString(),
             N(client_flag), N(client_area_type)));
  r.Send("QosRelaySvrLogin");
}

// Reads the login count, master ids and connection counters without resetting them, so a later
// logout from the same context reports running totals.
void RelayQosContext::QosRelaySvrLogout(int32_t err_code) {
  Report r(kQosRelaySvrLogoutId);
  r.Int("    err_code                  = ", err_code);
  r.Int("    relogin_count             = ", login_count_);
  r.Int("    peer_master_id_count      = ",
        static_cast<int64_t>(peer_master_ids_.size()));
  r.Separator("    -----------string-----------");
  r.Str("    GetGuidStr()              = ",
        Join(";", guid_, login_guid_, kRelayQosVersion));
  r.Str("    GetTimeStr()              = ",
        Join("-", N(load_time_), N(now_ms_())));
  r.Str("    relay_svr_info.ToString() = ", relay_heartbeat.ToString());
  const auto& c = connections_;
  const auto& m = max_connections_;
  // Totals per type come first, then the highest number open at once. Two type 1 connections, the
  // second opened after the first was reported, give "2-0-0-0;1-0-0-0".
  r.Str("    GetConnTypeInfo()         = ",
        Join(";", Join("-", N(c[0]), N(c[1]), N(c[2]), N(c[3])),
             Join("-", N(m[0]), N(m[1]), N(m[2]), N(m[3]))));
  r.Send("QosRelaySvrLogout");
}

// With user_id 10 and master 20, the pair (10, 20) is type 1, (10, 30) is 2, (11, 20) is 3 and
// (11, 30) is 4. Types start at 1, so the counter arrays are indexed with type - 1.
int32_t RelayQosContext::ConnectionType(uint64_t local_id, uint64_t peer_id,
                                        uint64_t master_id) const {
  if (local_id == user_id) return peer_id == master_id ? 1 : 2;
  return peer_id == master_id ? 3 : 4;
}

// The pair is ordered: (a, b) and (b, a) are different connections. The pointer leads into
// records_ and must not be used once the entry is erased.
P2spConnectionRecord* RelayQosContext::Find(uint64_t local_id,
                                            uint64_t peer_id) {
  auto it = records_.find({local_id, peer_id});
  return it == records_.end() ? nullptr : &it->second;
}

void RelayQosContext::AddP2spConnection(uint64_t local_id, uint64_t peer_id,
                                        uint64_t master_id,
                                        const std::string& session_key) {
  // A repeated pair keeps its first record, session key and master, and is not counted again.
  if (Find(local_id, peer_id) != nullptr) return;
  P2spConnectionRecord record;
  // The guids are copied now, so the final report names the login under which the connection was
  // opened, even if another login follows.
  record.guid = guid_;
  record.login_guid = login_guid_;
  record.session_key = session_key.substr(0, kGuidTextLength);
  record.local_id = local_id;
  record.peer_id = peer_id;
  record.own_id = user_id;
  record.master_id = master_id;
  // Depends on user_id as it stands at this moment; setting user_id later does not reclassify the
  // connection or move its count.
  record.connection_type = ConnectionType(local_id, peer_id, master_id);
  // Must be worked out before the next line moves the record away.
  const size_t type = static_cast<size_t>(record.connection_type - 1);
  records_.emplace(Pair(local_id, peer_id), std::move(record));
  peer_master_ids_.insert(master_id);
  ++connections_[type];
  ++current_connections_[type];
  // Only opening a connection can raise the peak, so this is the one place that updates it.
  if (current_connections_[type] > max_connections_[type]) {
    max_connections_[type] = current_connections_[type];
  }
}

// Like the other setters, does nothing for a pair that was not added or has already been reported;
// a late call cannot create a record.
void RelayQosContext::SetP2PResult(uint64_t local_id, uint64_t peer_id,
                                   uint32_t result, uint32_t which_peer_addr) {
  if (P2spConnectionRecord* r = Find(local_id, peer_id)) {
    r->p2p_result = result;
    r->which_peer_addr = which_peer_addr;
  }
}

void RelayQosContext::SetPeerAddrs(uint64_t local_id, uint64_t peer_id,
                                   uint32_t inner_ip, uint32_t inner_port,
                                   uint32_t outer_ip, uint32_t outer_port) {
  if (P2spConnectionRecord* r = Find(local_id, peer_id)) {
    r->peer_inner_ip = inner_ip;
    r->peer_inner_port = inner_port;
    r->peer_outer_ip = outer_ip;
    r->peer_outer_port = outer_port;
  }
}

// Replaces the earlier figures as a whole instead of adding to them, so the caller passes complete
// totals. Call it before QosP2spConnection, which sends and removes the record.
void RelayQosContext::SetFinalStats(uint64_t local_id, uint64_t peer_id,
                                    const P2spFinalStats& stats) {
  P2spConnectionRecord* r = Find(local_id, peer_id);
  if (r == nullptr) return;
  r->relay_link_time = stats.relay_link_time;
  r->p2p_link_time = stats.p2p_link_time;
  r->link_switch_count = stats.link_switch_count;
  r->session_quality = stats.session_quality;
  r->relay_heartbeat_quality = stats.relay_heartbeat_quality;
  r->time_since_last_recv = stats.time_since_last_recv;
  r->peer_node_id = stats.peer_node_id;
  r->relay_summary = stats.relay_summary;
  r->p2p_summary = stats.p2p_summary;
}

void RelayQosContext::QosP2spConnection(uint64_t local_id, uint64_t peer_id,
                                        int32_t err_code,
                                        int32_t p2s_err_code) {
  const P2spConnectionRecord* existing = Find(local_id, peer_id);
  // Works on a copy, so a pair without a record can still be reported, using default record
  // values.
  P2spConnectionRecord c = existing ? *existing : P2spConnectionRecord();
  c.err_code = err_code;
  c.p2s_err_code = p2s_err_code;
  // These values belong to the context, not to one connection, and are taken as they stand at the
  // end, unlike the guids copied at the start.
  c.relay_heartbeat = relay_heartbeat;
  c.local_ip = local_ip;
  c.local_port = local_port;
  c.outer_ip = outer_ip;
  c.outer_port = outer_port;
  c.relay_client_addr = relay_client_addr;
  c.local_nat_type = local_nat_type;
  c.peer_nat_type = peer_nat_type;

  Report r(kQosP2spConnectionId);
  r.Int("    err_code                  = ", c.err_code);
  r.Int("    p2s_err_code              = ", c.p2s_err_code);
  // The four error counters take integer positions 2 to 5 of the item and do not appear in the log
  // text.
  r.Int(nullptr, c.relay_summary.recv_error);
  r.Int(nullptr, c.relay_summary.send_error);
  r.Int(nullptr, c.p2p_summary.recv_error);
  r.Int(nullptr, c.p2p_summary.send_error);
  r.Separator("    ----------string----------= ");
  r.Str("    GetBasicInfo()            = ",
        Join(";", c.guid, c.login_guid, c.session_key, kRelayQosVersion));
  r.Str("    GetP2spId()               = ",
        Join("-", S(c.connection_type), S(c.local_nat_type), S(c.peer_nat_type),
             N(c.local_id), N(c.peer_id), N(c.own_id), N(c.master_id),
             N(c.peer_node_id)));
  r.Str("    GetRelayServerInfo()      = ",
        Join(";", c.relay_heartbeat.ToString(), c.relay_client_addr.ToString(),
             N(c.time_since_last_recv), c.relay_heartbeat_quality.ToString(),
             c.relay_summary.second.ToString()));
  r.Str("    GetP2PInfo()              = ",
        Join(";", N(c.p2p_result), N(c.which_peer_addr),
             AddrPort(c.local_ip, c.local_port),
             AddrPort(c.outer_ip, c.outer_port),
             AddrPort(c.peer_inner_ip, c.peer_inner_port),
             AddrPort(c.peer_outer_ip, c.peer_outer_port),
             c.p2p_summary.second.ToString()));
  r.Str("    GetCommStatInfo()         = ",
        Join(";", c.session_quality.ToString(),
             Join("-", N(c.relay_link_time), N(c.p2p_link_time)),
             N(c.link_switch_count), c.relay_summary.ToString(),
             c.p2p_summary.ToString()));
  // The string is sent even when empty, which keeps the count at six. The callback runs while
  // existing still points into records_, so it must not report the same pair itself.
  r.Str("    GetRunStatic()            = ",
        run_stat_ ? run_stat_(local_id, peer_id) : std::string());
  r.Send("QosP2spConnection");

  // A report without a record must not lower the open count, as nothing was added for it.
  if (existing == nullptr) return;
  const size_t type = static_cast<size_t>(existing->connection_type - 1);
  // A type of 0 turns into a huge index after the subtraction and the cast, which the bounds test
  // rejects; the second test keeps the counter from going below zero.
  if (type < current_connections_.size() && current_connections_[type] > 0) {
    --current_connections_[type];
  }
  // Comes last because existing points at this entry. Afterwards the same pair can be added again
  // as a new connection.
  records_.erase({local_id, peer_id});
}

}  // namespace velk::service
