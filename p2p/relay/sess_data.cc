/*
 * Carries one relay session from its handshake through the choice between relay and direct link to
 * its end. The constructor makes a key and token; UpdatePeerInfo settles role, key and token with
 * the peer, and SetConnected then opens the relay link and builds the transport adapter with that
 * token. OnUpdate drives everything timed: it advances the session clock, feeds the statistics,
 * and then either ages waiting packages or lets the master compare the links through
 * CompareAndSwitch and DecideLink. MsUntilDue predicts the same timers without changing them, so
 * the two must be kept in step. Loss and delay are measured per session, across both links, while
 * each link has its own record for the comparison.
 */
#include "p2p/relay/sess_data.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "p2p/p2sp/relay_utils.h"
#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/nat_relay_server_mgr.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "platform/random.h"
#include "relay_client_comm.pb.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// The log formats use %llu, while uint64_t is plain unsigned long on some 64-bit platforms; the
// cast makes the argument type match everywhere.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// Tokens are logged with %d, so one above 0x7FFFFFFF shows as negative: 0xFFFFFFFF prints as -1.
int Tok(uint32_t token) { return static_cast<int>(token); }

// Compares two keys ignoring ASCII case; the empty key sorts first.
int CompareKeys(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // Compared as unsigned bytes, so the order does not depend on whether char is signed on the
    // platform. Both ends must reach mirrored results, because the sign decides their roles in
    // UpdatePeerInfo.
    const unsigned char x = static_cast<unsigned char>(lower(a[i]));
    const unsigned char y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal beginnings the shorter key is the lesser: "ab" against "ABC" gives -1, "AB" against
  // "ab" gives 0.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

uint32_t RandomToken() {
  uint32_t token = 0;
  if (!platform::RandomBytes(&token, sizeof token, nullptr)) {
    // No kernel randomness: a token still differs between sessions.
    token = static_cast<uint32_t>(NowMs() * 2654435761u);
  }
  return token;
}

std::string NewKey() {
  Guid guid;
  CreateUuid(&guid);
  return UuidToText(guid);
}

}  // namespace

// A value outside the known roles is named as unidentified, so the result can be passed to a %s
// format for any input.
const char* RoleName(uint32_t role) {
  switch (role) {
    case VELK_ROLE_MASTER:
      return "VELK_ROLE_MASTER";
    case VELK_ROLE_SLAVE:
      return "VELK_ROLE_SLAVE";
    default:
      return "VELK_ROLE_UNIDENTIFIED";
  }
}

// Unknown values also come out as SESS_SUBSTATE_INITED, so that name in a log does not prove the
// stored value is 0.
const char* SubstateName(uint32_t sub_state) {
  switch (sub_state) {
    case SESS_SUBSTATE_ACQUIRE_PERM:
      return "SESS_SUBSTATE_ACQUIRE_PERM";
    case SESS_SUBSTATE_APPROVED:
      return "SESS_SUBSTATE_APPROVED";
    default:
      return "SESS_SUBSTATE_INITED";
  }
}

RelaySessionEnv ProcessRelaySessionEnv(RelayQosContext* qos,
                                       const RunModeCallbacks& run_mode) {
  RelaySessionEnv env;
  // Assigns only the RelayEnv part of the object; the members that RelaySessionEnv adds are filled
  // in one by one below.
  static_cast<RelayEnv&>(env) = RelayEnv::Process(qos);
  env.connections = &rtrans::ConnectionMgr::Instance();
  env.new_token = RandomToken;
  env.make_p2p = [](SessData* session) -> std::unique_ptr<INatP2PConnection> {
    NatRelayServerMgr* link = session->server_link();
    // A session made without a server link has no socket to share. The null result reaches
    // MakeP2pConnection, which logs it and gives up.
    if (link == nullptr) return nullptr;
    // The server-link socket, so the peer punches towards the address the
    // relay server saw for this host.
    return std::make_unique<NatP2PConnection>(link->server_socket(), link,
                                              session);
  };
  env.own_player_id = GetNatVelkId;
  // The two callbacks are captured by value, so the environment does not depend on `run_mode`
  // outliving this call. Either may be empty, hence the tests before calling.
  env.forget_pair = [delete_session = run_mode.delete_relay_session,
                     delete_stat = run_mode.delete_relay_stat](
                        uint64_t local_id, uint64_t peer_id) {
    if (delete_session) delete_session(local_id, peer_id);
    if (delete_stat) delete_stat(local_id, peer_id);
  };
  // The configuration is read at each call rather than copied here, so a later change of the
  // interval or count is seen.
  env.id_timing = [] {
    const VelkConfig& config = VelkConfig::Instance();
    return VelkIdTiming{config.velk_id_activate_interval,
                        config.velk_id_activate_count};
  };
  // The relay worker's, as the process's connections are, and like them
  // never destroyed: the worker may go on while the process exits. Bounded
  // as the sessions that hold sends are, four times over.
  static auto* const marks = new rtrans::DeliveredMarks(1024);
  env.delivered_marks = marks;
  return env;
}

