/*
 * Keeps one UDP link to a relay server: logs in, sends heartbeats, edits the server's user list
 * and passes peer traffic to the sessions. Two sockets serve it: one talks to the server, the
 * other has a loopback port, given to the worker at login, where empty datagrams wake the link for
 * queued items. OnUpdate drives time-outs and repeats from elapsed milliseconds, OnReadable drives
 * the answers, and both depend on state_. Requests and received packages share buffer_ and
 * length_, so packing a request overwrites the package received last. On failure the sockets are
 * closed before RelaySvrOpFailed is reported.
 */
#include "p2p/relay/nat_relay_server_mgr.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "p2p/relay/velk_net_checker.h"
#include "platform/socket_io.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {

namespace {

// 0x40000 is 262144 bytes, or 256 KiB; InitSocket passes it for both sockets.
constexpr int kSocketBufferSize = 0x40000;

// The shift to the left widens to int, and the cast drops the surplus byte: port 9000 is 0x2328,
// the OR gives 0x232823, and 0x2823 remains.
uint16_t Swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t LoopbackIp() { return __builtin_bswap32(0x7F000001); }

// uint64_t is unsigned long on some platforms, where passing it to %llu without this cast would be
// a format mismatch.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// InitSocket and TryLoginAlt draw a new one for each login attempt; repeats of an unanswered
// request within that attempt keep the same guid.
std::string NewLoginGuid() {
  Guid guid;
  CreateUuid(&guid);
  return UuidToText(guid);
}

// All four fields count, so a change of isp or province alone makes the address a different one.
bool SameAddress(const RelayClientAddr& a, const RelayClientAddr& b) {
  return a.client_ip() == b.client_ip() && a.client_port() == b.client_port() &&
         a.client_isp() == b.client_isp() &&
         a.client_province() == b.client_province();
}

}  // namespace

// Builds the settings of a link that runs inside the process. The factory captures qos as a bare
// pointer, so qos must outlive its use by the link and its sessions; run_mode is copied.
RelayServerLinkEnv ProcessRelayServerLinkEnv(RelayQosContext* qos,
                                             const RunModeCallbacks& run_mode) {
  RelayServerLinkEnv env;
  // Assigns just the RelayEnv part of env; the fields that RelayServerLinkEnv adds are set by the
  // lines after it.
  static_cast<RelayEnv&>(env) = RelayEnv::Process(qos);
  env.arrival_stamps = true;
  env.make_sessions = [qos, run_mode](NatRelayServerMgr* link) {
    return std::make_unique<NatRelaySessMgr>(
        link, ProcessRelaySessionEnv(qos, run_mode),
        std::make_unique<VelkNetChecker>(ProcessVelkNetCheckerEnv()));
  };
  return env;
}

// The names are indexed by state value, so their order must follow the state constants. A value
// outside the range gives an empty string, never null, which keeps the %s in the logs valid.
const char* NatRelayServerMgr::StateName(int state) {
  static const char* const kNames[] = {
      "RELAYSVR_STATE_UNINITED", "RELAYSVR_STATE_LOGIN",
      "RELAYSVR_STATE_COMMUNICATING", "RELAYSVR_STATE_COMPLETED",
      "RELAYSVR_STATE_FAILED"};
  return state >= 0 && state <= kStateFailed ? kNames[state] : "";
}

// The parameter env is moved from before items_ and heartbeat_interval_ms_ are set, so these read
// the member env_, which must stay declared ahead of them. Without an item queue of its own in
// env_, the link uses the worker.
NatRelayServerMgr::NatRelayServerMgr(RelayWorker* worker,
                                     RelayServerLinkEnv env)
    : worker_(worker),
      env_(std::move(env)),
      items_(env_.items != nullptr ? env_.items : worker),
      heartbeat_interval_ms_(env_.config->relay_svr_heartbeat_inter),
      send_body_(std::make_unique<RelayDataPkg>()),
      received_body_(std::make_unique<RelayDataPkg>()),
      received_message_(std::make_unique<RelayClientMessage>()),
      client_addr_(std::make_unique<RelayClientAddr>()) {
  // Comes last because the factory receives this while the constructor is still running: by now
  // the other members are initialized.
  sessions_ = env_.make_sessions(this);
  sessions_->id_mgr()->Init(this, env_.user_id());
}

NatRelayServerMgr::~NatRelayServerMgr() {
  // The session manager goes first: its id manager points back here.
  sessions_.reset();
}

VelkIdMgr* NatRelayServerMgr::id_mgr() { return sessions_->id_mgr(); }

// Borrowed: the link owns the session manager and destroys it in its destructor.
INatRelaySessMgr* NatRelayServerMgr::sess_mgr() { return sessions_.get(); }

void NatRelayServerMgr::HandleClientMessage(uint64_t local_id, uint64_t peer_id,
                                            const RelayClientMessage& message,
                                            const uint8_t* payload,
                                            uint32_t payload_length) {
  DispatchClientMessage(this, local_id, peer_id, message, payload,
                        payload_length);
}

void NatRelayServerMgr::HandleOperationItems(const char* call_from) {
  items_.Run(this, call_from);
}

