/*
 * Asks a list of ping servers over one non-blocking UDP socket how they see the client, and ORs
 * the ISP values they return. Start opens the socket, builds entries_ and sends the first pass;
 * after that OnTimer sends a further pass per tick while OnReadable collects answers. Both meet in
 * responders_: a server listed there is skipped by later passes, and once it is as large as
 * entries_ the step ends. MarkComplete and MarkFailure end a running step: they close the socket,
 * set the state, report to the environment and call the notifier last.
 */
#include "p2p/relay/nat_ping_server.h"

#include <algorithm>
#include <utility>

#include "p2p/p2sp/relay_utils.h"
#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "ping_svr_message.pb.h"
#include "platform/socket_io.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {
namespace {

// Indexed by the numeric state, so a new state needs both a name here and a higher bound; a value
// outside 0 to 3 gives an empty text.
const char* StateName(int state) {
  static const char* const kNames[] = {
      "PINGSVR_STATE_UNINITED", "PINGSVR_STATE_TESTING",
      "PINGSVR_STATE_COMPLETED", "PINGSVR_STATE_FAILED"};
  return state >= 0 && state <= 3 ? kNames[state] : "";
}

// Its own inverse: 0x1234 becomes 0x3412 and back, so it serves host-to-network and
// network-to-host alike on a little-endian host.
uint16_t Swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

}  // namespace

// The lambdas read VelkConfig at each call, so a changed setting applies to a running step. `qos`
// is captured as a bare pointer and must outlive the returned environment.
PingClientEnv ProcessPingEnv(RelayQosContext* qos) {
  PingClientEnv env;
  // Assigns just the RelayEnv base part; the ping-specific members are set one by one below.
  static_cast<RelayEnv&>(env) = RelayEnv::Process(qos);
  env.ping_max_count = [] { return VelkConfig::Instance().ping_max_count; };
  env.quota = [] {
    return VelkConfig::Instance().relay_heartbeat_link_max_count;
  };
  env.timeout_ms = [] { return VelkConfig::Instance().ping_server_timeout; };
  env.report = [qos](uint32_t isp, uint32_t count) {
    qos->isp_detected = isp;
    qos->ping_svr_return_count = count;
  };
  return env;
}

NatPingServer::NatPingServer(RelayWorker* worker, PingClientEnv env)
    : worker_(worker), env_(std::move(env)) {}

void NatPingServer::SetNotifier(PingSvrOperationEvent* notifier) {
  VELK_LOGF_TRACE("NatPingServer::SetNotifier. notifier=%p",
                  static_cast<void*>(notifier));
  notifier_ = notifier;
}

bool NatPingServer::Start(const std::vector<PingServerInfo>& servers) {
  if (servers.empty()) return false;
  int error = 0;
  socket_ = platform::CreateUdpSocket(&error);
  if (socket_ == platform::kInvalidSocket) return false;
  if (!platform::SetSocketNonBlocking(socket_, true, &error)) {
    DropSocket();
    return false;
  }
  worker_->RegisterSocket(socket_, this);
  EnterState(kStateTesting);
  isp_bits_ = 0;
  next_index_ = 0;
  responders_.clear();
  entries_.clear();
  // The list carries address and port in host order. They are swapped once here, so 0x7F000002 is
  // stored as 0x0200007F, ready for sending and for comparing with a datagram's source.
  for (const PingServerInfo& s : servers) {
    entries_.push_back({s.node_id, __builtin_bswap32(s.ip),
                        Swap16(static_cast<uint16_t>(s.port)),
                        env_.ping_max_count()});
  }
  // With a non-empty list and no responders yet, a pass sends nothing only when ping_max_count
  // gives 0.
  if (SendPingPkgs() == 0) {
    DropSocket();
    EnterState(kStateFailed);
    env_.report(0, 0);
    return false;
  }
  start_ms_ = env_.now_ms();
  return true;
}

// Sends at most one ping per server and pass, resuming where the last pass stopped. With five
// servers and a quota of 3, the first pass takes indexes 0, 1, 2 and the next 3, 4, 0. Returns the
// number of pings spent, so 0 means each server has answered or has no pings left.
uint32_t NatPingServer::SendPingPkgs() {
  const uint32_t size = static_cast<uint32_t>(entries_.size());
  if (next_index_ >= size) next_index_ = 0;
  // A quota of 0 is raised to 1, since a pass that sends nothing would end the step. Clamping
  // needs size to be at least 1, which Start ensures by refusing an empty list.
  const uint32_t quota = std::clamp<uint32_t>(env_.quota(), 1, size);
  uint32_t sent = 0;
  // Fixed before the loop because next_index_ moves inside it.
  const uint32_t first = next_index_;
  for (uint32_t step = 0; step < size && sent < quota; ++step) {
    const uint32_t at = (first + step) % size;
    Entry& entry = entries_[at];
    if (responders_.count(entry.node_id) != 0 || entry.remaining == 0) {
      continue;
    }
    // May become equal to size; the next pass wraps it to 0.
    next_index_ = at + 1;
    // Spent before packing and sending, so a ping that fails to go out still counts and the passes
    // run out in the end.
    --entry.remaining;
    ++sent;
    PingPkg ping;
    ping.set_seq(0);
    ping.set_bit_flag(PingPkg::PING_FLAG_BIT_GET_CLIENT_INFO);
    ping.set_time_ms(0);
    ping.set_user_id(env_.user_id());
    ping.set_game_id(env_.game_id());
    ping.set_node_id(entry.node_id);
    const int length =
        DoPackPkg<RELAY_CMD_PING_REQ>(ping, buffer_, sizeof buffer_);
    if (length <= 0) continue;
    int error = 0;
    platform::SendToIpv4(socket_, buffer_, static_cast<size_t>(length),
                         entry.ip, entry.port, &error);
  }
  return sent;
}