// The record's clock is taken from the parameter `env`, not from `env_`: members are initialised
// in the order of their declaration, and `env_` is declared after `p2s_record`, so it has no value
// yet at that point.
SessData::SessData(const RelaySessionEnv* env, NatRelayServerMgr* server_link,
                   uint64_t local, uint64_t peer, NatRelaySessMgr* mgr,
                   uint32_t initial_sub_state)
    : local_id(local),
      peer_id(peer),
      peer_addr(std::make_unique<RelayClientAddr>()),
      conn_state(SESS_STATE_CONNECTING),
      sub_state(initial_sub_state),
      p2s_record(SessRecord::kLinkP2S, SessRecordEnv{env->now_ms, nullptr}),
      env_(env),
      server_link_(server_link),
      mgr_(mgr) {
  const VelkConfig& config = *env_->config;
  loss_stats.Configure(config.qos_calc_unit, config.qos_cycle_num,
                       config.lost_calc_delay, config.qos_pkg_in_cycle_min);
  // Outside 1 to 300 cycles the delay statistics keep their default state, while the loss
  // statistics are configured with whatever count is given.
  if (config.qos_cycle_num >= 1 && config.qos_cycle_num <= 300) {
    delay_stats.Configure(config.qos_calc_unit, config.qos_cycle_num,
                          config.qos_pkg_in_cycle_min);
  }
  own_key = NewKey();
  // The session starts under this side's own key. If the peer's key wins in UpdatePeerInfo,
  // `sess_key` is replaced while `own_key` keeps the original.
  sess_key = own_key;
  token = env_->new_token();
  // The record holds its own copy of the token, so each place that changes `token` must set it
  // here too.
  p2s_record.set_token(token);
  VELK_LOGF_TRACE(
      "SessData::SessData, new Session. local_velk_id=%llu, "
      "peer_velk_id=%llu, sess_key=%s",
      U64(local_id), U64(peer_id), sess_key.c_str());
}

// Leaves the state idle, with no link, no manager and no keys. OnUpdate therefore neither compares
// links nor ages packages for it. The address object is still created, because other methods
// dereference `peer_addr` without a test.
SessData::SessData(const RelaySessionEnv* env, uint64_t local, uint64_t peer,
                   uint32_t given_token)
    : local_id(local),
      peer_id(peer),
      peer_addr(std::make_unique<RelayClientAddr>()),
      p2s_record(SessRecord::kLinkP2S, SessRecordEnv{env->now_ms, nullptr}),
      env_(env) {
  token = given_token;
  p2s_record.set_token(token);
}

SessData::~SessData() {
  // The manager releases both before it erases a session; a session that
  // goes with its table (the manager's end) must not leave them behind.
  CloseP2PConnection();
  rtrans_adapter_.reset();
}

void SessData::SetRole(uint32_t new_role) {
  VELK_LOGF_ERROR("SessData::SetRole, role_old=%s, role_new=%s, token=%d",
                  RoleName(role), RoleName(new_role), Tok(token));
  role = new_role;
}