// On false neither *item nor *alone has been touched, so the caller still owns the item and has to
// queue it or drop it. On true the item has been moved out.
bool NatRelayServerMgr::RunItemNow(std::unique_ptr<NatOperationItem>* item,
                                   bool* alone) {
  // Before the login the items wait for it: no pass hands them on.
  if (state_ != kStateCommunicating) return false;
  *alone = items_.RunWith(this, std::move(*item), "RunItemNow");
  return true;
}

// Null is allowed: the uses in MarkFailure and CheckOnlineStatus test for it, and without a
// notifier there is no next server to move to.
void NatRelayServerMgr::SetNotifier(RelaySvrOperationEvent* notifier) {
  VELK_LOGF_TRACE("NatRelayServerMgr::SetNotifier. notifier=%p",
                  static_cast<void*>(notifier));
  notifier_ = notifier;
}

void NatRelayServerMgr::SetCallbacks(
    std::set<IP2PNetworkingCallback*> callbacks) {
  callbacks_ = std::move(callbacks);
}

void NatRelayServerMgr::SetServer(const RelayNodeInfo& node) {
  server_ = node;
  server_ip_ = __builtin_bswap32(node.ip);
  server_port_ = Swap16(node.port);
}

// True means the login request went out, not that the login succeeded; OnLoginRsp decides that
// later. The two failures differ: a failed InitSocket is told by the return value alone, while a
// failed send has already gone through MarkFailure and reached the notifier.
bool NatRelayServerMgr::Start(const RelayNodeInfo& node, uint32_t local_ip) {
  SetServer(node);
  local_ip_ = local_ip;
  VELK_LOGF_ERROR("NatRelayServerMgr::Start, info=%s, local_ip=%s",
                  server_.ToString().c_str(), IpToText(local_ip_).c_str());
  if (!InitSocket()) {
    VELK_LOGF_ERROR("NatRelayServerMgr::Start, InitSocket failed");
    // InitSocket leaves behind what it opened when it fails halfway, for example a server socket
    // without a notify socket.
    CloseSockets();
    return false;
  }
  phase_ms_ = 0;
  since_request_ms_ = 0;
  request_counter_ = 0;
  const bool sent = MakeLoginReq();
  // Registration waits for the send, because a failed one has already closed both sockets through
  // MarkFailure and there would be no valid handles left to register.
  if (sent) {
    worker_->RegisterSocket(server_socket_, this);
    worker_->RegisterSocket(notify_socket_, this);
    worker_->MarkDataSocket(server_socket_);
  }
  return sent;
}

// On false the sockets opened so far stay open, and the caller has to close them.
bool NatRelayServerMgr::InitSocket() {
  int error = 0;
  server_socket_ = platform::CreateUdpSocket(&error);
  if (server_socket_ == platform::kInvalidSocket) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::InitSocket, failed to create server socket, "
        "err=%d",
        error);
    return false;
  }
  // OnReadable reads on until the socket reports that it would block; on a blocking socket that
  // loop would hang after the last datagram.
  platform::SetSocketNonBlocking(server_socket_, true, &error);
  AdjustSocketBuff(server_socket_, kSocketBufferSize);
  // Without them the figures count from the read, as before.
  if (env_.arrival_stamps) {
    platform::EnableArrivalStamps(server_socket_, nullptr);
  }
  notify_socket_ = platform::CreateUdpSocket(&error);
  if (notify_socket_ == platform::kInvalidSocket) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::InitSocket, failed to create notify socket, "
        "err=%d",
        error);
    return false;
  }
  const bool non_blocking =
      platform::SetSocketNonBlocking(notify_socket_, true, &error);
  AdjustSocketBuff(notify_socket_, kSocketBufferSize);
  // Without its port the link could never be woken for the queued items.
  if (!BindRandomPort(notify_socket_, &notify_port_) || !non_blocking) {
    return false;
  }
  // Must be set before MakeLoginReq, which copies it into the request.
  login_guid_ = NewLoginGuid();
  if (env_.qos != nullptr) env_.qos->StoreLoginGuid(login_guid_);
  VELK_LOGF_ERROR("NatRelayServerMgr::InitSocket, login_guid=%s",
                  login_guid_.c_str());
  return true;
}

// Can be called repeatedly and with either socket missing. Resetting the handles also matters to
// OnReadable, whose loop compares them to notice that a handler closed the socket it is reading.
void NatRelayServerMgr::CloseSockets() {
  for (platform::SocketHandle* socket : {&server_socket_, &notify_socket_}) {
    if (*socket == platform::kInvalidSocket) continue;
    // Unregistered before closing, since the system may give a closed handle's number to another
    // socket while the worker still has it listed.
    worker_->UnregisterSocket(*socket);
    platform::CloseSocket(*socket);
    *socket = platform::kInvalidSocket;
  }
}

void NatRelayServerMgr::FillUserKey(RelayUserKey* key) const {
  key->set_user_id(env_.user_id());
  key->set_game_id(env_.game_id());
}

