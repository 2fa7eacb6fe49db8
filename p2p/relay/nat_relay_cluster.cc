/*
 * Fetches the relay answer from a cluster server over one TCP connection. Start picks an address
 * and connects, OnWritable sends the request once connected, and OnReadable takes in first the
 * head and then the body, whose result goes to the notifier. buffer_, done_ and expected_ serve
 * sending, head and body in turn, so each stage sets them before the next begins. Failures after a
 * connect go through MarkFailure, which reports them and normally starts again with the next
 * address; only when that start fails does the notifier hear of it.
 */
#include "p2p/relay/nat_relay_cluster.h"

#include <cerrno>
#include <utility>

#include "p2p/p2sp/relay_utils.h"
#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "platform/random.h"
#include "platform/socket_io.h"
#include "relay_cluster_message.pb.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_policy.h"

namespace velk::service {
namespace {

// Indexed by the numeric state, so the order must match the state values; anything outside 0 to 6
// gives an empty text.
const char* StateName(int state) {
  static const char* const kNames[] = {
      "CLUSTER_STAT_UNINITED",       "CLUSTER_STAT_CONNECTTING",
      "CLUSTER_STAT_REQUESTING",     "CLUSTER_STAT_HEAD_RECEIVING",
      "CLUSTER_STAT_BODY_RECEIVING", "CLUSTER_STAT_COMPLETED",
      "CLUSTER_STAT_FAILED",
  };
  return state >= 0 && state <= 6 ? kNames[state] : "";
}

// The errors after which a connection cannot carry the rest of the request. DoSendRequest gives up
// on these alone.
bool IsReset(int error) {
  return error == ENETRESET || error == ECONNABORTED || error == ECONNRESET ||
         error == EPIPE;
}

// Passed to report_failure and, when no retry gets going, to ClusterOpFailed. kErrNoAddress also
// tells MarkFailure that a retry had no address to try.
constexpr int32_t kErrSocket = 1;
constexpr int32_t kErrClosed = 2;
constexpr int32_t kErrConnect = 3;
constexpr int32_t kErrNoAddress = 4;
constexpr int32_t kErrHead = 5;
constexpr int32_t kErrCommand = 6;
constexpr int32_t kErrTimeOut = 9;

}  // namespace

// Returns a number below `bound` by scaling 32 random bits: with bound 6, bits 0x80000000 give 3
// and 0xFFFFFFFF give 5. A bound of 0 or 1, or a failed random read, gives 0.
uint32_t KernelDraw(uint32_t bound) {
  uint32_t bits = 0;
  if (bound <= 1 || !platform::RandomBytes(&bits, sizeof bits, nullptr)) {
    return 0;
  }
  return static_cast<uint32_t>((uint64_t{bits} * bound) >> 32);
}

// Host, port and time-out are read from VelkConfig at each call, so a retry sees current settings.
// `qos` is captured as a bare pointer and must outlive the environment.
RelayClusterEnv ProcessClusterEnv(RelayQosContext* qos) {
  RelayClusterEnv env;
  static_cast<RelayEnv&>(env) = RelayEnv::Process(qos);
  env.host = [] { return VelkConfig::Instance().relay_cluster_host(); };
  env.port = [] { return VelkConfig::Instance().relay_cluster_port(); };
  env.connect_timeout_ms = [] {
    return VelkConfig::Instance().connect_relay_cluster_timeout;
  };
  env.resolve = [](const std::string& host, std::vector<uint32_t>* out) {
    int error = 0;
    return platform::ResolveIpv4(host, out, &error);
  };
  env.fixed_ips = [](const std::string& host, std::vector<std::string>* out) {
    return ServicePolicy::Instance().GetServiceDomainIps(host, out);
  };
  env.draw = KernelDraw;
  env.game_version = GetServiceClientVersion;
  env.client_version = GetServiceSdkVersion;
  env.report_failure = [qos](const ClusterFailure& f) {
    qos->QosRelayClusterFailure(f.ip, f.port, f.error, f.cluster_error,
                                f.try_count);
  };
  env.report_client_addr = [qos](const RelayClientAddr& addr) {
    qos->cluster_client_addr.CopyFrom(addr);
  };
  return env;
}

NatRelayCluster::NatRelayCluster(RelayWorker* worker, RelayClusterEnv env)
    : worker_(worker), env_(std::move(env)) {}

void NatRelayCluster::SetNotifier(ClusterOperationEvent* notifier) {
  VELK_LOGF_TRACE("NatRelayCluster::SetNotifier. notifier=%p",
                  static_cast<void*>(notifier));
  notifier_ = notifier;
}

// Makes one attempt and returns 0 once a connect is under way, not when it has succeeded.
// MarkFailure passes false for `report_failures` when it retries, which keeps the two from calling
// each other without end.
int32_t NatRelayCluster::Start(uint32_t isp, bool report_failures) {
  ++try_count_;
  // Kept so that a retry asks for the same ISP.
  isp_ = isp;
  VELK_LOGF_TRACE("NatRelayCluster::Start. isp=%d, try_count=%d",
                  static_cast<int>(isp), try_count_);
  int error = 0;
  socket_ = platform::CreateTcpSocket(&error);
  if (socket_ == platform::kInvalidSocket ||
      !platform::SetNonBlocking(socket_, &error)) {
    VELK_LOGF_ERROR("NatRelayCluster::Start. CreateNonBlockTcpSocket failed");
    DropSocket();
    if (report_failures) MarkFailure(kErrSocket, 0);
    return kErrSocket;
  }
  // Has to come before the connect, which sets write interest on the registered socket.
  worker_->RegisterSocket(socket_, this);
  uint32_t address = 0;
  if (!GetRelayClusterIP(&address)) {
    VELK_LOGF_ERROR("NatRelayCluster::Start. Have no valid cluster server ip");
    // When this is MarkFailure's retry, the socket is still open on return and MarkFailure closes
    // it.
    if (report_failures) MarkFailure(kErrNoAddress, 0);
    return kErrNoAddress;
  }
  if (!ConnectRelayCluster(address)) {
    if (report_failures) MarkFailure(kErrSocket, 0);
    return kErrSocket;
  }
  return 0;
}

// Hands out one address per call: first the resolved ones in random order, then the fixed list,
// which is fetched once. If two are resolved and one is fixed, three calls succeed and the fourth
// returns false. When resolving yields nothing, the fixed list is used in the same call.
bool NatRelayCluster::GetRelayClusterIP(uint32_t* address) {
  if (address_index_ >= addresses_.size() && !fixed_list_fetched_) {
    address_index_ = 0;
    if (addresses_.empty()) {
      if (env_.resolve(env_.host(), &addresses_)) Shuffle();
    } else {
      // Left empty on purpose, so that the check below goes on to the fixed list instead of
      // resolving the host again.
      addresses_.clear();  // the resolved ones are used up
    }
    if (addresses_.empty()) {
      // Set before the outcome is known, so a failed fetch is not repeated either.
      fixed_list_fetched_ = true;
      std::vector<std::string> texts;
      const bool ok = env_.fixed_ips(env_.host(), &texts);
      VELK_LOGF_ERROR(
          "NatRelayCluster::GetRelayClusterIP. Get fixed ip list, result=%s",
          ok ? "succeeded" : "failed");
      if (ok) {
        for (const std::string& text : texts) {
          VELK_LOGF_ERROR("\t\tfixed ip = %s", text.c_str());
          uint32_t parsed = 0;
          // A text that is no address is skipped, not tried as 255.255.255.255.
          if (platform::ParseDottedIpv4(text, &parsed)) {
            addresses_.push_back(parsed);
          }
        }
        Shuffle();
      }
    }
  }
  if (address_index_ >= addresses_.size()) return false;
  *address = addresses_[address_index_++];
  return true;
}

// Fisher-Yates from the back: each position swaps with one at or before it, which spreads clients
// over the servers.
void NatRelayCluster::Shuffle() {
  for (size_t i = addresses_.size(); i > 1; --i) {
    const uint32_t j = env_.draw(static_cast<uint32_t>(i));
    // `draw` can be replaced, so a result outside the range is turned into a swap of the element
    // with itself.
    std::swap(addresses_[i - 1], addresses_[j < i ? j : i - 1]);
  }
}

bool NatRelayCluster::ConnectRelayCluster(uint32_t address) {
  const uint16_t port = env_.port();
  VELK_LOGF_ERROR(
      "NatRelayCluster::ConnectRelayCluster. cluster_svr_ip=%s, "
      "port=%d",
      IpToText(address).c_str(), static_cast<int>(port));
  // Stored in host order before the connect is tried, so that a connect failing at once is
  // reported with its address.
  cluster_ip_ = __builtin_bswap32(address);
  cluster_port_ = port;
  const int result = platform::ConnectIpv4(
      socket_, address, static_cast<uint16_t>((port >> 8) | (port << 8)));
  // A non-blocking connect normally answers EINPROGRESS. An immediate success takes the same path,
  // since the socket then reports itself writable.
  if (result != 0 && result != EINPROGRESS && result != EAGAIN) {
    VELK_LOGF_ERROR("Failed to connect relay cluster. err=%d", result);
    return false;
  }
  worker_->SetWriteInterest(socket_, true);
  EnterState(kStateConnecting);
  // Nothing later in the attempt resets this, so the time-out covers connecting, sending and
  // receiving together.
  elapsed_ms_ = 0;
  return true;
}

// A finished connect can make the socket ready whether it worked or not; the pending error tells
// the two apart.
bool NatRelayCluster::ConnectFailed() {
  return platform::PendingSocketError(socket_) != 0;
}

void NatRelayCluster::OnWritable(platform::SocketHandle socket) {
  // Ignores events for a socket that a retry has since replaced.
  if (socket != socket_) return;
  if (state_ == kStateConnecting) {
    if (ConnectFailed()) {
      VELK_LOGF_ERROR("NatRelayCluster::OnExcpetion. Connection Failed");
      MarkFailure(kErrConnect, 0);
      return;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    platform::LocalAddressIpv4(socket_, &ip, &port, nullptr);
    local_ip_ = ip;
    VELK_LOGF_ERROR("NatRelayCluster::OnWritable, connection is successful.");
    VELK_LOGF_ERROR("NatRelayCluster::OnWritable, ip=%s, port=%d",
                    IpToText(ip).c_str(), (port >> 8) | ((port & 0xFF) << 8));
    // Must precede the request: sending can finish at once and move on to head receiving, which a
    // later EnterState here would undo.
    EnterState(kStateRequesting);
    MakeRelayClusterReq();
  } else if (state_ == kStateRequesting) {
    // The rest of a request that did not fit into the first send.
    DoSendRequest();
  }
}

void NatRelayCluster::MakeRelayClusterReq() {
  RelayClusterRequest request;
  request.set_request_relay_nodes(true);
  // Without a known ISP the request also asks for the configuration; with one it names the ISP and
  // flags it as assigned.
  request.set_request_config(isp_ == 0);
  if (isp_ != 0) {
    request.set_client_isp(isp_);
    request.set_flag(RELAY_CLUSTER_REQ_USER_ASSIGN_ISP);
  }
  request.mutable_user_key()->set_user_id(env_.user_id());
  request.mutable_user_key()->set_game_id(env_.game_id());
  request.set_game_version(env_.game_version());
  request.set_client_version(env_.client_version());
  const int packed =
      DoPackPkg<RELAY_CMD_CLUSTER_REQ>(request, buffer_, kBufferSize);
  if (packed <= 0) {
    MarkFailure(kErrSocket, 0);
    return;
  }
  expected_ = packed;
  done_ = 0;
  VELK_LOGF_TRACE("MakeRelayClusterReq. RelayClusterRequest size=%d, pkg=%s",
                  packed, request.ShortDebugString().c_str());
  DoSendRequest();
}

// Makes one send and leaves the rest to the next writable event: of 120 bytes with 50 taken, done_
// is 50 and the next call offers 70. False means that MarkFailure has already run, so the socket
// may belong to a new attempt.
bool NatRelayCluster::DoSendRequest() {
  if (done_ == expected_) return true;
  int error = 0;
  const long sent =
      platform::SendOnce(socket_, buffer_ + done_, expected_ - done_, &error);
  if (sent < 0) {
    if (platform::IsWouldBlock(error)) {
      worker_->SetWriteInterest(socket_, true);
      return true;
    }
    if (IsReset(error)) {
      VELK_LOGF_ERROR("DoSendRequest. err=%d", error);
      MarkFailure(kErrSocket, 0);
      return false;
    }
    return true;
  }
  VELK_LOGF_TRACE("DoSendRequest. Send data to cluster server, len=%d",
                  static_cast<int>(sent));
  done_ += static_cast<int32_t>(sent);
  if (done_ == expected_) {
    // From here on the counters describe the answer: 0 of kRelayPkgHeadLen bytes received.
    done_ = 0;
    expected_ = static_cast<int32_t>(kRelayPkgHeadLen);
    EnterState(kStateHeadReceiving);
  } else {
    worker_->SetWriteInterest(socket_, true);
  }
  return true;
}

void NatRelayCluster::OnReadable(platform::SocketHandle socket) {
  if (socket != socket_) return;
  // A refused connect may show up as readable before it shows up as writable.
  if (state_ == kStateConnecting && ConnectFailed()) {
    VELK_LOGF_ERROR("NatRelayCluster::OnExcpetion. Connection Failed");
    MarkFailure(kErrConnect, 0);
    return;
  }
  if (state_ != kStateHeadReceiving && state_ != kStateBodyReceiving) return;
  // Every failure returns: a retry's new socket is read by its own event.
  while (socket_ != platform::kInvalidSocket) {
    const uint32_t remaining = static_cast<uint32_t>(expected_ - done_);
    // Also refuses oversized answers: ParseClusterRspHeader caps expected_ at kBufferSize, so such
    // a body arrives here with exactly that much remaining. The largest body taken is kBufferSize
    // - 1 bytes.
    if (remaining >= kBufferSize) {
      VELK_LOGF_ERROR("[NatRelayCluster] OnReadable, net buffer is too small.");
      MarkFailure(kErrSocket, 0);
      return;
    }
    int error = 0;
    const long got =
        platform::ReceiveOnce(socket_, buffer_ + done_, remaining, &error);
    // The server closed the connection before the expected bytes were complete.
    if (got == 0) {
      VELK_LOGF_ERROR(
          "[NatRelayCluster] OnReadable, connection has been closed");
      MarkFailure(kErrClosed, 0);
      return;
    }
    if (got < 0) {
      if (platform::IsWouldBlock(error)) return;
      VELK_LOGF_ERROR("[NatRelayCluster] OnReadable, error=%d", error);
      MarkFailure(kErrSocket, 0);
      return;
    }
    done_ += static_cast<int32_t>(got);
    if (done_ < expected_) continue;
    // Parsing may close the socket or start a retry. A new socket can get the same handle value,
    // so the check after parsing looks at the state as well; only a head that was accepted keeps
    // the loop going.
    const platform::SocketHandle reading = socket_;
    if (state_ == kStateHeadReceiving) {
      ParseClusterRspHeader();
    } else {
      ParseClusterRspBody();
    }
    if (socket_ != reading || state_ != kStateBodyReceiving) return;
  }
}

void NatRelayCluster::ParseClusterRspHeader() {
  if (head_.Unpack(buffer_, kRelayPkgHeadLen) <= 0) {
    VELK_LOGF_ERROR(
        "NatRelayCluster::ParseClusterRspHeader, parse header error!");
    MarkFailure(kErrHead, 0);
    return;
  }
  if (head_.cmd != RELAY_CMD_CLUSTER_RSP) {
    VELK_LOGF_ERROR(
        "<NatRelayCluster> ParsePacketHeader, the received cmd(%d) is not "
        "known. ",
        static_cast<int>(head_.cmd));
    MarkFailure(kErrCommand, 0);
    return;
  }
  VELK_LOGF_ERROR("NatRelayCluster::ParseClusterRspHeader, success ");
  // The body overwrites the head in buffer_, which is fine because head_ holds the unpacked
  // fields.
  done_ = 0;
  // Unpack bounds body_len + ext_len by pkg_len; the rest is checked by the
  // read loop against the buffer.
  const uint64_t rest = uint64_t{head_.pkg_len} - kRelayPkgHeadLen;
  expected_ = static_cast<int32_t>(rest > kBufferSize ? kBufferSize : rest);
  EnterState(kStateBodyReceiving);
  // Nothing to wait for: a 0-byte read would look like a close.
  if (expected_ == 0) ParseClusterRspBody();
}

void NatRelayCluster::ParseClusterRspBody() {
  RelayClusterResponse answer;
  // An answer without a body is an error even when the head is valid. Extension bytes after the
  // body are received but not parsed.
  if (head_.body_len == 0 || !answer.ParseFromArray(buffer_, head_.body_len)) {
    VELK_LOGF_ERROR("NatRelayCluster::ParseClusterRspBody, parse body error");
    MarkFailure(kClusterErrorBadAnswer, 0);
    return;
  }
  // Done before the result is checked, so the client's address is reported even when the server
  // refuses the request.
  if (answer.has_client_addr()) env_.report_client_addr(answer.client_addr());
  VELK_LOGF_ERROR("NatRelayMediator::ClusterOpComplete, err_code:%d",
                  static_cast<int>(answer.result()));
  if (answer.result() != 0) {
    MarkFailure(kClusterErrorAnswerFailed, answer.result());
    return;
  }
  VELK_LOGF_ERROR("NatRelayCluster::ParseClusterRspBody, success ");
  // Socket and state are settled before the callback, so the notifier finds the step finished.
  DropSocket();
  EnterState(kStateCompleted);
  if (notifier_ != nullptr) notifier_->ClusterOpComplete(answer);
}

// Reports the failure, then tries the next address; the notifier is called only when no new
// attempt starts. If the last address times out, the report carries kErrTimeOut, Start returns
// kErrNoAddress, and the notifier gets 4 as the code.
void NatRelayCluster::MarkFailure(int32_t error, int32_t cluster_error) {
  // Copied first because Start raises try_count_ and may replace the address.
  const ClusterFailure first{cluster_ip_, cluster_port_, error, cluster_error,
                             try_count_};
  env_.report_failure(first);
  // Start stores a new handle in socket_, so the old one has to be closed before it.
  DropSocket();
  int32_t code = error;
  // With this answer no other server is tried.
  if (cluster_error != kRelayErrRelayNotSupport) {
    const int32_t retry = Start(isp_, false);
    if (retry == 0) return;
    VELK_LOGF_ERROR("NatRelayCluster::MarkFailure. Retry failed");
    // Without an address no connect was tried, so there is no second failure to report.
    if (retry != kErrNoAddress) {
      env_.report_failure({first.ip, first.port, retry, 0, try_count_});
    }
    DropSocket();
    code = retry;
  }
  EnterState(kStateFailed);
  if (notifier_ != nullptr) notifier_->ClusterOpFailed(code, cluster_error);
}

void NatRelayCluster::OnTimer(uint64_t elapsed_ms) {
  // Relies on the working states being numbered without gaps from connecting to body receiving.
  // Outside them no time is counted.
  if (state_ < kStateConnecting || state_ > kStateBodyReceiving) return;
  // Adds up the caller's intervals instead of reading a clock, so it is only as precise as the
  // ticks.
  elapsed_ms_ += elapsed_ms;
  if (elapsed_ms_ >= env_.connect_timeout_ms()) {
    VELK_LOGF_ERROR("NatRelayCluster::OnUpdate. time-out, state=%s",
                    StateName(state_));
    MarkFailure(kErrTimeOut, 0);
  }
}

// Tells how long the caller may wait before OnTimer has something to do: with a time-out of 3000
// and 1200 elapsed, 1800. An overdue attempt gives 0, where plain subtraction would wrap.
uint64_t NatRelayCluster::MsUntilDue() const {
  if (state_ < kStateConnecting || state_ > kStateBodyReceiving) {
    return kRelayNothingDue;
  }
  const uint64_t timeout = env_.connect_timeout_ms();
  return elapsed_ms_ < timeout ? timeout - elapsed_ms_ : 0;
}

void NatRelayCluster::OnExcpetion(platform::SocketHandle socket) {
  if (socket != socket_) return;
  // Once connected, errors are left to the send and receive calls or to the time-out.
  if (state_ != kStateConnecting) {
    VELK_LOGF_ERROR(
        "NatRelayCluster::OnExcpetion. state mismatched, cur state=%d", state_);
    return;
  }
  VELK_LOGF_ERROR("NatRelayCluster::OnExcpetion. Connection Failed, error=%d",
                  platform::PendingSocketError(socket_));
  MarkFailure(kErrConnect, 0);
}

void NatRelayCluster::EnterState(int state) {
  VELK_LOGF_TRACE(
      "NatRelayCluster::EnterState. previous state=%s, new state=%s",
      StateName(state_), StateName(state));
  state_ = state;
}

void NatRelayCluster::DropSocket() { worker_->CloseRegisteredSocket(&socket_); }

// Unlike DropSocket this also forgets the server, so a failure before the next connect is not
// reported under the old address. The state stays as it was and the notifier is not called.
void NatRelayCluster::CloseSocket() {
  DropSocket();
  cluster_ip_ = 0;
  cluster_port_ = 0;
}

}  // namespace velk::service