void SessData::SetSubstate(uint32_t new_sub_state) {
  VELK_LOGF_ERROR(
      "SessData::SetSubstate, sub_state_old=%s, sub_state_new=%s, token=%d",
      SubstateName(sub_state), SubstateName(new_sub_state), Tok(token));
  sub_state = new_sub_state;
}

// Call this once the handshake has settled the token: the adapter takes the token when it is
// built, and a later change in UpdatePeerInfo reaches only `token` and the relay record. On a
// second call the existing adapter is kept.
void SessData::SetConnected() {
  VELK_LOGF_ERROR("SessData::SetConnected, token=%d", Tok(token));
  conn_state = SESS_STATE_CONNECTED;
  OpenP2S();
  p2s_record.set_token(token);
  CreateRtransAdapter(local_id, peer_id);
  if (env_->qos != nullptr) {
    env_->qos->AddP2spConnection(local_id, peer_id, master_id, sess_key);
  }
}

void SessData::OpenP2S() {
  VELK_LOGF_ERROR("SessData::OpenP2S, token=%d", Tok(token));
  p2s_in_use = true;
  // Time on the current link starts again, which holds back the next switch: CanSwitchLink and the
  // end of a test in DecideLink both ask for a minimum here.
  on_link_ms = 0;
  p2s_record.OnBeginUse();
}

void SessData::CloseP2S() {
  p2s_in_use = false;
  VELK_LOGF_ERROR("SessData::CloseP2S, token=%d", Tok(token));
  // Reset on leaving as well, so that the time now counts for the link that follows the relay.
  on_link_ms = 0;
  p2s_record.OnEndUse();
}

// Only the master can change the flag, as only the master decides on links. Turning the test on
// restarts its timer, even if one was already running; turning it off leaves the timer's value,
// which is read only during a test.
void SessData::SetHighFreqTest(bool on) {
  if (role != VELK_ROLE_MASTER) {
    VELK_LOGF_ERROR("SessData::SetHighFreqTest, it's the slave side, token=%d",
                    Tok(token));
    return;
  }
  in_high_freq_test = on;
  if (on) high_freq_test_ms = 0;
  VELK_LOGF_ERROR("SessData::SetHighFreqTest, high_freq_test=%s, token=%d",
                  Bool(on), Tok(token));
}

// The required stay on the current link depends on the mode: the test's own duration while a test
// runs, otherwise the normal switch interval. Reaching the limit exactly is enough.
bool SessData::CanSwitchLink() const {
  const VelkConfig& config = *env_->config;
  return on_link_ms >= (in_high_freq_test
                            ? config.p2sp_link_switch_high_freq_test_time
                            : config.p2sp_link_switch_interval);
}

bool SessData::ValidateConnectReq(const RelayPeerInfo& info) const {
  // An idle session has agreed on nothing that a request could contradict.
  if (conn_state == SESS_STATE_IDLE) return true;
  if (peer_key.empty()) {
    VELK_LOGF_TRACE(
        "SessData::ValidateConnectReq, no previous connect request guid.");
    return true;
  }
  if (CompareKeys(info.sess_key(), peer_key) == 0) return true;
  // The peer took this side's key and token for the session (it is the
  // slave) and asks again because this side's answer was lost: the same
  // session, to be answered, not replaced.
  if (CompareKeys(info.sess_key(), sess_key) == 0 &&
      CompareKeys(info.peer_key(), peer_key) == 0) {
    return true;
  }
  VELK_LOGF_TRACE(
      "SessData::ValidateConnectReq, connect sessoin key doesnot "
      "match.guid_prev=%s, guid_new=%s",
      peer_key.c_str(), info.sess_key().c_str());
  return false;
}