bool NatRelayServerMgr::DoSendRequest() {
  return SendToServer(buffer_, length_);
}

// A closed socket is treated like a failed send, with error 0. A result of 0 bytes counts as a
// failure as well.
bool NatRelayServerMgr::SendToServer(const uint8_t* data, uint32_t length) {
  int error = 0;
  const long sent =
      server_socket_ == platform::kInvalidSocket
          ? -1
          : platform::SendToIpv4(server_socket_, data, length, server_ip_,
                                 server_port_, &error);
  if (sent > 0) return true;
  last_send_error_ = error;
  VELK_LOGF_ERROR("NatRelayServerMgr::DoSendRequest, send_result=%ld, err=%d",
                  sent, error);
  return false;
}

// The parameter what serves the log line alone.
bool NatRelayServerMgr::PackAndSend(uint16_t cmd,
                                    const google::protobuf::MessageLite& body,
                                    const char* what) {
  const int packed = DoPackPkgCmd(cmd, body, buffer_, kBufferSize);
  if (packed <= 0) {
    // Cleared so that callers logging length_ after a failure show 0 and not the size of an
    // earlier package.
    length_ = 0;
    VELK_LOGF_ERROR("NatRelayServerMgr::%s, pack failed", what);
    return false;
  }
  length_ = static_cast<uint32_t>(packed);
  return DoSendRequest();
}

// Serves the first request of a login and its repeats alike. A failed send ends the link through
// MarkFailure before this returns, so callers must not go on as if it were still open.
bool NatRelayServerMgr::MakeLoginReq() {
  RelayUserLoginReq request;
  FillUserKey(request.mutable_user());
  request.set_guid(login_guid_);
  const int packed =
      DoPackPkg<RELAY_CMD_USER_LOGIN_REQ>(request, buffer_, kBufferSize);
  VELK_LOGF_TRACE("NatRelayServerMgr::MakeLoginReq, size=%d", packed);
  bool sent = false;
  if (packed > 0) {
    length_ = static_cast<uint32_t>(packed);
    sent = DoSendRequest();
  }
  ++request_counter_;
  if (sent) {
    EnterState(kStateLogin);
    if (env_.qos != nullptr) env_.qos->current_relay_server = server_;
  } else {
    // On a repeat state_ is already kStateLogin, so MarkFailure also records the failed login.
    // When CheckOnlineStatus moves to another server, state_ is still kStateCommunicating here and
    // that record is skipped.
    MarkFailure(kFailSend, 0);
  }
  return sent;
}

// Moves the link to another server while keeping both sockets, their registration and the
// sessions; the target address and the guid change. On false MarkFailure has already run.
bool NatRelayServerMgr::TryLoginAlt(const RelayNodeInfo& node) {
  SetServer(node);
  login_guid_ = NewLoginGuid();
  if (env_.qos != nullptr) env_.qos->StoreLoginGuid(login_guid_);
  VELK_LOGF_ERROR("NatRelayServerMgr::TryLoginAlt, new login_guid=%s, info=%s",
                  login_guid_.c_str(), server_.ToString().c_str());
  phase_ms_ = 0;
  since_request_ms_ = 0;
  request_counter_ = 0;
  const bool sent = MakeLoginReq();
  // Tells OnLoginRsp that sessions from the earlier login exist and must hear of the new one
  // through OnRelayLogin.
  if (sent) relogin_pending_ = true;
  return sent;
}

// The logout is recorded for QoS before the request is packed, so the record exists even when
// sending fails.
bool NatRelayServerMgr::MakeLogoutReq(int32_t reason) {
  if (env_.qos != nullptr) env_.qos->QosRelaySvrLogout(reason);
  RelayUserLogoutReq request;
  request.set_token(login_token_);
  FillUserKey(request.mutable_user());
  const bool sent =
      PackAndSend(RELAY_CMD_USER_LOGOUT_REQ, request, "MakeLogoutReq");
  VELK_LOGF_ERROR("NatRelayServerMgr::MakeLogoutReq, size=%u, %s", length_,
                  sent ? "succeeded" : "failed");
  return sent;
}

// Leaves state_ as it is; MarkFailure sets the failed state itself afterwards.
void NatRelayServerMgr::Stop() {
  VELK_LOGF_ERROR("NatRelayServerMgr::Stop");
  // Without a server socket no logout can be sent, but a notify socket may still need closing. A
  // second Stop also ends here, so it sends no second logout.
  if (server_socket_ == platform::kInvalidSocket) {
    CloseSockets();
    return;
  }
  // The sessions' disconnects first: the server forwards nothing of a user
  // once it logged out, and the peers would hear of the quit only when
  // their sessions time out.
  sessions_->Uninit();
  MakeLogoutReq(kLogoutStopped);
  CloseSockets();
}

void NatRelayServerMgr::EnterState(int state) {
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::EnterState. previous state=%s, new state=%s",
      StateName(state_), StateName(state));
  state_ = state;
}