void NatPingServer::OnTimer(uint64_t /*elapsed_ms*/) {
  if (state_ == kStateCompleted || state_ == kStateFailed) return;
  const uint64_t now = env_.now_ms();
  // The clock went backwards: the time-out window starts anew, as the unsigned difference below
  // would wrap to a huge value and end the step at once.
  if (now < start_ms_) {
    start_ms_ = now;
    return;
  }
  if (now - start_ms_ >= env_.timeout_ms()) {
    VELK_LOGF_TRACE(
        "NatPingServer::OnUpdate. Timeout. The count of response is %u/%u",
        static_cast<unsigned>(responders_.size()),
        static_cast<unsigned>(entries_.size()));
    // One answer is enough to complete at the time-out; without answers it is a failure.
    if (responders_.empty()) {
      MarkFailure();
    } else {
      MarkComplete();
    }
    return;
  }
  // With all pings spent the step completes, even with no answer and ISP bits 0. The last pings
  // therefore get only until the next tick to be answered.
  if (SendPingPkgs() == 0) MarkComplete();
}

void NatPingServer::OnReadable(platform::SocketHandle socket) {
  if (socket != socket_ || state_ != kStateTesting) return;
  // Drains the socket until it would block. When the last expected answer closes the socket, the
  // loop condition ends it.
  while (socket_ != platform::kInvalidSocket) {
    uint32_t ip = 0;
    uint16_t port = 0;
    int error = 0;
    const long got = platform::ReceiveFromIpv4(socket_, buffer_, sizeof buffer_,
                                               &ip, &port, &error);
    if (got < 0) {
      if (platform::IsWouldBlock(error)) return;
      VELK_LOGF_ERROR("NatPingServer::OnReadable, error=%d", error);
      MarkFailure();
      return;
    }
    // Only the servers asked may answer: anything else is dropped unread.
    const auto from = std::find_if(
        entries_.begin(), entries_.end(),
        [&](const Entry& e) { return e.ip == ip && e.port == port; });
    if (from == entries_.end()) {
      VELK_LOGF_TRACE("NatPingServer::OnReadable, datagram from %s:%u ignored",
                      IpToText(ip).c_str(), unsigned{Swap16(port)});
      continue;
    }
    // Checked after the sender, so an empty datagram fails the step only when it comes from a
    // server that was asked.
    if (got == 0) {
      VELK_LOGF_ERROR("NatPingServer::OnReadable, recv zero");
      MarkFailure();
      return;
    }
    OnPingPkgRsp(*from, static_cast<uint32_t>(got));
  }
}

void NatPingServer::OnPingPkgRsp(const Entry& from, uint32_t length) {
  // A malformed answer is one server's fault: dropped, the others still
  // count.
  RelayPkgHead head;
  // A pkg_len above the received length means a truncated datagram; refusing it keeps the body
  // parse inside the bytes just received.
  if (head.Unpack(buffer_, length) <= 0 || head.pkg_len > length) {
    VELK_LOGF_ERROR("NatPingServer::OnPingPkgRsp, parse header error!");
    return;
  }
  if (head.cmd != RELAY_CMD_PING_RSP) {
    VELK_LOGF_ERROR(
        "NatPingServer::OnPingPkgRsp, the received cmd(%d) is not known. ",
        static_cast<int>(head.cmd));
    return;
  }
  PingPkg answer;
  if (head.body_len == 0 ||
      !answer.ParseFromArray(buffer_ + kRelayPkgHeadLen, head.body_len)) {
    VELK_LOGF_ERROR("NatPingServer::OnPingPkgRsp, parse body error!");
    return;
  }
  VELK_LOGF_ERROR(
      "NatPingServer::OnPingPkgRsp, node_id=%d, isp=%d, ip=%s, province=%u",
      static_cast<int>(answer.node_id()), static_cast<int>(answer.client_isp()),
      IpToText(answer.client_ip()).c_str(), answer.client_province());
  // A server's second answer changes nothing.
  if (!responders_.insert(from.node_id).second) return;
  if (answer.has_client_isp()) isp_bits_ |= answer.client_isp();
  // If two entries share a node id the set stays smaller than the list, and OnTimer ends the step
  // instead.
  if (responders_.size() >= entries_.size()) MarkComplete();
}

void NatPingServer::MarkComplete() {
  DropSocket();
  EnterState(kStateCompleted);
  env_.report(isp_bits_, static_cast<uint32_t>(responders_.size()));
  if (notifier_ != nullptr) notifier_->PingSvrOpComplete(isp_bits_);
}

// Reports zeros even if some servers had answered, so a socket error discards the ISP bits
// gathered so far.
void NatPingServer::MarkFailure() {
  DropSocket();
  EnterState(kStateFailed);
  env_.report(0, 0);
  if (notifier_ != nullptr) notifier_->PingSvrOpFailed();
}

void NatPingServer::EnterState(int state) {
  VELK_LOGF_TRACE("NatPingServer::EnterState. previous state=%s, new state=%s",
                  StateName(state_), StateName(state));
  state_ = state;
}

void NatPingServer::DropSocket() { worker_->CloseRegisteredSocket(&socket_); }

// Leaves state_ as it is and makes no callback or report.
void NatPingServer::CloseSocket() { DropSocket(); }

}  // namespace velk::service