bool SessData::UpdatePeerInfo(const RelayPeerInfo& info, bool force_slave) {
  // A session key or a token is the least an info must bring. Both checks come before any
  // assignment, so a refused info leaves the session as it was.
  if (info.sess_key().empty() && !info.has_token()) {
    VELK_LOGF_ERROR("SessData::UpdatePeerInfo, info is informal.");
    return false;
  }
  if (!peer_key.empty() && CompareKeys(peer_key, info.peer_key()) != 0) {
    VELK_LOGF_ERROR(
        "SessData::UpdatePeerInfo, info is informal. peer_key mismatched.");
    return false;
  }
  VELK_LOGF_TRACE(
      "NatRelaySessMgr::UpdatePeerInfo, role=%s, sub_state=%d, sess_key=%s, "
      "token_prev=%d, Peer_info=\n%s",
      RoleName(role), static_cast<int>(sub_state), sess_key.c_str(), Tok(token),
      info.DebugString().c_str());
  // The master id is overwritten each time, while the fields below change only when present, so a
  // partial info keeps what an earlier one brought.
  master_id = info.master_id();
  if (info.has_peer_key()) peer_key = info.peer_key();
  if (info.has_client_addr()) peer_addr->CopyFrom(info.client_addr());
  if (info.has_inner_ip()) peer_inner_ip = info.inner_ip();
  if (info.has_inner_port()) {
    peer_inner_port = static_cast<uint16_t>(info.inner_port());
  }
  if (info.has_node_id()) peer_node_id = info.node_id();
  if (info.has_nat_type() && mgr_ != nullptr) {
    mgr_->SetPeerNatType(info.nat_type());
  }
  if (env_->qos != nullptr) {
    env_->qos->SetPeerAddrs(local_id, peer_id, __builtin_bswap32(peer_inner_ip),
                            __builtin_bswap16(peer_inner_port),
                            peer_addr->client_ip(), peer_addr->client_port());
  }
  // Each side makes this comparison with the operands exchanged, so they take opposite roles
  // without another message. Own key "3a" against the peer's "b7" gives 1: this side becomes slave
  // and adopts key and token, while the peer gets -1 and keeps its own as master.
  const int order = CompareKeys(info.sess_key(), sess_key);
  // Forcing makes this side adopt the peer's key and token even when its own key is greater.
  // Without it, equal keys change nothing, so a slave that already adopted the key keeps its role
  // when the same info arrives again.
  if (force_slave || order > 0) {
    SetRole(VELK_ROLE_SLAVE);
    sess_key = info.sess_key();
    token = info.token();
    p2s_record.set_token(token);
  } else if (order < 0) {
    SetRole(VELK_ROLE_MASTER);
  }
  return true;
}

bool SessData::SupportP2PConn(const RelayClientAddr& own) const {
  if (env_->config->IsP2PForbidden(own, *peer_addr)) {
    VELK_LOGF_ERROR("SessData::SupportP2PConn, p2p is not supported, token=%d",
                    Tok(token));
    return false;
  }
  VELK_LOGF_ERROR("SessData::SupportP2PConn, p2p is supported, token=%d",
                  Tok(token));
  return true;
}

void SessData::MakeP2pConnection() {
  if (server_link_ == nullptr) return;
  P2PStartRecord record;
  record.local_id = local_id;
  record.peer_id = peer_id;
  record.token = token;
  record.role = role;
  // The outer address is held in host order and the inner one in network order; the swap gives the
  // start record one byte order for both.
  record.peer_outer_ip = __builtin_bswap32(peer_addr->client_ip());
  record.peer_outer_port =
      __builtin_bswap16(static_cast<uint16_t>(peer_addr->client_port()));
  record.peer_inner_ip = peer_inner_ip;
  record.peer_inner_port = peer_inner_port;
  // The peer's outer address is not known yet. Nothing has been created, so a later call can still
  // start the connection.
  if (record.peer_outer_ip == 0 || record.peer_outer_port == 0) return;
  if (!SupportP2PConn(server_link_->client_addr())) {
    VELK_LOGF_ERROR(
        "MakeP2pConnection, p2p is not supported! local_velk_id=%llu, "
        "peer_velk_id=%llu",
        U64(local_id), U64(peer_id));
    if (env_->qos != nullptr) env_->qos->SetP2PResult(local_id, peer_id, 3, 0);
    return;
  }
  // An existing connection is reused and started again with the new record; the factory runs only
  // when there is none, and may itself be unset.
  if (p2p_connection_ == nullptr && env_->make_p2p) {
    p2p_connection_ = env_->make_p2p(this);
  }
  if (p2p_connection_ == nullptr) {
    VELK_LOGF_ERROR(
        "MakeP2pConnection, failed to create NatP2PConnection object! "
        "local_velk_id=%llu, peer_velk_id=%llu",
        U64(local_id), U64(peer_id));
    return;
  }
  p2p_connection_->Start(record);
}