// The order matters: ask about a next server, record the login result, copy the session keys,
// stop, tell the pairs, enter the failed state, then tell the notifier. NotifyP2PException thus
// runs while state_ still holds the earlier state, and RelaySvrOpFailed when it is kStateFailed.
void NatRelayServerMgr::MarkFailure(int32_t reason, int32_t err_code) {
  VELK_LOGF_TRACE("NatRelayServerMgr::MarkFailure.");
  if (state_ == kStateLogin) {
    // Null is passed because just the yes or no is wanted: the last value of the QoS record is 0
    // when another server remains and 1 when this was the last.
    const bool another =
        notifier_ != nullptr && notifier_->GetNextRelayServer(nullptr, true);
    if (env_.qos != nullptr) {
      env_.qos->QosRelaySvrLogin(reason, err_code, ever_logged_in_ ? 1 : 0,
                                 another ? 0 : 1);
    }
  }
  // The sessions end with the link, and no next one knows them: each pair
  // hears it (kind 1), so what the game was told is on its way ends in its
  // event, and its next send opens a new session.
  std::vector<NatRelaySessMgr::Key> ended;
  // Copied before Stop, which runs Uninit on the session manager; the map cannot be relied on
  // after that.
  for (const auto& [key, session] : sessions_->sessions()) ended.push_back(key);
  Stop();
  for (const auto& [local_id, peer_id] : ended) {
    NotifyP2PException(local_id, peer_id, 1);
  }
  EnterState(kStateFailed);
  if (notifier_ != nullptr) notifier_->RelaySvrOpFailed();
}

// --- The clock ----------------------------------------------------------

void NatRelayServerMgr::OnUpdate(uint64_t elapsed_ms) {
  const VelkConfig& config = *env_.config;
  // phase_ms_ measures the whole login and since_request_ms_ the time since the last request. When
  // both limits are reached together the time-out wins. The request limit includes the first one:
  // with a limit of 3 the counter stands at 1 after Start, so at most two repeats follow.
  if (state_ == kStateLogin) {
    phase_ms_ += elapsed_ms;
    since_request_ms_ += elapsed_ms;
    if (phase_ms_ >= config.relay_svr_login_time_out) {
      MarkFailure(kFailTimeout, 0);
    } else if (request_counter_ < config.relay_svr_login_request_num &&
               since_request_ms_ >= config.relay_svr_login_request_inter) {
      VELK_LOGF_ERROR(
          "NatRelayServerMgr::OnUpdate, Send another login request, "
          "tick=%llu",
          U64(since_request_ms_));
      since_request_ms_ = 0;
      MakeLoginReq();
    }
    // Neither the items nor the sessions run while logging in.
    return;
  }
  if (state_ == kStateCommunicating) {
    phase_ms_ += elapsed_ms;
    since_request_ms_ += elapsed_ms;
    since_heartbeat_rsp_ms_ += elapsed_ms;
    // This call may do more than check: it can log out, switch servers or fail the link, so state_
    // has to be read again after it.
    if (!CheckOnlineStatus()) {
      VELK_LOGF_ERROR(
          "NatRelayServerMgr::OnUpdate, has no connecttion to relay server");
      // A next server whose login could not be sent has failed the link
      // already: one failure report is enough.
      if (state_ != kStateFailed) MarkFailure(kFailNoServer, 0);
      return;
    }
    if (state_ != kStateCommunicating) return;  // logging in elsewhere now
    if (since_request_ms_ >= heartbeat_interval_ms_) {
      // Set to zero, not reduced by the interval, so a late tick sends one heartbeat and no burst:
      // 3500 ms passed at an interval of 1000 gives one.
      since_request_ms_ = 0;
      MakeHeartbeatReq();
    }
    // While communicating, phase_ms_ counts from the successful login and is the clock of both
    // statistics; OnHeartbeatRsp stamps its delay samples with the same value.
    loss_.Tick(phase_ms_);
    delay_.Advance(phase_ms_);
  }
  // Also reached when the link is neither logging in nor communicating, so queued items and
  // sessions still get their turn then.
  HandleOperationItems("OnUpdate");
  sessions_->OnUpdate(elapsed_ms);
}

// Gives the time until OnUpdate next has something to do, as the smallest of the waits that apply
// in the current state. A new timer in OnUpdate needs its counterpart here, or it may be served
// late.
uint64_t NatRelayServerMgr::MsUntilDue() const {
  const VelkConfig& config = *env_.config;
  // Stops at 0, since unsigned subtraction would wrap: a span of 1000 with 1200 passed gives 0 and
  // not a huge wait.
  const auto left = [](uint64_t span, uint64_t passed) {
    return passed < span ? span - passed : uint64_t{0};
  };
  if (state_ == kStateLogin) {
    uint64_t due = left(config.relay_svr_login_time_out, phase_ms_);
    // Once the requests are used up, just the time-out is left to wait for.
    if (request_counter_ < config.relay_svr_login_request_num) {
      due = std::min(
          due, left(config.relay_svr_login_request_inter, since_request_ms_));
    }
    return due;
  }
  uint64_t due = sessions_->MsUntilDue();
  if (state_ == kStateCommunicating) {
    // The statistics start their cycles when ticked: ticked late, a cycle
    // would stretch and its loss would count more heartbeats.
    due = std::min(
        {due, left(heartbeat_interval_ms_, since_request_ms_),
         left(config.relay_svr_heartbeat_timeout, since_heartbeat_rsp_ms_),
         loss_.MsUntilDue(phase_ms_), delay_.MsUntilDue(phase_ms_)});
  }
  return due;
}

