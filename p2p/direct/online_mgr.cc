// The NAT online manager; see online_mgr.h.
#include "p2p/direct/online_mgr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "p2p/direct/nat_online_body.h"
#include "p2p/p2sp/velk_nat.h"
#include "platform/random.h"
#include "platform/socket_io.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/codec/online_pkg_head.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {
namespace {

using ull = unsigned long long;

// Keeps a login with the NAT online server alive over datagrams and carries user activation and
// channel invites through it. OnTick drives the sending side: it retries the login, watches for
// silence, sends heartbeats and runs the queued operations. ReadPackage drives the receiving side:
// Dispatch stores the head's message id and sequence number in members, then calls the handler for
// the command, which parses the body, in most cases drops repeats, and updates state or tells the
// callbacks. The two sides meet in logged_in_, online_ids_ and has_pending_, through which an
// activation answer releases invites that wait for it.
constexpr uint64_t kDuplicateWindowMs = 30000;
// Heartbeat intervals without an answer after which the login counts as
// lost.
constexpr uint64_t kSilentHeartbeats = 3;

// Falls back to the steady clock when the random source fails, so callers get a varying value in
// either case.
uint64_t RandomWord64() {
  uint64_t value = 0;
  if (!platform::RandomBytes(&value, sizeof(value), nullptr)) {
    value = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return value;
}

// Takes the address as it lies in a sockaddr. A host-order value such as relay_ip must go through
// htonl first, or its bytes print in the wrong order on a little-endian machine.
std::string DottedOf(uint32_t network_order) {
  in_addr address{};
  address.s_addr = network_order;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

// One address of `domain` in network order, 0 when there is none; several
// are chosen among at random.
uint32_t ResolveServer(const std::string& domain) {
  if (domain.empty()) return 0;
  uint32_t address = 0;
  // A dotted address skips the resolver but meets the same test as resolved ones: 0 is this
  // function's failure value and 0xFFFFFFFF is the broadcast address.
  if (platform::ParseDottedIpv4(domain, &address)) {
    return address == 0 || address == 0xFFFFFFFFu ? 0 : address;
  }
  std::vector<uint32_t> addresses;
  int error = 0;
  if (!platform::ResolveIpv4(domain, &addresses, &error)) {
    VELK_LOGF_ERROR("[OnlineMgr]GetIpFromDomain, failed, error_code=%d", error);
    return 0;
  }
  addresses.erase(
      std::remove_if(addresses.begin(), addresses.end(),
                     [](uint32_t a) { return a == 0 || a == 0xFFFFFFFFu; }),
      addresses.end());
  for (uint32_t a : addresses) {
    VELK_LOGF_TRACE("[OnlineMgr]GetIpFromDomain, domain=%s, ip=%s",
                    domain.c_str(), DottedOf(a).c_str());
  }
  if (addresses.empty()) {
    VELK_LOG_ERROR("[OnlineMgr]GetIpFromDomain, ip empty");
    return 0;
  }
  if (addresses.size() == 1) return addresses.front();
  const uint32_t chosen = addresses[RandomWord64() % addresses.size()];
  VELK_LOGF_TRACE("[OnlineMgr]GetIpFromDomain, domain=%s, choose ip=%s",
                  domain.c_str(), DottedOf(chosen).c_str());
  return chosen;
}

// Passes 0, 2 and 3 through and folds the rest into 1, so callbacks see four values. The test runs
// on the full 32 bits before the narrowing: 256 gives 1 and does not turn into 0.
uint8_t MapInviteResult(uint32_t result) {
  return result == 0 || result == 2 || result == 3
             ? static_cast<uint8_t>(result)
             : 1;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

bool IsPrivateChannelUserData(const std::string& user_data) {
  return user_data == kPrivateChannelUserData;
}

// Created on first use and not destroyed, so code that runs late in process exit can still reach
// it. No destructor ends the login; that takes a call of Stop.
OnlineMgr& OnlineMgr::Instance() {
  static OnlineMgr* instance = new OnlineMgr(Options());
  return *instance;
}

// skey_ is drawn at construction, and Send writes it into the head of the packages it builds; a
// relogin does not draw a new one.
OnlineMgr::OnlineMgr(Options options)
    : options_(std::move(options)), skey_(RandomWord64()) {}

OnlineMgr::~OnlineMgr() = default;

// Replaces the options as a whole and takes no lock, so it must not run beside code that reads
// them.
void OnlineMgr::Configure(Options options) { options_ = std::move(options); }

// An id set in the options wins; 0 there means none, and GetNatVelkId is asked on each call
// instead.
uint64_t OnlineMgr::LocalId() const {
  return options_.local_id != 0 ? options_.local_id : GetNatVelkId();
}

NatClientConfig OnlineMgr::Config() const {
  return CurrentNatConfig(options_.config);
}

NatUserKey OnlineMgr::KeyOf(uint64_t id) const {
  return p2p::MakeNatUserKey(id, GetServiceGameId());
}

// The pointers are not owned, so a callback must stay alive for as long as packages are
// dispatched. One added twice is called twice.
void OnlineMgr::AddCallback(IOnlineCallback* callback) {
  if (callback != nullptr) callbacks_.push_back(callback);
}

// Takes the first of at most two configured servers that resolves and has a port. The members are
// written on success alone, so a failed call leaves the previous server in use. server_ip_ is in
// network order but server_port_ in host order, hence the htons wherever the port meets the
// socket.
bool OnlineMgr::InitServerAddress() {
  const NatClientConfig config = Config();
  const uint32_t count = std::min<uint32_t>(config.online_server_count, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const NatServerAddr& server = config.online_servers[i];
    const uint32_t address = ResolveServer(server.domain);
    if (address != 0 && server.port != 0) {
      server_ip_ = address;
      server_port_ = server.port;
      server_ip_text_ = DottedOf(address);
      VELK_LOGF_TRACE("[OnlineMgr]InitServerAddress, [%d]: domain=%s, port=%u",
                      static_cast<int>(i + 1), server.domain.c_str(),
                      static_cast<unsigned>(server.port));
      return true;
    }
    VELK_LOGF_ERROR(
        "[OnlineMgr]InitServerAddress, failed [%d]: domain=%s, port=%u",
        static_cast<int>(i + 1), server.domain.c_str(),
        static_cast<unsigned>(server.port));
  }
  VELK_LOG_ERROR("[OnlineMgr]InitServerAddress, failed");
  return false;
}

// Sends the first login at once and leaves repeats to OnTick. It does not resolve the server, so
// InitServerAddress must have succeeded before.
void OnlineMgr::Start() {
  VELK_LOG_TRACE("[OnlineMgr]Start");
  retry_interval_ms_ = Config().online_login_retry_base_interval_sec * 1000;
  RequestLogin();
}

// Sends one logout and waits for no answer. The sleep blocks the calling thread for 100 ms.
void OnlineMgr::Stop() {
  RequestLogout();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  VELK_LOG_TRACE("[OnlineMgr]Stop");
}

// Must run before Send, which copies seq_ into the head. The request methods call it once per
// package, so a repeated login carries a new sequence number and message id.
uint64_t OnlineMgr::Advance() {
  ++seq_;
  return NextMsgId();
}

uint64_t OnlineMgr::NextMsgId() {
  msg_counter_ = msg_counter_ <= 0xFFFF ? msg_counter_ + 1 : 0;
  const uint64_t high = static_cast<uint32_t>(options_.clock.Wall());
  const uint32_t low =
      static_cast<uint32_t>((RandomWord64() % 65535) << 16) | msg_counter_;
  return (high << 32) | low;
}

// Builds the package in send_buffer_, which all requests share, so two threads must not send at
// once. ByteSizeLong has to come before the serialization, which relies on the sizes it caches,
// and Pack after the head's fields are set. True means the socket took the datagram, not that the
// server received it.
bool OnlineMgr::Send(uint16_t command,
                     const google::protobuf::MessageLite& body,
                     uint64_t msg_id) {
  share::OnlinePkgHead head;
  const size_t body_size = body.ByteSizeLong();
  if (body_size > sizeof(send_buffer_) - share::kOnlinePkgHeadLength) {
    return false;
  }
  head.body_length = static_cast<uint32_t>(body_size);
  head.command = command;
  head.seq = seq_;
  head.skey = skey_;
  head.msg_id = msg_id;
  head.Pack();
  std::copy(head.wire().begin(), head.wire().end(), send_buffer_);
  body.SerializeWithCachedSizesToArray(send_buffer_ +
                                       share::kOnlinePkgHeadLength);
  if (socket_ == platform::kInvalidSocket || server_port_ == 0) return false;
  int error = 0;
  return platform::SendToIpv4(socket_, send_buffer_,
                              share::kOnlinePkgHeadLength + body_size,
                              server_ip_, htons(server_port_), &error) > 0;
}

bool OnlineMgr::RequestLogin() {
  const uint64_t msg_id = Advance();
  // Noted before the limit is tested, so that a refused attempt also restarts the wait in
  // CheckRetryLogin. Otherwise each later tick would find the time expired and report a failure
  // again.
  login_request_time_ = options_.clock.Now();
  const NatClientConfig config = Config();
  // The counter is compared before it grows: with a limit of 3 the values 0 to 3 pass, which makes
  // four sends. Relogin sets it back to 0.
  if (login_attempts_ > config.online_login_retry_max_count) {
    VELK_LOG_ERROR(
        "[OnlineMgr]RequestLogin, reach max count limit, do not nothing");
    return false;
  }
  ++login_attempts_;
  NatUserLoginReq request;
  const NatUserKey key = KeyOf(LocalId());
  *request.mutable_user() = key;
  const bool sent = Send(p2p::kNatCmdLoginReq, request, msg_id);
  VELK_LOGF_TRACE(
      "[OnlineMgr]RequestLogin, seq=%u, msg_id=%llu, velkd_id=%llu, "
      "game_id=%llu, inst_id=%llu, timeout_ms=%u, result=%s",
      seq_, static_cast<ull>(msg_id), static_cast<ull>(key.velk_id()),
      static_cast<ull>(key.game_id()), static_cast<ull>(key.inst_id()),
      retry_interval_ms_, TrueFalse(sent));
  return sent;
}

// Unlike the requests below it does not ask for logged_in_, so a logout also goes out while a
// login is still unanswered.
bool OnlineMgr::RequestLogout() {
  NatUserLogout request;
  *request.mutable_user() = KeyOf(LocalId());
  const uint64_t msg_id = Advance();
  const bool sent = Send(p2p::kNatCmdLogout, request, msg_id);
  VELK_LOGF_TRACE("[OnlineMgr]RequestLogout, seq=%u, msg_id=%llu, result=%s",
                  seq_, static_cast<ull>(msg_id), TrueFalse(sent));
  return sent;
}

bool OnlineMgr::RequestHeartbeat() {
  if (!logged_in_) return false;
  NatUserHeartbeatReq request;
  *request.mutable_user() = KeyOf(LocalId());
  const uint64_t msg_id = Advance();
  const bool sent = Send(p2p::kNatCmdHeartbeatReq, request, msg_id);
  VELK_LOGF_TRACE("[OnlineMgr]RequestHeartbeat, seq=%u, msg_id=%llu, result=%s",
                  seq_, static_cast<ull>(msg_id), TrueFalse(sent));
  return sent;
}

// `inviter` may be another local user than LocalId(). RunPending holds such an invite back until
// the server has confirmed that user, a check this method does not make itself.
bool OnlineMgr::RequestNatInviteUser(uint64_t inviter,
                                     const NetRelayChlInfo& relay_chl,
                                     const std::vector<NatUserKey>& users) {
  if (!logged_in_ || users.empty()) return false;
  NatInviteUserReq request;
  *request.mutable_user() = KeyOf(inviter);
  *request.mutable_relay_chl() = relay_chl;
  for (const NatUserKey& user : users) *request.add_invited_users() = user;
  const uint64_t msg_id = Advance();
  const bool sent = Send(p2p::kNatCmdInviteUserReq, request, msg_id);
  VELK_LOGF_TRACE(
      "[OnlineMgr]RequestNatInviteUser, seq=%u, msg_id=%llu, result=%s", seq_,
      static_cast<ull>(msg_id), TrueFalse(sent));
  return sent;
}

// Sends the request and nothing more: the ids must already stand in online_ids_, because the
// answer's handler skips ids it does not find there.
bool OnlineMgr::RequestActivateVelkId(const std::vector<NatUserKey>& users) {
  if (!logged_in_ || users.empty()) return false;
  NatAppendUsersReq request;
  *request.mutable_user() = KeyOf(LocalId());
  for (const NatUserKey& user : users) *request.add_append_users() = user;
  const uint64_t msg_id = Advance();
  const bool sent = Send(p2p::kNatCmdAppendUsersReq, request, msg_id);
  VELK_LOGF_TRACE(
      "[OnlineMgr]RequestActivateVelkId, seq=%u, msg_id=%llu, result=%s", seq_,
      static_cast<ull>(msg_id), TrueFalse(sent));
  return sent;
}

// RunPending has already taken the ids out of online_ids_ when it calls this, so no state waits
// for the answer.
bool OnlineMgr::RequestInactivateVelkId(const std::vector<NatUserKey>& users) {
  if (!logged_in_ || users.empty()) return false;
  // The remove request encodes as the append request does.
  NatAppendUsersReq request;
  *request.mutable_user() = KeyOf(LocalId());
  for (const NatUserKey& user : users) *request.add_append_users() = user;
  const uint64_t msg_id = Advance();
  const bool sent = Send(p2p::kNatCmdRemoveUsersReq, request, msg_id);
  VELK_LOGF_TRACE(
      "[OnlineMgr]RequestInactivateVelkId, seq=%u, msg_id=%llu, result=%s",
      seq_, static_cast<ull>(msg_id), TrueFalse(sent));
  return sent;
}

// Reports one login attempt: 0 for success, -1 when no answer came in time, -2 for a body that
// does not parse, otherwise the server's own result.
void OnlineMgr::ReportLogin(int32_t result) {
  QosItem item;
  item.qos_id = kOnlineLoginQosId;
  const uint64_t now = options_.clock.Now();
  // A duration is reported for a success alone: a request at 1000 answered at 1250 gives 250, a
  // failure gives 0.
  const uint32_t elapsed =
      result == 0 && now > login_request_time_
          ? static_cast<uint32_t>(now - login_request_time_)
          : 0;
  item.int_values = {result,
                     server_port_,
                     static_cast<int32_t>(relogin_rounds_),
                     static_cast<int32_t>(elapsed),
                     static_cast<int32_t>(retry_interval_ms_),
                     static_cast<int32_t>(login_attempts_)};
  item.str_values = {server_ip_text_};
  item.Report();
}

// Does one of two jobs: without a login it minds the retry timer and leaves heartbeats and queued
// operations alone, so operations queued early wait here until the login succeeds.
void OnlineMgr::OnTick() {
  if (!logged_in_) {
    CheckRetryLogin();
    return;
  }
  const uint64_t now = options_.clock.Now();
  const NatClientConfig config = Config();
  const uint64_t interval =
      uint64_t{config.online_heartbeat_interval_sec} * 1000;
  // A server that stopped answering heartbeats has lost this login.
  if (now >= last_heartbeat_response_ + kSilentHeartbeats * interval) {
    VELK_LOGF_ERROR(
        "[OnlineMgr]OnTick, no heartbeat answer for %llu ms, login lost",
        static_cast<ull>(now - last_heartbeat_response_));
    Relogin();
    // Relogin returns early at its round limit and then leaves logged_in_ set; in that case the
    // tick goes on with heartbeats, whose answer would end the silence.
    if (!logged_in_) return;
  }
  // 0 means that no heartbeat time is known yet: the first tick starts the interval, and the first
  // heartbeat follows one interval later.
  if (last_heartbeat_sent_ == 0) {
    last_heartbeat_sent_ = now;
  } else if (now >= last_heartbeat_sent_ + interval) {
    RequestHeartbeat();
    last_heartbeat_sent_ = now;
  }
  ProcessPendingOperations();
}

// Treats a login request without success after retry_interval_ms_ as failed. A refused or
// unreadable answer leaves the timer running, so it is retried here too.
void OnlineMgr::CheckRetryLogin() {
  const uint64_t now = options_.clock.Now();
  if (login_request_time_ == 0 ||
      now < login_request_time_ + retry_interval_ms_) {
    return;
  }
  ReportLogin(-1);
  VELK_LOG_TRACE("[OnlineMgr]CheckRetryLogin, retry start");
  // The interval has to change after the report, which carries the one that just ran out, and
  // before RequestLogin, whose wait uses the new one.
  NextRetryInterval();
  RequestLogin();
  VELK_LOG_TRACE("[OnlineMgr]CheckRetryLogin, retry end");
}

// Lengthens the wait by a fixed step until it reaches the maximum, then once per round resolves
// the server list again and starts over. With base 5, step 5 and maximum 15 seconds the waits are
// 5, 10, 15, then again 5, 10, 15, and 15 from there on. The last step may pass the maximum: from
// 13 it goes to 18.
void OnlineMgr::NextRetryInterval() {
  const NatClientConfig config = Config();
  const uint32_t base = config.online_login_retry_base_interval_sec * 1000;
  const uint32_t max = config.online_login_retry_max_interval_sec * 1000;
  const uint32_t step = config.online_login_retry_step_sec * 1000;
  if (retry_interval_ms_ < max) {
    retry_interval_ms_ += step;
  } else if (!server_switched_) {
    server_switched_ = true;
    InitServerAddress();
    retry_interval_ms_ = base;
  }
}

// Opens a new login round after the server fell silent. Clearing logged_in_ stops the user
// requests until the server answers, and login_lost_ makes that answer reach the callbacks as
// OnLoginRegained. relogin_rounds_ goes on counting for the reports, while rounds_since_login_
// returns to 0 on success and bounds the rounds.
void OnlineMgr::Relogin() {
  const NatClientConfig config = Config();
  if (rounds_since_login_ > config.online_disconnect_relogin_round) return;
  VELK_LOG_TRACE("[OnlineMgr]Relogin, start");
  ++relogin_rounds_;
  ++rounds_since_login_;
  login_lost_ = true;
  logged_in_ = false;
  // Gives the new round its own second look at the server list in NextRetryInterval.
  server_switched_ = false;
  login_request_time_ = 0;
  // Each round may use the whole attempt budget again, or a second round
  // after a long first one would send nothing.
  login_attempts_ = 0;
  retry_interval_ms_ = config.online_login_retry_base_interval_sec * 1000;
  InitServerAddress();
  RequestLogin();
  VELK_LOG_TRACE("[OnlineMgr]Relogin, end");
}

// Drains the socket until it has nothing more to give, so one call may run several handlers. This
// relies on a non-blocking socket: on a blocking one the loop would not return to its caller while
// the socket stays quiet.
void OnlineMgr::ReadPackage() {
  if (socket_ == platform::kInvalidSocket) return;
  for (;;) {
    uint32_t address = 0;
    uint16_t port = 0;
    int error = 0;
    const long received = platform::ReceiveFromIpv4(socket_, receive_buffer_,
                                                    sizeof(receive_buffer_),
                                                    &address, &port, &error);
    if (received > 0) {
      // Datagrams from another address or port are skipped. After a change of server this also
      // discards late answers from the previous one.
      if (address == server_ip_ && port == htons(server_port_)) {
        Dispatch(receive_buffer_, static_cast<size_t>(received));
      }
      continue;
    }
    if (received == 0) {
      VELK_LOG_ERROR("[OnlineMgr]ReadPackage, recv zero");
      // An empty datagram is legal in UDP and does not mean a closed connection, so reading goes
      // on.
      continue;
    }
    if (!platform::IsWouldBlock(error)) {
      VELK_LOGF_ERROR("[OnlineMgr]ReadPackage, error=%d", error);
    }
    return;
  }
}

// Reads the head, checks that the body it announces lies within the datagram, and hands the
// handler exactly that many bytes; extra bytes behind the body are ignored.
void OnlineMgr::Dispatch(const uint8_t* bytes, size_t size) {
  share::OnlinePkgHead head;
  const int head_length = head.Unpack(bytes, size);
  if (head_length <= 0) return;
  if (head.body_length > size - static_cast<size_t>(head_length)) return;
  // The handlers take these from the members for their duplicate test and logs, so they must be
  // set before the switch.
  received_msg_id_ = head.msg_id;
  received_seq_ = head.seq;
  const uint8_t* body = bytes + head_length;
  const size_t body_size = head.body_length;
  switch (head.command) {
    case p2p::kNatCmdLoginRsp:
      OnLoginRsp(body, body_size);
      break;
    case p2p::kNatCmdHeartbeatRsp:
      OnHeartbeatRsp(body, body_size);
      break;
    case p2p::kNatCmdInviteUserRsp:
      OnInviteUserRsp(body, body_size);
      break;
    case p2p::kNatCmdInviteUserNotify:
      OnInviteNotify(body, body_size);
      break;
    case p2p::kNatCmdAppendUsersRsp:
      OnActivateUsersRsp(body, body_size);
      break;
    case p2p::kNatCmdRemoveUsersRsp:
      OnInactivateUsersRsp(body, body_size);
      break;
    default:
      break;
  }
}

// True the first time a pair of user and message id is seen. The look-up comes before the
// clean-up, so a repeat is still dropped after the window if no newer message has pushed its entry
// out.
bool OnlineMgr::IsNewMessage(uint64_t user_id, uint64_t msg_id) {
  const auto key = std::make_pair(user_id, msg_id);
  if (seen_messages_.count(key) != 0) return false;
  const uint64_t now = options_.clock.Now();
  seen_messages_.insert(key);
  seen_order_.emplace_back(key, now);
  // seen_order_ is in order of arrival, so expired entries sit at the front: one noted at 1000
  // goes when a new message arrives at 31000 or later. The size test keeps the entry just added.
  while (seen_order_.size() > 1 &&
         now >= seen_order_.front().second + kDuplicateWindowMs) {
    seen_messages_.erase(seen_order_.front().first);
    seen_order_.pop_front();
  }
  return true;
}

namespace {

// The body of `command`, or null: a body of 0 bytes does not parse either.
template <class Message>
std::unique_ptr<Message> ParseBody(uint16_t command, const uint8_t* body,
                                   size_t size) {
  if (size == 0) return nullptr;
  std::unique_ptr<google::protobuf::Message> parsed =
      p2p::ParseNatServerBody(command, body, size);
  if (parsed == nullptr) return nullptr;
  // The downcast holds only if `Message` is the type ParseNatServerBody creates for `command`, so
  // callers must pass a matching pair. release() hands the object over without a copy.
  return std::unique_ptr<Message>(static_cast<Message*>(parsed.release()));
}

}  // namespace

// Failures are reported but not retried here: logged_in_ stays as it is, and CheckRetryLogin sends
// again when the interval is over.
void OnlineMgr::OnLoginRsp(const uint8_t* body, size_t size) {
  auto answer = ParseBody<NatUserLoginRsp>(p2p::kNatCmdLoginRsp, body, size);
  if (answer == nullptr) {
    VELK_LOG_ERROR("[OnlineMgr]OnLoginRsp, parse error");
    ReportLogin(-2);
    return;
  }
  // Tested before the result, so a repeated refusal is not reported twice either.
  if (!IsNewMessage(answer->user().velk_id(), received_msg_id_)) {
    VELK_LOGF_ERROR(
        "[OnlineMgr]OnLoginRsp, drop redundance, skey=%llu, msg_id=%llu, "
        "seq=%u",
        static_cast<ull>(skey_), static_cast<ull>(received_msg_id_),
        received_seq_);
    return;
  }
  if (answer->result() != 0) {
    VELK_LOGF_ERROR("[OnlineMgr]OnLoginRsp, failed, seq=%u, error=%u",
                    received_seq_, answer->result());
    ReportLogin(static_cast<int32_t>(answer->result()));
    return;
  }
  logged_in_ = true;
  rounds_since_login_ = 0;
  // A new login starts the silence check afresh.
  last_heartbeat_response_ = options_.clock.Now();
  ReportLogin(0);
  VELK_LOGF_TRACE("[OnlineMgr]OnLoginRsp, success, skey=%llu, seq=%u",
                  static_cast<ull>(skey_), received_seq_);
  // Set by Relogin alone, so the first login does not count as regained. It is cleared before the
  // callbacks run, which keeps a later answer from announcing the same recovery again.
  if (login_lost_) {
    login_lost_ = false;
    for (IOnlineCallback* callback : callbacks_) callback->OnLoginRegained();
  }
}

// Repeats are not filtered: a second copy just refreshes the time again, and any readable answer
// proves that the server still responds.
void OnlineMgr::OnHeartbeatRsp(const uint8_t* body, size_t size) {
  auto answer =
      ParseBody<NatUserHeartbeatRsp>(p2p::kNatCmdHeartbeatRsp, body, size);
  if (answer == nullptr) {
    VELK_LOG_ERROR("[OnlineMgr]OnHeartbeatRsp, parse error!");
    return;
  }
  last_heartbeat_response_ = options_.clock.Now();
  // A restarted server is taken to have lost the activated users, so they are sent to it again.
  if (answer->has_svr_restart() && answer->svr_restart() != 0) {
    ReactivateUsers();
  }
  VELK_LOGF_TRACE("[OnlineMgr]OnHeartbeatRsp, skey=%llu, seq=%u",
                  static_cast<ull>(skey_), received_seq_);
}

// Passes the outcome for each invited user to each callback. The log has the server's raw number,
// the callbacks the folded one: a result of 5 is logged as 5 and delivered as 1.
void OnlineMgr::OnInviteUserRsp(const uint8_t* body, size_t size) {
  auto answer =
      ParseBody<NatInviteUserRsp>(p2p::kNatCmdInviteUserRsp, body, size);
  if (answer == nullptr) {
    VELK_LOG_ERROR("[OnlineMgr]OnInviteUserRsp, parse error!");
    return;
  }
  if (!IsNewMessage(answer->user().velk_id(), received_msg_id_)) {
    VELK_LOGF_ERROR(
        "[OnlineMgr]OnInviteUserRsp, drop redundance, skey=%llu, msg_id=%llu, "
        "seq=%u",
        static_cast<ull>(skey_), static_cast<ull>(received_msg_id_),
        received_seq_);
    return;
  }
  VELK_LOGF_TRACE("[OnlineMgr]OnInviteUserRsp, result=%u, detail in below:",
                  answer->result());
  for (const NatInvitedUserResult& entry : answer->invited_users_result()) {
    VELK_LOGF_TRACE(
        "[OnlineMgr]OnInviteUserRsp, user result: inviter=%llu, "
        "channel_id=%llu, invitee=%llu, game_id=%llu, inst_id=%llu, result=%u",
        static_cast<ull>(answer->user().velk_id()),
        static_cast<ull>(answer->channel_id()),
        static_cast<ull>(entry.user().velk_id()),
        static_cast<ull>(entry.user().game_id()),
        static_cast<ull>(entry.user().inst_id()),
        static_cast<unsigned>(entry.result()));
    for (IOnlineCallback* callback : callbacks_) {
      callback->OnInviteUserResult(answer->user(), entry.user(),
                                   answer->channel_id(),
                                   MapInviteResult(entry.result()));
    }
  }
}

// Records the channel first and tells the callbacks last, so a callback can already find it
// through GetChannelInfo or GetPrivateChannelId.
void OnlineMgr::OnInviteNotify(const uint8_t* body, size_t size) {
  auto notify =
      ParseBody<NatInviteUserNotify>(p2p::kNatCmdInviteUserNotify, body, size);
  if (notify == nullptr) {
    VELK_LOG_ERROR("[OnlineMgr]OnInviteNotify, parse error!");
    return;
  }
  if (!IsNewMessage(notify->from_user().velk_id(), received_msg_id_)) {
    VELK_LOGF_ERROR(
        "[OnlineMgr]OnInviteNotify, drop redundance, skey=%llu, msg_id=%llu, "
        "seq=%u",
        static_cast<ull>(skey_), static_cast<ull>(received_msg_id_),
        received_seq_);
    return;
  }
  const NetRelayChlInfo& relay_chl = notify->relay_chl();
  // emplace leaves an existing entry alone: the first description of a channel id stays stored,
  // while the callbacks get the one just received.
  channel_infos_.emplace(relay_chl.channel_id(), relay_chl);
  if (IsPrivateChannelUserData(relay_chl.user_data())) {
    // The key is the invited local user, then the inviting peer, the order GetPrivateChannelId
    // asks in. A later invite of the same pair replaces the channel id.
    private_channels_[{notify->to_user().velk_id(),
                       notify->from_user().velk_id()}] = relay_chl.channel_id();
  }
  VELK_LOGF_TRACE(
      "[OnlineMgr]OnInviteNotify, inviter=%llu, channel_id=%llu, invitee=%llu "
      "relay_ip=%s, relay_port=%u",
      static_cast<ull>(notify->from_user().velk_id()),
      static_cast<ull>(relay_chl.channel_id()),
      static_cast<ull>(notify->to_user().velk_id()),
      DottedOf(htonl(relay_chl.relay_ip())).c_str(), relay_chl.relay_port());
  for (IOnlineCallback* callback : callbacks_) {
    callback->OnInviteUserNotify(notify->from_user(), notify->to_user(),
                                 relay_chl);
  }
}

// Settles which of the requested users the server accepted. A refused user stays in online_ids_ as
// false, so a further ActivateUsers for it sends nothing until it is inactivated or the server
// reports a restart.
void OnlineMgr::OnActivateUsersRsp(const uint8_t* body, size_t size) {
  auto answer =
      ParseBody<NatAppendUsersRsp>(p2p::kNatCmdAppendUsersRsp, body, size);
  if (answer == nullptr) {
    VELK_LOG_ERROR("[OnlineMgr]OnActivateUsersRsp, parse error!");
    return;
  }
  if (!IsNewMessage(answer->user().velk_id(), received_msg_id_)) {
    VELK_LOGF_ERROR(
        "[OnlineMgr]OnActivateUsersRsp drop redundance, skey=%llu, "
        "msg_id=%llu, seq=%u",
        static_cast<ull>(skey_), static_cast<ull>(received_msg_id_),
        received_seq_);
    return;
  }
  int success_count = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(users_lock_);
    for (const NatOperUserResult& entry : answer->append_users_result()) {
      auto it = online_ids_.find(entry.user().velk_id());
      // The user was inactivated while the request was under way; inserting it here would bring it
      // back.
      if (it == online_ids_.end()) continue;
      it->second = p2p::IsAppendConfirmed(entry);
      if (it->second) ++success_count;
    }
  }
  // Invites that waited for a confirmation are still queued, but the last pass cleared the flag;
  // this makes the next tick try them again.
  if (success_count > 0) has_pending_ = true;
  VELK_LOGF_TRACE("[OnlineMgr]OnActivateUsersRsp, success_count=%d",
                  success_count);
}

void OnlineMgr::OnInactivateUsersRsp(const uint8_t* body, size_t size) {
  auto answer =
      ParseBody<NatRemoveUsersRsp>(p2p::kNatCmdRemoveUsersRsp, body, size);
  if (answer == nullptr) {
    VELK_LOG_ERROR("[OnlineMgr]OnInactivateUsersRsp, parse error!");
    return;
  }
  if (!IsNewMessage(answer->user().velk_id(), received_msg_id_)) {
    VELK_LOGF_ERROR(
        "[OnlineMgr]OnInactivateUsersRsp, drop redundance, skey=%llu, "
        "msg_id=%llu, seq=%u",
        static_cast<ull>(skey_), static_cast<ull>(received_msg_id_),
        received_seq_);
    return;
  }
  VELK_LOG_TRACE("[OnlineMgr]OnInactivateUsersRsp");
}

void OnlineMgr::MarkVelkIdsActivated(const std::vector<uint64_t>& ids) {
  std::lock_guard<std::recursive_mutex> hold(users_lock_);
  auto next = std::make_shared<ActivatedIds>(activated_ids_.Read());
  next->ids.insert(next->ids.end(), ids.begin(), ids.end());
  std::sort(next->ids.begin(), next->ids.end());
  next->ids.erase(std::unique(next->ids.begin(), next->ids.end()),
                  next->ids.end());
  activated_ids_.Publish(std::move(next));
}

void OnlineMgr::UnmarkVelkIdsActivated(const std::vector<uint64_t>& ids) {
  std::lock_guard<std::recursive_mutex> hold(users_lock_);
  auto next = std::make_shared<ActivatedIds>(activated_ids_.Read());
  std::erase_if(next->ids, [&ids](uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  });
  activated_ids_.Publish(std::move(next));
}

bool OnlineMgr::IsVelkIdActivated(uint64_t id) const {
  if (id == LocalId()) return true;
  const std::vector<uint64_t>& activated = activated_ids_.Read().ids;
  return std::binary_search(activated.begin(), activated.end(), id);
}

// True for another user only after the server's confirmation; an id whose request is still
// unanswered is in the map as false.
bool OnlineMgr::IsVelkIdOnline(uint64_t id) const {
  if (id == LocalId()) return true;
  std::lock_guard<std::recursive_mutex> hold(users_lock_);
  auto it = online_ids_.find(id);
  return it != online_ids_.end() && it->second;
}

// Queues the request for the next tick that has a login. The queue is not covered by users_lock_,
// so callers must not run beside OnTick.
void OnlineMgr::ActivateUsers(const std::vector<uint64_t>& ids) {
  if (ids.empty()) return;
  PendingOperation operation;
  // The kinds are those RunPending switches on: 1 invites, 2 activates, 3 inactivates.
  operation.kind = 2;
  for (uint64_t id : ids) operation.users.push_back(KeyOf(id));
  pending_ops_.push_back(std::move(operation));
  has_pending_ = true;
}

void OnlineMgr::InactivateUsers(const std::vector<uint64_t>& ids) {
  if (ids.empty()) return;
  PendingOperation operation;
  operation.kind = 3;
  for (uint64_t id : ids) operation.users.push_back(KeyOf(id));
  pending_ops_.push_back(std::move(operation));
  has_pending_ = true;
}

// Copies the channel description into the operation, so the caller's object may go away while the
// invite waits.
void OnlineMgr::InviteUsers(uint64_t inviter, const NetRelayChlInfo& relay_chl,
                            const std::vector<uint64_t>& invitees) {
  if (invitees.empty()) return;
  PendingOperation operation;
  operation.kind = 1;
  operation.user_id = inviter;
  operation.relay_chl = relay_chl;
  for (uint64_t id : invitees) operation.users.push_back(KeyOf(id));
  pending_ops_.push_back(std::move(operation));
  has_pending_ = true;
}

// `out` may be null for a mere test of presence, and is left untouched when the channel is
// unknown.
bool OnlineMgr::GetChannelInfo(uint64_t channel_id,
                               NetRelayChlInfo* out) const {
  auto it = channel_infos_.find(channel_id);
  if (it == channel_infos_.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

bool OnlineMgr::GetPrivateChannelId(uint64_t local_id, uint64_t peer_id,
                                    uint64_t* channel_id) const {
  auto it = private_channels_.find({local_id, peer_id});
  if (it == private_channels_.end()) return false;
  if (channel_id != nullptr) *channel_id = it->second;
  return true;
}

// Runs the queue in order but lets later operations pass one that waits. An activation followed by
// an invite from that user takes two passes: the first sends the activation and keeps the invite,
// the second sends the invite once the answer has come.
void OnlineMgr::ProcessPendingOperations() {
  if (!has_pending_) return;
  for (auto it = pending_ops_.begin(); it != pending_ops_.end();) {
    if (RunPending(&*it)) {
      it = pending_ops_.erase(it);
    } else {
      ++it;
    }
  }
  // Cleared even when operations remain: what they wait for can change only through an activation
  // answer, and that sets the flag again.
  has_pending_ = false;
}

// Returns true when the operation is finished and may leave the queue, false to keep it. The
// result of the send is not part of this, so a request is attempted once.
bool OnlineMgr::RunPending(PendingOperation* operation) {
  switch (operation->kind) {
    case 1: {
      if (operation->user_id != LocalId()) {
        std::unique_lock<std::recursive_mutex> hold(users_lock_);
        auto it = online_ids_.find(operation->user_id);
        if (it == online_ids_.end()) return true;  // unknown: dropped
        if (!it->second) return false;  // waits for the activation answer
      }
      RequestNatInviteUser(operation->user_id, operation->relay_chl,
                           operation->users);
      return true;
    }
    case 2: {
      std::vector<NatUserKey> request;
      {
        std::lock_guard<std::recursive_mutex> hold(users_lock_);
        for (const NatUserKey& user : operation->users) {
          // emplace succeeds only for an id that is not yet listed, so users already requested or
          // confirmed are not sent again. The false stands until the answer arrives.
          if (online_ids_.emplace(user.velk_id(), false).second) {
            request.push_back(user);
          }
        }
      }
      // Sent after the inner block has released users_lock_, so other threads do not wait on the
      // socket.
      if (!request.empty()) RequestActivateVelkId(request);
      return true;
    }
    case 3: {
      std::vector<NatUserKey> request;
      {
        std::lock_guard<std::recursive_mutex> hold(users_lock_);
        for (const NatUserKey& user : operation->users) {
          // Ids that were not listed are left out, and if none were, no request is sent. Erasing
          // also makes a late activation answer for the user pass without effect.
          if (online_ids_.erase(user.velk_id()) != 0) request.push_back(user);
        }
      }
      if (!request.empty()) RequestInactivateVelkId(request);
      return true;
    }
    default:
      return true;
  }
}

// Asks the server again for the users in online_ids_, both confirmed and unconfirmed ones.
// ActivateUsers could not do this, as it skips ids that are already listed.
void OnlineMgr::ReactivateUsers() {
  std::vector<NatUserKey> users;
  size_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(users_lock_);
    for (auto& [id, confirmed] : online_ids_) {
      // Until the new answer arrives the user counts as not online, and invites in its name wait
      // as they did the first time.
      confirmed = false;
      users.push_back(KeyOf(id));
    }
    count = online_ids_.size();
  }
  if (!users.empty()) RequestActivateVelkId(users);
  VELK_LOGF_TRACE("[OnlineMgr]ReactivateUsers, user count=%u",
                  static_cast<unsigned>(count));
}

}  // namespace velk::service