void SessData::CloseP2PConnection() {
  VELK_LOGF_TRACE(
      "SessData::CloseP2PConnection, local_velk_id=%llu, peer_velk_id=%llu, "
      "token=%d",
      U64(local_id), U64(peer_id), Tok(token));
  // Makes repeated calls harmless: the destructor calls this again after the manager may already
  // have closed the connection.
  if (p2p_connection_ == nullptr) return;
  p2p_connection_->Stop();
  p2p_connection_.reset();
}

P2spRtransAdapter* SessData::CreateRtransAdapter(uint64_t local,
                                                 uint64_t peer) {
  // A session has at most one adapter. The existing one is returned unchanged, even if `local`,
  // `peer` or the token differ now.
  if (rtrans_adapter_ != nullptr) {
    VELK_LOGF_ERROR(
        "CreateRtransAdapter, one instance exists. local_velk_id =%llu, "
        "peer_velk_id=%llu, token=%d",
        U64(local), U64(peer), Tok(token));
    return rtrans_adapter_.get();
  }
  rtrans_adapter_ = std::make_unique<P2spRtransAdapter>(
      server_link_, env_->connections, token);
  rtrans_adapter_->Start(local, peer,
                         env_->config->rtrans_internal_keep_alive_ms);
  // Gives the new connection the delivery position that DestroyRtransAdapter kept for the same
  // pair, so the pair key must be built in the same order in both places.
  if (env_->delivered_marks != nullptr) {
    env_->delivered_marks->HandTo({local, peer}, rtrans_adapter_->connection());
  }
  VELK_LOGF_ERROR(
      "CreateRtransAdapter, new instance for local_velk_id =%llu, "
      "peer_velk_id=%llu, token=%d",
      U64(local), U64(peer), Tok(token));
  return rtrans_adapter_.get();
}

void SessData::DestroyRtransAdapter() {
  if (rtrans_adapter_ == nullptr) return;
  // The position is read from the adapter's connection, so it must be kept before the adapter is
  // released.
  if (env_->delivered_marks != nullptr) {
    env_->delivered_marks->Keep({local_id, peer_id},
                                rtrans_adapter_->connection());
  }
  rtrans_adapter_.reset();
  VELK_LOGF_ERROR(
      "DestroyRtransAdapter, instance deleted for local_velk_id =%llu, "
      "peer_velk_id=%llu, token=%d",
      U64(local_id), U64(peer_id), Tok(token));
}

// The session clock moves first because both statistics are advanced to it. The direct connection
// is updated before the links are compared, so the comparison sees its state as of this tick.
void SessData::OnUpdate(uint64_t elapsed_ms) {
  session_clock_ms += elapsed_ms;
  p2s_record.AddIdleTime(elapsed_ms);
  p2s_record.UpdateQosCalc();
  loss_stats.Tick(session_clock_ms);
  delay_stats.Advance(session_clock_ms);
  if (p2p_connection_ != nullptr) p2p_connection_->OnUpdate(elapsed_ms);
  if (connected()) {
    CompareAndSwitch(elapsed_ms);
    return;
  }
  if (!connecting()) return;
  const VelkConfig& config = *env_->config;
  std::vector<PendingPackage> kept;
  kept.reserve(pending.size());
  for (PendingPackage& package : pending) {
    // The age may start below zero. A package queued 70 ms into a 100 ms tick starts at -70 and
    // reads 30 after that tick, its true waiting time.
    AddTickTime(&package.age_ms, elapsed_ms);
    const uint64_t limit = package.reliable
                               ? config.reliable_data_pkg_retain_time
                               : config.unreliable_data_pkg_retain_time;
    // A package is dropped as soon as its age reaches the limit. The survivors keep their order,
    // which is the order in which TakePendingPackages hands them on.
    if (package.age_ms < limit) kept.push_back(std::move(package));
  }
  pending = std::move(kept);
}