uint64_t NatRelayServerMgr::timed_events() const {
  return sessions_->timed_events();
}

bool NatRelayServerMgr::UnreliableOnlyFor(uint64_t span_ms) {
  if (state_ != kStateCommunicating) return false;
  return sessions_->UnreliableOnlyFor(span_ms);
}

// True means the link may go on, either because an answer came in time or because a login request
// to the next server is out. In the second case state_ is now kStateLogin. On false the link may
// or may not have been failed already, which OnUpdate checks.
bool NatRelayServerMgr::CheckOnlineStatus() {
  if (since_heartbeat_rsp_ms_ < env_.config->relay_svr_heartbeat_timeout) {
    return true;
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::CheckOnlineStatus, no HEARTBEAT response in %llu, ",
      U64(since_heartbeat_rsp_ms_));
  // Must come before TryLoginAlt, which replaces the server address; sent later, the logout would
  // go to the new server.
  MakeLogoutReq(kLogoutHeartbeatLost);
  // Withdraws the notify port from the worker until OnLoginRsp hands it over again.
  worker_->SetLogin(false, 0, 0);
  if (notifier_ == nullptr) return false;
  RelayNodeInfo next;
  if (!notifier_->GetNextRelayServer(&next, false)) return false;
  return TryLoginAlt(next);
}

// --- Login ----------------------------------------------------------------

void NatRelayServerMgr::OnLoginRsp() {
  // Repeated requests can bring several answers; once one has moved the link out of the login
  // state, the later ones are ignored here.
  if (state_ != kStateLogin) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnLoginRsp, current state is %d!",
                    state_);
    return;
  }
  RelayUserLoginRsp answer;
  // The empty body is tested separately because protobuf can accept zero bytes as a message made
  // of defaults.
  if (head_.body_len == 0 || !answer.ParseFromArray(body(), head_.body_len)) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnLoginRsp, parse body error!");
    MarkFailure(kFailParse, 0);
    return;
  }
  // Taken before the result is looked at, so a refused login still leaves the address in the QoS
  // data.
  if (answer.has_client_addr()) {
    *client_addr_ = answer.client_addr();
    if (env_.qos != nullptr)
      env_.qos->relay_client_addr.CopyFrom(*client_addr_);
  }
  if (answer.result() != RELAY_ERR_CS_SUCC) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnLoginRsp, err_code:%d",
                    static_cast<int>(answer.result()));
    MarkFailure(kFailRefused, answer.result());
    return;
  }
  // Set before the sessions are called further down, because MakeAppendUsersReq refuses to send in
  // any other state.
  EnterState(kStateCommunicating);
  login_token_ = answer.token();
  uint32_t bound_ip = 0;
  local_port_ = 0;
  // The server socket is never bound explicitly; the system gave it a port at the first send, so
  // the port is read back here. The address that comes with it is not used.
  platform::LocalAddressIpv4(server_socket_, &bound_ip, &local_port_, nullptr);
  worker_->SetLogin(true, LoopbackIp(), notify_port_);
  if (env_.qos != nullptr) {
    // local_ip_ and local_port_ are in network order and are swapped for the QoS data, while the
    // client address from the server is copied unchanged.
    env_.qos->local_ip = __builtin_bswap32(local_ip_);
    env_.qos->local_port = Swap16(local_port_);
    env_.qos->outer_ip = client_addr_->client_ip();
    env_.qos->outer_port = client_addr_->client_port();
  }
  RelayUserKey user;
  FillUserKey(&user);
  // The token is left out: it is the login's credential.
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnLoginRsp, received success! err_code=%d, "
      "guid=%s, local_port=%u, local_outer_ip:port=%s:%d, "
      "user_key=\n%s, \nclient_addr=\n%s",
      static_cast<int>(answer.result()), answer.guid().c_str(),
      unsigned{Swap16(local_port_)},
      HostIpToText(client_addr_->client_ip()).c_str(),
      static_cast<int>(client_addr_->client_port()), user.DebugString().c_str(),
      client_addr_->DebugString().c_str());
  if (relogin_pending_) {
    relogin_pending_ = false;
    sessions_->OnRelayLogin();
  }
  since_heartbeat_rsp_ms_ = 0;
  // phase_ms_ changes its meaning from login time to the statistics' clock, and request_counter_
  // from login attempts to heartbeat numbers, so both restart; the first heartbeat gets number 1.
  phase_ms_ = 0;
  since_request_ms_ = 0;
  request_counter_ = 0;
  const VelkConfig& config = *env_.config;
  loss_.Configure(config.qos_calc_unit, config.qos_cycle_num,
                  config.lost_calc_delay, config.qos_pkg_in_cycle_min,
                  LossStats::Mode::kSender);
  // The delay statistics take 1 to 300 cycles; with any other setting they are reset and not
  // configured, while the loss statistics are configured either way.
  if (config.qos_cycle_num >= 1 && config.qos_cycle_num <= 300) {
    delay_.Configure(config.qos_calc_unit, config.qos_cycle_num,
                     config.qos_pkg_in_cycle_min);
  } else {
    delay_.Reset();
  }
  // The login itself registers this side's own id, so it becomes active without an append request.
  sessions_->SetVelkIdActivated(id_mgr()->local_id());
  if (env_.qos != nullptr) {
    // ever_logged_in_ is updated after this, so the first successful login is recorded with 0 and
    // later ones with 1.
    env_.qos->QosRelaySvrLogin(0, 0, ever_logged_in_ ? 1 : 0, 1);
  }
  ever_logged_in_ = true;
  sessions_->SetCommInfoStart(env_.now_ms());
  sessions_->StartNatCheck();
}