// Mirrors OnUpdate without changing anything. A timer added there must also be added here, or the
// caller may wait past it.
uint64_t SessData::MsUntilDue(uint64_t untimed_ms) const {
  const auto left = [untimed_ms](uint64_t span, uint64_t passed) {
    // Time not yet handed out by a tick is added first. A span of 5000 with 4200 counted and 300
    // untimed leaves 500; once the span has passed the result is 0, where a plain subtraction
    // would wrap.
    passed = TickCounterAt(passed, untimed_ms);
    return passed < span ? span - passed : uint64_t{0};
  };
  const uint64_t clock = session_clock_ms + untimed_ms;
  uint64_t due =
      std::min({loss_stats.MsUntilDue(clock), delay_stats.MsUntilDue(clock),
                p2s_record.MsUntilQosDue()});
  if (p2p_connection_ != nullptr) {
    due = std::min(due, p2p_connection_->MsUntilDue(untimed_ms));
  }
  const VelkConfig& config = *env_->config;
  if (connected()) {
    // Without a manager CompareAndSwitch returns before comparing, so no link timer can fall due.
    if (mgr_ == nullptr) return due;
    if (!in_high_freq_test) {
      return std::min(due,
                      left(config.p2sp_link_switch_interval, since_compare_ms));
    }
    // Once the test's time is up the links are compared at every pass, as
    // ever, until the decision ends the test.
    if (high_freq_test_ms + untimed_ms >=
        config.p2sp_link_switch_high_freq_test_time) {
      return std::min(due, kRelayPassMs);
    }
    return std::min(due, left(config.p2sp_link_switch_high_freq_test_time,
                              high_freq_test_ms));
  }
  if (!connecting()) return due;
  for (const PendingPackage& package : pending) {
    const uint64_t limit = package.reliable
                               ? config.reliable_data_pkg_retain_time
                               : config.unreliable_data_pkg_retain_time;
    due = std::min(due, left(limit, package.age_ms));
  }
  return due;
}

void SessData::CompareAndSwitch(uint64_t elapsed_ms) {
  // Both counters run before the manager test and in either mode, so the time on the link is
  // complete when a test begins or ends.
  since_compare_ms += elapsed_ms;
  on_link_ms += elapsed_ms;
  if (mgr_ == nullptr) return;
  const VelkConfig& config = *env_->config;
  if (in_high_freq_test) {
    high_freq_test_ms += elapsed_ms;
    // During a test the links are not compared until its full time has passed. After that each
    // tick gets through here until DecideLink clears the flag.
    if (high_freq_test_ms < config.p2sp_link_switch_high_freq_test_time) {
      return;
    }
  } else if (since_compare_ms < config.p2sp_link_switch_interval) {
    return;
  }
  since_compare_ms = 0;
  SessRecord::LinkQuality p2s;
  const int p2s_status = p2s_record.GetLinkQuality(&p2s);
  if (p2p_connection_ == nullptr) return;
  SessRecord::LinkQuality p2p;
  const int p2p_status = p2p_connection_->record().GetLinkQuality(&p2p);
  VELK_LOGF_ERROR(
      "CompareAndSwitch, current=%s, in_high_freq_test=%s, "
      "p2s_link_status=%d, p2p_link_status=%d, CanSwitchLink=%s, token=%d",
      p2s_in_use ? "P2S" : "P2P", Bool(in_high_freq_test), p2s_status,
      p2p_status, Bool(CanSwitchLink()), Tok(token));
  // The slave gets as far as the log line but leaves the choice to the master. The master in turn
  // chooses only while the direct connection is communicating.
  if (role != VELK_ROLE_MASTER || !p2p_communicating()) return;
  DecideLink(p2s_status, p2s, p2p_status, p2p);
}

// A status of 0 means the quality can be compared, and the lower quality value wins. Outside a
// test the usual outcome is to start one; the only immediate switch is from the relay to a clearly
// cheaper direct link.
void SessData::DecideLink(int p2s_status, const SessRecord::LinkQuality& p2s,
                          int p2p_status, const SessRecord::LinkQuality& p2p) {
  if (mgr_ == nullptr) return;
  const VelkConfig& config = *env_->config;
  INatP2PConnection* connection = p2p_connection_.get();
  auto to = [&](uint32_t target) {
    mgr_->SwitchLinkAsMaster(this, connection, target);
  };
  if (in_high_freq_test) {
    // A link change in the middle of a test resets `on_link_ms`, so the verdict waits until the
    // new link has also been used for the full test time.
    if (on_link_ms < config.p2sp_link_switch_high_freq_test_time) return;
    SetHighFreqTest(false);
    // With only one usable link the session moves there unless it is on it already. With none it
    // stays, and with two it moves only for a strictly lower value, so a tie causes no switch.
    if (p2p_status != 0) {
      if (p2s_status == 0 && !p2s_in_use) to(VELK_CLIENT_SWITCH_LINK_P2S);
    } else if (p2s_status != 0) {
      if (p2s_in_use) to(VELK_CLIENT_SWITCH_LINK_P2P);
    } else if (p2s_in_use) {
      if (p2p.quality < p2s.quality) to(VELK_CLIENT_SWITCH_LINK_P2P);
    } else if (p2s.quality < p2p.quality) {
      to(VELK_CLIENT_SWITCH_LINK_P2S);
    }
    return;
  }
  if (p2p_status != 0) {
    // With the direct link not comparable, only status -1 on the link in use starts a test; other
    // nonzero statuses wait for the next comparison.
    if (p2p_status == -1 && !p2s_in_use) {
      SetHighFreqTest(true);
    } else if (p2s_status == -1 && p2s_in_use) {
      SetHighFreqTest(true);
    }
    return;
  }
  if (p2s_status != 0) {
    if (p2s_status == -1 && p2s_in_use) SetHighFreqTest(true);
    return;
  }
  if (p2s_in_use) {
    const bool outside_band =
        p2s.delay_avg <= config.prefer_p2p_delay_avg_low_end ||
        p2s.delay_avg >= config.prefer_p2p_delay_avg_high_end;
    const bool cheaper = p2p.quality < p2s.quality;
    // `cheaper` is tested first so that the subtraction cannot go below zero. With a relay value
    // of 200, a direct value of 150 and a percentage of 20, 50 * 100 = 5000 reaches 20 * 200 =
    // 4000, so the condition holds.
    const bool much_cheaper =
        cheaper && (p2s.quality - p2p.quality) * 100u >=
                       config.prefer_p2p_quanlity_percentage * p2s.quality;
    // Inside the delay band, or with a smaller gain, a cheaper direct link must first prove itself
    // in a test.
    if (outside_band && much_cheaper) {
      to(VELK_CLIENT_SWITCH_LINK_P2P);
    } else if (cheaper) {
      SetHighFreqTest(true);
    }
    return;
  }
  // Leaving the direct link for a cheaper relay always goes through a test first.
  if (p2s.quality < p2p.quality) SetHighFreqTest(true);
}

bool SessData::IsNeedP2sHeartbeat() {
  const uint64_t now = env_->now_ms();
  // The count is tested at zero too, so a value of 2 allows three revive heartbeats before it
  // reaches -1 and the record's own rule takes over. The time of the last one is not updated here.
  if (revive_count >= 0 &&
      now - last_revive_hb_time >= env_->config->p2s_revive_heartbeat_inter) {
    --revive_count;
    return true;
  }
  return p2s_record.IsNeedHeartbeat(heartbeat_view(), p2s_in_use);
}