// --- Heartbeat ------------------------------------------------------------

bool NatRelayServerMgr::MakeHeartbeatReq() {
  const uint32_t seq = ++request_counter_;
  RelayUserHeartbeatReq request;
  request.set_token(login_token_);
  FillUserKey(request.mutable_user());
  request.set_seq(seq);
  // The answer brings this time back, so the round trip can be computed without keeping a list of
  // send times.
  request.set_time_ms(env_.now_ms());
  sessions_->FillCommInfo(request.mutable_comm_info());
  // Recorded before packing and sending, so a heartbeat that fails on this side still stands as
  // sent in the loss figures.
  loss_.RecordSentSeq(seq);
  const int packed =
      DoPackPkg<RELAY_CMD_USER_HEARTBEAT_REQ>(request, buffer_, kBufferSize);
  if (packed <= 0) return false;
  length_ = static_cast<uint32_t>(packed);
  // The dump is built only when the line is written; the token, the
  // login's credential, stays out of it.
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::MakeHeartbeatReq, seq=%u, size=%d, msg=\n%s", seq,
      packed,
      [&request] {
        RelayUserHeartbeatReq shown = request;
        shown.clear_token();
        return shown.DebugString();
      }()
          .c_str());
  return DoSendRequest();
}

void NatRelayServerMgr::OnHeartbeatRsp() {
  // Any answer is a sign of life, even one that does not parse.
  since_heartbeat_rsp_ms_ = 0;
  RelayUserHeartbeatRsp answer;
  if (!answer.ParseFromArray(body(), head_.body_len)) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnHeartbeatRsp, parse body error!");
    return;
  }
  loss_.CountSeq(answer.seq());
  if (answer.has_client_addr() &&
      !SameAddress(answer.client_addr(), *client_addr_)) {
    *client_addr_ = answer.client_addr();
  }
  // In 64 bits: an echo from far in the past must not wrap into a small
  // delay. From the answer's arrival: one that waited in the socket for a
  // later read measures the network, not the read.
  const uint16_t delay = RelayRoundTripDelay(
      received_at_ms_ != 0 ? received_at_ms_ : env_.now_ms(), answer.time_ms());
  // A delay that IsSampledDelay rejects stays out of the averages but still appears in the log
  // line below.
  if (IsSampledDelay(delay)) delay_.AddSample(phase_ms_, delay);
  uint16_t delay_avg = 0;
  uint16_t delay_amp = 0;
  const int delay_calc_ret = delay_.TotalStats(&delay_avg, &delay_amp);
  const uint32_t lost = loss_.AverageLoss();
  if (env_.qos != nullptr) {
    RelayServerQosEntry& entry = env_.qos->relay_heartbeat;
    entry.node_id = server_.node_id;
    entry.ip = server_.ip;
    entry.port = server_.port;
    entry.delay_avg = delay_avg;
    entry.delay_amp = delay_amp;
    entry.lost = lost;
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnHeartbeatRsp, delay=%d, delay_calc_ret=%d, "
      "seq=%u, delay_avg=%d, delay_amp=%d, lost=%d, client_addr=\n%s!",
      static_cast<int>(delay), delay_calc_ret, answer.seq(),
      static_cast<int>(delay_avg), static_cast<int>(delay_amp),
      static_cast<int>(lost), client_addr_->DebugString().c_str());
}

// --- User lists -----------------------------------------------------------

bool NatRelayServerMgr::MakeAppendUsersReq(const std::set<uint64_t>& ids) {
  // The state is tested before the set, so an empty set gives false while logged out and true
  // while logged in. MakeRemoveUsersReq has no state test and answers true for an empty set in any
  // state.
  if (state_ != kStateCommunicating) return false;
  if (ids.empty()) return true;
  RelayAppendUsersReq request;
  request.set_token(login_token_);
  FillUserKey(request.mutable_user());
  for (uint64_t id : ids) {
    RelayUserKey* key = request.add_append_users();
    key->set_user_id(id);
    key->set_game_id(env_.game_id());
    VELK_LOGF_ERROR("NatRelayServerMgr::MakeAppendUsersReq, user_key=\n%s",
                    key->DebugString().c_str());
  }
  const bool sent =
      PackAndSend(RELAY_CMD_APPEND_USERS_REQ, request, "MakeAppendUsersReq");
  VELK_LOGF_ERROR("NatRelayServerMgr::MakeAppendUsersReq, size=%u", length_);
  return sent;
}