void SessData::OnSend(uint32_t size) {
  // The manager's start value can be below zero to make up for the part of the current tick that
  // has already passed.
  since_send_ms = mgr_ != nullptr ? mgr_->TickCounterStart() : 0;
  // Bytes are charged to one link only, the relay if both are marked in use. With neither in use
  // they are not counted.
  if (p2s_in_use) {
    p2s_record.OnGameSent(size);
  } else if (p2p_connection_ != nullptr && p2p_connection_->in_use()) {
    p2p_connection_->record().OnGameSent(size);
  }
}

void SessData::OnReceive(uint32_t size, bool via_p2s) {
  last_recv_time = env_->now_ms();
  since_recv_ms = mgr_ != nullptr ? mgr_->TickCounterStart() : 0;
  // The caller says which link brought the package. `p2s_in_use` would be wrong for one that still
  // arrives over the relay after this side has left it.
  if (via_p2s) {
    p2s_record.OnGameReceived(size);
  } else if (p2p_connection_ != nullptr && p2p_connection_->in_use()) {
    p2p_connection_->record().OnGameReceived(size);
  }
}

uint16_t SessData::OnP2sDataPackage(const RelayClientMessage& message,
                                    const RelayQosItem& item) {
  const uint16_t delay = p2s_record.UpdateData(
      item, server_link_ != nullptr ? server_link_->received_at_ms() : 0);
  // Sequence numbers are counted per session, not per link, so packages that move to the other
  // link continue the same series instead of looking lost.
  loss_stats.CountSeq(message.sess_seq());
  if (IsSampledDelay(delay)) delay_stats.AddSample(session_clock_ms, delay);
  // This is the loss the peer measured on what this side sent; GatherQosStats combines it with the
  // loss measured here.
  upload_lost = static_cast<uint8_t>(message.sess_lost() & 0xFF);
  return delay;
}

void SessData::OnP2pQosData(uint32_t seq, uint8_t lost, uint16_t delay) {
  loss_stats.CountSeq(seq);
  if (IsSampledDelay(delay)) delay_stats.AddSample(session_clock_ms, delay);
  upload_lost = lost;
}

void SessData::NextSendSeqAndLost(uint32_t* seq, uint32_t* lost) {
  // Incremented before use, so a new session sends 1 first. Passing null for `seq` reads the loss
  // without using up a number.
  if (seq != nullptr) *seq = ++send_seq;
  if (lost != nullptr) *lost = loss_stats.DownloadLoss();
}

void SessData::GatherQosStats(uint16_t* delay_avg, uint16_t* delay_amp,
                              uint32_t* path_loss, uint64_t* since_recv,
                              uint32_t* node_id) const {
  uint16_t avg = 0;
  uint16_t amp = 0;
  // Nonzero means there are no totals to report; clearing both values keeps partial results out of
  // the report.
  if (delay_stats.TotalStats(&avg, &amp) != 0) {
    avg = 0;
    amp = 0;
  }
  uint32_t loss = 0;
  // Guards the division: without a valid loss sample the path loss is reported as 0.
  if (loss_stats.valid_loss_count() != 0) {
    const uint32_t average =
        loss_stats.valid_loss_sum() / loss_stats.valid_loss_count();
    // In whole numbers, so that 10 and 20 give 28 and not 27.99...
    if (average <= 100 && upload_lost <= 100) {
      // Multiplies the shares that get through in each direction. With 50 percent lost both ways,
      // 10000 - 50 * 50 = 7500, which gives 75. A value above 100 on either side leaves the loss
      // at 0 and keeps the unsigned subtractions from wrapping.
      loss = (10000u - (100u - upload_lost) * (100u - average)) / 100u;
    }
  }
  if (delay_avg != nullptr) *delay_avg = avg;
  if (delay_amp != nullptr) *delay_amp = amp;
  if (path_loss != nullptr) *path_loss = loss;
  if (since_recv != nullptr) *since_recv = env_->now_ms() - last_recv_time;
  if (node_id != nullptr) *node_id = peer_node_id;
}

void SessData::TakePendingPackages(std::vector<PendingPackage>* out) {
  if (out == nullptr) return;
  // Cleared before the swap, so the caller's old packages do not end up in this session's queue,
  // which is left empty.
  out->clear();
  out->swap(pending);
}

}  // namespace velk::service