bool NatRelayServerMgr::MakeRemoveUsersReq(const std::set<uint64_t>& ids) {
  if (ids.empty()) return true;
  RelayRemoveUsersReq request;
  request.set_token(login_token_);
  FillUserKey(request.mutable_user());
  for (uint64_t id : ids) {
    RelayUserKey* key = request.add_remove_users();
    key->set_user_id(id);
    key->set_game_id(env_.game_id());
    VELK_LOGF_TRACE("NatRelayServerMgr::MakeRemoveUsersReq, user_key=\n%s",
                    key->DebugString().c_str());
  }
  const bool sent =
      PackAndSend(RELAY_CMD_REMOVE_USERS_REQ, request, "MakeRemoveUsersReq");
  VELK_LOGF_TRACE("NatRelayServerMgr::MakeRemoveUsersReq, size=%u", length_);
  return sent;
}

void NatRelayServerMgr::OnAppendUsersRsp() {
  RelayAppendUsersRsp answer;
  if (!answer.ParseFromArray(body(), head_.body_len)) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnAppendUsersRsp, parse body error!");
    return;
  }
  // There are two levels of result: a refusal of the whole request ends here, and otherwise each
  // user's own result is looked at below.
  if (answer.result() != RELAY_ERR_CS_SUCC) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnAppendUsersRsp, err_code = %d",
                    static_cast<int>(answer.result()));
    return;
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnAppendUsersRsp, receive success, head: "
      "err_code=%d, user_key=\n%s",
      static_cast<int>(answer.result()), answer.user().DebugString().c_str());
  for (const RelayOperUserResult& entry : answer.append_users_result()) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::OnAppendUsersRsp, details: err_code=%d, "
        "user_key=\n%s",
        static_cast<int>(entry.result()), entry.user().DebugString().c_str());
    // A user the server refused is not registered there: it stays changing
    // and fails with result 1 when its attempts run out.
    if (entry.result() == RELAY_ERR_CS_SUCC) {
      sessions_->SetVelkIdActivated(entry.user().user_id());
    }
  }
}

void NatRelayServerMgr::OnRemoveUsersRsp() {
  RelayRemoveUsersRsp answer;
  if (!answer.ParseFromArray(body(), head_.body_len)) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnRemoveUsersRsp, parse body error!");
    return;
  }
  VELK_LOGF_ERROR("NatRelayServerMgr::OnRemoveUsersRsp, err_code:%d",
                  static_cast<int>(answer.result()));
  if (answer.result() != RELAY_ERR_CS_SUCC) return;
  VELK_LOGF_ERROR("NatRelayServerMgr::OnRemoveUsersRsp, receive success!");
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::OnRemoveUsersRsp, head: err_code=%d, "
      "user_key=\n%s",
      static_cast<int>(answer.result()), answer.user().DebugString().c_str());
  for (const RelayOperUserResult& entry : answer.remove_users_result()) {
    VELK_LOGF_TRACE(
        "NatRelayServerMgr::OnRemoveUsersRsp, details:err_code=%d,"
        "user_key=\n%s",
        static_cast<int>(entry.result()), entry.user().DebugString().c_str());
    // An id whose removal the server refused is not deactivated by this answer.
    if (entry.result() == RELAY_ERR_CS_SUCC) {
      sessions_->SetVelkIdDeactivated(entry.user().user_id());
    }
  }
}

void NatRelayServerMgr::NotifyVelkIdActivated(uint64_t id, uint32_t result) {
  ForEachCallback([&](IP2PNetworkingCallback* callback) {
    callback->OnVelkIdActivated(id, result);
  });
}

void NatRelayServerMgr::NotifyVelkIdDeactivated(uint64_t id, uint32_t result) {
  ForEachCallback([&](IP2PNetworkingCallback* callback) {
    callback->OnVelkIdDeactivated(id, result);
  });
}

// --- Receiving ------------------------------------------------------------

void NatRelayServerMgr::OnReadable(platform::SocketHandle socket) {
  // Ignores an event for a socket that was closed or replaced after the event was raised.
  if (socket == platform::kInvalidSocket ||
      (socket != server_socket_ && socket != notify_socket_)) {
    return;
  }
  length_ = 0;
  int handled = 0;
  // The handlers may stop the link and close the socket under the loop.
  while (socket == server_socket_ || socket == notify_socket_) {
    uint32_t ip = 0;
    uint16_t port = 0;
    int error = 0;
    uint64_t waited_us = 0;
    const long got = platform::ReceiveFromIpv4Waited(
        socket, buffer_, kBufferSize, &ip, &port, &waited_us, &error);
    // A datagram that waited for the game's read, or the worker's pass,
    // counts its delay from its arrival: the peer's and this side's figures
    // stay what the network gives.
    received_at_ms_ = 0;
    // Waits under a millisecond leave received_at_ms_ at 0, which OnHeartbeatRsp takes as the
    // current time. Otherwise whole milliseconds are subtracted: 2500 us waited at a clock of
    // 10000 gives 9998. A wait longer than the clock's value also gives 0 instead of wrapping.
    if (env_.arrival_stamps && waited_us >= 1000) {
      const uint64_t now = env_.now_ms();
      const uint64_t waited_ms = waited_us / 1000;
      received_at_ms_ = waited_ms < now ? now - waited_ms : 0;
    }
    if (got < 0) {
      // Would-block is the normal end of a pass, with nothing left to read, and is not logged; any
      // other error ends the pass too.
      if (!platform::IsWouldBlock(error)) {
        last_recv_error_ = error;
        VELK_LOGF_ERROR("NatRelayServerMgr::OnReadable, error=%d", error);
      }
      return;
    }
    if (got == 0) {
      // An empty datagram holds no package; from the loopback address it is the wake-up for queued
      // items. These may close the socket, so the loop condition is tested again before the next
      // read. Empty datagrams do not count towards the limit below.
      if (ip == LoopbackIp()) {
        HandleOperationItems("OnReadable");
      } else {
        VELK_LOGF_ERROR(
            "NatRelayServerMgr::OnReadable, n=0, but addr "
            "mismatched");
      }
      continue;
    }
    length_ = static_cast<uint32_t>(got);
    HandleBufferedPackage(ip, port);
    // Bounds the time one call can take under heavy traffic; what is left stays in the socket for
    // a later call.
    if (++handled >= kMaxPackagesPerRead) return;
  }
}

void NatRelayServerMgr::HandlePackageRecveied(const uint8_t* data,
                                              uint32_t length, uint32_t ip,
                                              uint16_t port) {
  if (data == nullptr || length == 0) return;
  if (length > kBufferSize) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::HandlePackageRecveied, %u bytes exceed the "
        "buffer, dropped",
        length);
    return;
  }
  // memmove and not memcpy, because data may overlap buffer_.
  std::memmove(buffer_, data, length);
  length_ = length;
  // No arrival time is known for a package handed over in memory, so its delay counts from the
  // current time.
  received_at_ms_ = 0;
  HandleBufferedPackage(ip, port);
}

void NatRelayServerMgr::HandleBufferedPackage(uint32_t ip, uint16_t port) {
  // The sender decides the protocol: packages from the server's exact address and port are relay
  // commands, and the rest go to the sessions as peer traffic. After TryLoginAlt the former server
  // no longer matches, so its late packages take the peer path.
  if (ip != server_ip_ || port != server_port_) {
    VELK_LOGF_DEBUG("NatRelayServerMgr::HandlePackageRecveied, from:%s:%d",
                    IpToText(ip).c_str(), static_cast<int>(Swap16(port)));
    sessions_->DispatchP2PPackage(buffer_, length_, ip, port);
    return;
  }
  // A header announcing more than arrived is rejected, for example pkg_len 120 in a datagram of
  // 100 bytes, because the handlers read the body by the header's lengths. Extra bytes after the
  // package are tolerated.
  if (head_.Unpack(buffer_, length_) <= 0 || head_.pkg_len > length_) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::HandlePackageRecveied, parse header error!");
    // While logging in, an unreadable header ends the attempt; in other states the package is just
    // dropped.
    if (state_ == kStateLogin) MarkFailure(kFailHead, 0);
    return;
  }
  VELK_LOGF_DEBUG(
      "NatRelayServerMgr::HandlePackageRecveied, from:%s:%d, "
      "cmd=%d",
      IpToText(ip).c_str(), static_cast<int>(Swap16(port)),
      static_cast<int>(head_.cmd));
  // The server's answers and notices besides the data and the heartbeat's
  // answer change the link or its sessions.
  if (head_.cmd != RELAY_CMD_DATA_PKG &&
      head_.cmd != RELAY_CMD_USER_HEARTBEAT_RSP) {
    sessions_->NoteTimedTraffic();
  }
  // A handler may fail the link and close its sockets, so nothing after the switch should rely on
  // them being open.
  switch (head_.cmd) {
    case RELAY_CMD_USER_LOGIN_RSP:
      OnLoginRsp();
      break;
    case RELAY_CMD_USER_HEARTBEAT_RSP:
      OnHeartbeatRsp();
      break;
    case RELAY_CMD_APPEND_USERS_RSP:
      OnAppendUsersRsp();
      break;
    case RELAY_CMD_REMOVE_USERS_RSP:
      OnRemoveUsersRsp();
      break;
    case RELAY_CMD_DATA_PKG:
      OnDataPkg();
      break;
    case RELAY_CMD_USER_QUIT_NOTIFY:
      OnUserQuitNotify();
      break;
    case RELAY_CMD_EXCEPTION_NOTIFY:
      OnExceptionNotify();
      break;
    default:
      VELK_LOGF_ERROR(
          "NatRelayServerMgr::HandlePackageRecveied, received cmd(%d) is "
          "not known.",
          static_cast<int>(head_.cmd));
      break;
  }
}

}  // namespace velk::service
