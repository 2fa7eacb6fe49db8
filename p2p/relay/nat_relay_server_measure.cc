/*
 * Runs one timed contest between relay nodes. Start turns the server list into candidates and
 * sends the first pass of pings; after that OnTimer drives further passes while OnReadable
 * collects answers into samples_, keyed by node id. The run ends in SendTestResult, reached
 * through the time-out, a full set of answers, a receive error or an empty datagram from a
 * candidate. There the samples become figures, the figures become scores, and the lowest scores
 * win. Sending and receiving share buffer_, so everything must stay on one thread and each answer
 * has to be parsed before the next send or receive.
 */
#include "p2p/relay/nat_relay_server_measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/velk_config.h"
#include "ping_svr_message.pb.h"
#include "platform/socket_io.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {
namespace {

// Indexed by the state's number, so the table order must follow the state constants. A number
// outside 0 to 3 gives an empty text instead of reading past the table.
const char* StateName(int state) {
  static const char* const kNames[] = {
      "MEASURE_SVR_STATE_UNINITED", "MEASURE_SVR_STATE_TESTING",
      "MEASURE_SVR_STATE_COMPLETED", "MEASURE_SVR_STATE_FAILED"};
  return state >= 0 && state <= 3 ? kNames[state] : "";
}

// Its own inverse, so the same call converts in both directions: 9000 is 0x2328 and becomes
// 0x2823, and a second swap restores it. The cast drops the bits that the left shift pushes above
// 16.
uint16_t Swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Saturates instead of wrapping: 300 stored as uint8_t becomes 255, where a plain cast would give
// 44 and make a bad figure look good.
template <typename T>
T Clamped(uint64_t value) {
  const uint64_t top = std::numeric_limits<T>::max();
  return static_cast<T>(value > top ? top : value);
}

}  // namespace

std::string NodeMeasureData::ToString(
    const std::vector<uint64_t>* samples) const {
  std::string text = "node_id=" + std::to_string(node_id) +
                     ", ip:port=" + IpToText(ip) + ":" +
                     std::to_string(Swap16(port)) +
                     ", delay_avg=" + std::to_string(delay_avg) +
                     ", delay_amp=" + std::to_string(delay_amp) +
                     ", lost=" + std::to_string(lost);
  if (samples != nullptr) {
    text += "\n\t testing delay(" + std::to_string(samples->size()) + "): ";
    for (uint64_t s : *samples) text += std::to_string(s) + ", ";
  }
  return text;
}

NodeMeasureData MeasureNode(const RelayMeasureTarget& target, uint32_t sent,
                            const std::vector<uint64_t>& samples) {
  NodeMeasureData m;
  m.ip = target.ip;
  m.port = target.port;
  m.node_id = target.node_id;
  const uint64_t received = samples.size();
  // The figures stay zero here, which reads as no delay and no loss, so a caller must not rank
  // such a result. CalcNodeMeasureData leaves out candidates without samples for that reason.
  if (received == 0 || sent == 0) return m;
  // At most one answer per ping is taken, so this never goes below zero.
  const uint64_t missing = sent > received ? sent - received : 0;
  // Truncated to a whole percent: 75 sent and 3 received gives 72 * 100 / 75 = 96, and 1 missing
  // of 3 gives 33.
  m.lost = Clamped<uint8_t>(
      static_cast<uint64_t>(static_cast<double>(missing) * 100.0 / sent));
  uint64_t sum = 0;
  uint64_t sum_of_squares = 0;
  for (uint64_t s : samples) {
    sum += s;
    sum_of_squares += s * s;
  }
  const uint64_t avg = sum / received;
  m.delay_avg = Clamped<uint16_t>(avg);
  // Mean of the squares minus the square of the mean, with both means cut to integers. For 10, 20
  // and 30 the average is 20 and the squares give 1400 / 3 = 466, so the variance is 66 and the
  // spread is stored as 8.
  const double variance = static_cast<double>(sum_of_squares / received) -
                          static_cast<double>(avg) * static_cast<double>(avg);
  m.delay_amp = Clamped<uint16_t>(
      variance > 0 ? static_cast<uint64_t>(std::sqrt(variance)) : 0);
  return m;
}

uint32_t MeasureScore(const NodeMeasureData& m) {
  const VelkConfig& config = VelkConfig::Instance();
  uint32_t score = config.LossAdjustedDelay(m.delay_avg, m.lost);
  // The spread counts only once it exceeds wave_cvt_s, but then the whole of it is weighted, not
  // just the excess. With a threshold of 10 and a coefficient of 2, a spread of 10 adds nothing
  // and 11 adds 22.
  if (m.delay_amp > config.wave_cvt_s) {
    score += config.wave_cvt_coefficient * m.delay_amp;
  }
  return score;
}

MeasureEnv ProcessMeasureEnv(RelayQosContext* qos) {
  MeasureEnv env;
  // Assigns only the RelayEnv base part; the fields that MeasureEnv adds are filled in below.
  static_cast<RelayEnv&>(env) = RelayEnv::Process(qos);
  // These lambdas read VelkConfig at every call, so a value can differ between two calls in the
  // same run.
  env.ping_max_count = [] {
    return VelkConfig::Instance().measure_ping_max_count;
  };
  env.quota = [] {
    return VelkConfig::Instance().relay_heartbeat_link_max_count;
  };
  env.timeout_ms = [] { return VelkConfig::Instance().server_measure_timeout; };
  env.top_count = [] { return VelkConfig::Instance().relay_server_top_count; };
  env.score = MeasureScore;
  // Captures the raw pointer, so the QoS context must outlive every copy of this environment.
  env.report_top3 = [qos](const std::array<RelayServerQosEntry, 3>& top) {
    qos->relay_svr_top3 = top;
  };
  return env;
}

NatRelayServerMeasure::NatRelayServerMeasure(RelayWorker* worker,
                                             MeasureEnv env)
    : worker_(worker), env_(std::move(env)) {}

void NatRelayServerMeasure::SetNotifier(
    RelaySvrMeasureOperationEvent* notifier) {
  VELK_LOGF_TRACE("NatRelayServerMeasure::SetNotifier. notifier=%p",
                  static_cast<void*>(notifier));
  // Not owned. Null is allowed, since each callback is guarded by a check; the object must stay
  // alive for as long as it is set here.
  notifier_ = notifier;
}

bool NatRelayServerMeasure::Start(const std::vector<RelayNodeInfo>& servers) {
  int error = 0;
  // An empty list opens no socket, so it ends in the same failure branch as a socket that could
  // not be created.
  if (!servers.empty()) socket_ = platform::CreateUdpSocket(&error);
  if (socket_ == platform::kInvalidSocket ||
      !platform::SetSocketNonBlocking(socket_, true, &error)) {
    VELK_LOGF_ERROR(
        "NatRelayServerMeasure::Start failed. relay_svr list "
        "count=%zu",
        servers.size());
    // The socket is not registered with the worker yet, so it is closed directly and not through
    // DropSocket.
    if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
    return false;
  }
  // Passes after the first go out from OnTimer, so the tick rate sets the pace of the pings.
  worker_->SetHighFreqTickMode(true);
  worker_->RegisterSocket(socket_, this);
  // Must come before any answer is handled, because OnReadable ignores the socket in every other
  // state.
  EnterState(kStateTesting);
  next_index_ = 0;
  samples_.clear();
  candidates_.clear();
  const uint32_t pings = env_.ping_max_count();
  for (const RelayNodeInfo& s : servers) {
    Candidate c;
    c.target.node_id = s.node_id;
    // Addresses and ports are swapped once here, so that sending and matching senders can use them
    // as they are. SendTestResult swaps them back for the QoS report.
    c.target.ip = __builtin_bswap32(s.ip);
    c.target.port = Swap16(s.port);
    c.ping_port = Swap16(s.ping_port);
    c.remaining = pings;
    candidates_.push_back(c);
    VELK_LOGF_ERROR("NatRelayServerMeasure::Start, relay_svr count=%u:%s",
                    static_cast<unsigned>(candidates_.size()),
                    c.target.ToString().c_str());
  }
  start_ms_ = env_.now_ms();
  // The list is not empty and the quota is at least 1, so a first pass of zero means that the
  // configured ping count is 0.
  if (SendPingPkgs() > 0) return true;
  DropSocket();
  EnterState(kStateFailed);
  if (notifier_ != nullptr) notifier_->MeasureSvrOpFailed(kFailedFirstPass);
  return false;
}

// Sends one round-robin pass, at most one ping per candidate, and returns how many pings it used
// up. With 5 candidates and a quota of 2, the passes cover 0 and 1, then 2 and 3, then 4 and 0.
uint32_t NatRelayServerMeasure::SendPingPkgs() {
  const uint32_t size = static_cast<uint32_t>(candidates_.size());
  if (size == 0 || socket_ == platform::kInvalidSocket) return 0;
  if (next_index_ >= size) next_index_ = 0;
  // At least 1, so that a quota of 0 cannot stall the run, and at most one full round.
  const uint32_t quota = std::clamp<uint32_t>(env_.quota(), 1, size);
  const uint32_t first = next_index_;
  uint32_t sent = 0;
  for (uint32_t step = 0; step < size && sent < quota; ++step) {
    const uint32_t at = (first + step) % size;
    Candidate& c = candidates_[at];
    if (c.remaining == 0) continue;
    // May equal the candidate count; the next pass wraps it to 0. The loop itself counts from the
    // saved first index, so this change does not disturb it.
    next_index_ = at + 1;
    // Charged before packing and sending, so a ping that fails locally is not retried and counts
    // as lost.
    --c.remaining;
    ++sent;
    PingPkg ping;
    ping.set_seq(0);
    ping.set_bit_flag(PingPkg::PING_FLAG_BIT_GET_CLIENT_INFO);
    // The only record of the send time. The answer carries it back, and OnPingPkgRsp subtracts it
    // from the clock.
    ping.set_time_ms(env_.now_ms());
    ping.set_user_id(env_.user_id());
    ping.set_game_id(env_.game_id());
    ping.set_node_id(c.target.node_id);
    const int length =
        DoPackPkg<RELAY_CMD_PING_REQ>(ping, buffer_, sizeof buffer_);
    if (length <= 0) continue;
    int error = 0;
    platform::SendToIpv4(socket_, buffer_, static_cast<size_t>(length),
                         c.target.ip, c.ping_port, &error);
  }
  return sent;
}

void NatRelayServerMeasure::OnTimer(uint64_t /*elapsed_ms*/) {
  if (state_ == kStateCompleted || state_ == kStateFailed) return;
  const uint64_t now = env_.now_ms();
  // The clock went backwards. The time-out restarts from the new time, as the unsigned subtraction
  // below would otherwise wrap and end the run at once.
  if (now < start_ms_) {
    start_ms_ = now;
    return;
  }
  if (now - start_ms_ >= env_.timeout_ms()) {
    SendTestResult();
    return;
  }
  // The order matters: a pass is tried on each tick, and answers are checked only once no pings
  // remain.
  if (SendPingPkgs() == 0 && IsAllAnswered()) SendTestResult();
}

// An entry in samples_ first appears with a candidate's answer, so differing sizes mean that one
// has been silent. A single lost ping keeps this false, and the run then lasts until the time-out.
bool NatRelayServerMeasure::IsAllAnswered() const {
  if (samples_.size() != candidates_.size()) return false;
  const uint32_t pings = env_.ping_max_count();
  for (const auto& [node_id, times] : samples_) {
    if (times.size() != pings) return false;
  }
  return true;
}

void NatRelayServerMeasure::OnReadable(platform::SocketHandle socket) {
  if (socket != socket_ || state_ != kStateTesting) return;
  // Drains all waiting datagrams until the receive would block.
  while (socket_ != platform::kInvalidSocket) {
    uint32_t ip = 0;
    uint16_t port = 0;
    int error = 0;
    const long got = platform::ReceiveFromIpv4(socket_, buffer_, sizeof buffer_,
                                               &ip, &port, &error);
    if (got < 0) {
      if (platform::IsWouldBlock(error)) return;
      VELK_LOGF_ERROR("NatRelayServerMeasure::OnReadable, error=%d", error);
      SendTestResult();
      return;
    }
    // Only the candidates' ping ports may answer; anything else is dropped
    // unread and counts for no one.
    const auto from = std::find_if(
        candidates_.begin(), candidates_.end(), [&](const Candidate& c) {
          return c.target.ip == ip && c.ping_port == port;
        });
    if (from == candidates_.end()) {
      VELK_LOGF_TRACE(
          "NatRelayServerMeasure::OnReadable, datagram from %s:%u ignored",
          IpToText(ip).c_str(), unsigned{Swap16(port)});
      continue;
    }
    // Tested after the sender lookup, so an empty datagram from a stranger cannot end the run.
    if (got == 0) {
      VELK_LOGF_ERROR("NatRelayServerMeasure::OnReadable, recv zero");
      SendTestResult();
      return;
    }
    OnPingPkgRsp(*from, static_cast<uint32_t>(got));
  }
}

// Turns the datagram in buffer_ into one round-trip sample. A rejected answer adds no sample, and
// the caller goes on with the next datagram.
bool NatRelayServerMeasure::OnPingPkgRsp(const Candidate& from,
                                         uint32_t length) {
  RelayPkgHead head;
  if (head.Unpack(buffer_, length) <= 0 || head.pkg_len > length) {
    VELK_LOGF_ERROR("NatRelayServerMeasure::OnPingPkgRsp, parse header error!");
    return false;
  }
  if (head.cmd != RELAY_CMD_PING_RSP) {
    VELK_LOGF_ERROR(
        "NatRelayServerMeasure::OnPingPkgRsp, the received cmd(%d) is not "
        "known. ",
        static_cast<int>(head.cmd));
    return false;
  }
  PingPkg answer;
  if (head.body_len == 0 ||
      !answer.ParseFromArray(buffer_ + kRelayPkgHeadLen, head.body_len)) {
    VELK_LOGF_ERROR("NatRelayServerMeasure::OnPingPkgRsp, parse body error!");
    return false;
  }
  // A send time after now, or a round trip longer than the whole
  // measurement may last, cannot answer one of its pings: it would be a
  // made-up delay (or an unsigned wrap) that ruins the ranking.
  const uint64_t now = env_.now_ms();
  if (answer.time_ms() > now || now - answer.time_ms() > env_.timeout_ms()) {
    VELK_LOGF_ERROR(
        "NatRelayServerMeasure::OnPingPkgRsp, time_ms=%llu outside the "
        "measurement, node_id=%u",
        static_cast<unsigned long long>(answer.time_ms()), from.target.node_id);
    return false;
  }
  // Keyed by the candidate matched on its address, not by a node id taken from the answer.
  std::vector<uint64_t>& times = samples_[from.target.node_id];
  // With 10 pings planned and 7 remaining, 3 were sent, so a fourth answer is dropped. The min
  // keeps the result from wrapping if the configured count has fallen below what remains.
  const uint32_t sent =
      env_.ping_max_count() - std::min(env_.ping_max_count(), from.remaining);
  // A duplicate beyond the pings sent would hide a loss.
  if (times.size() >= sent) {
    VELK_LOGF_TRACE(
        "NatRelayServerMeasure::OnPingPkgRsp, more answers than pings, "
        "node_id=%u",
        from.target.node_id);
    return false;
  }
  times.push_back(now - answer.time_ms());
  return true;
}

// Keeps the candidate order and skips nodes that never answered. Loss is measured against the
// pings sent so far, not those planned, so a time-out does not penalise unsent ones.
std::vector<NodeMeasureData> NatRelayServerMeasure::CalcNodeMeasureData()
    const {
  std::vector<NodeMeasureData> results;
  const uint32_t pings = env_.ping_max_count();
  int item = 1;
  for (const Candidate& c : candidates_) {
    const auto it = samples_.find(c.target.node_id);
    if (it == samples_.end() || it->second.empty()) continue;
    const uint32_t sent = pings - std::min(pings, c.remaining);
    NodeMeasureData m = MeasureNode(c.target, sent, it->second);
    VELK_LOGF_TRACE(
        "NatRelayServerMeasure::CalcNodeMeasureData. item %d, send_pack=%u, "
        "recv_pack=%u, data:(%s)",
        item++, sent, static_cast<unsigned>(it->second.size()),
        m.ToString(&it->second).c_str());
    results.push_back(m);
  }
  return results;
}

bool NatRelayServerMeasure::is_better_than(const NodeMeasureData& m1,
                                           const NodeMeasureData& m2) const {
  const uint32_t s1 = env_.score(m1);
  const uint32_t s2 = env_.score(m2);
  VELK_LOGF_TRACE(
      "is_better_than. m1:(node_id=%u, delay_avg=%u, delay_amp=%u, "
      "lost=%u)=%u,    m2:(node_id=%u, delay_avg=%u, delay_amp=%u, "
      "lost=%u)=%u",
      m1.node_id, unsigned{m1.delay_avg}, unsigned{m1.delay_amp},
      unsigned{m1.lost}, s1, m2.node_id, unsigned{m2.delay_avg},
      unsigned{m2.delay_amp}, unsigned{m2.lost}, s2);
  // Strictly less, so equal scores compare false both ways, as std::partial_sort requires. The
  // score function must give stable results during a sort.
  return s1 < s2;
}

void NatRelayServerMeasure::SendTestResult() {
  std::vector<NodeMeasureData> results = CalcNodeMeasureData();
  VELK_LOGF_ERROR("NatRelayServerMeasure::SendTestResult. item_count=%d",
                  static_cast<int>(results.size()));
  if (results.empty()) {
    DropSocket();
    EnterState(kStateFailed);
    if (notifier_ != nullptr) notifier_->MeasureSvrOpFailed(kFailedNoAnswer);
    return;
  }
  // A top count of 0 would complete with no server to log in to.
  const size_t n =
      std::min<size_t>(std::max<uint32_t>(env_.top_count(), 1), results.size());
  if (results.size() >= 2) {
    std::partial_sort(
        results.begin(), results.begin() + n, results.end(),
        [this](const NodeMeasureData& a, const NodeMeasureData& b) {
          return is_better_than(a, b);
        });
  }
  std::vector<uint32_t> node_ids;
  std::array<RelayServerQosEntry, 3> top = {};
  for (size_t i = 0; i < n; ++i) {
    const NodeMeasureData& m = results[i];
    VELK_LOGF_ERROR(
        "NatRelayServerMeasure::SendTestResult, candidate realy_server: %s",
        m.ToString().c_str());
    node_ids.push_back(m.node_id);
    // The QoS report holds three entries and unused ones stay zero, while node_ids may hold more.
    if (i < top.size()) {
      top[i].node_id = m.node_id;
      top[i].ip = __builtin_bswap32(m.ip);
      top[i].port = Swap16(m.port);
      top[i].delay_avg = m.delay_avg;
      top[i].delay_amp = m.delay_amp;
      top[i].lost = m.lost;
    }
  }
  // The report, the socket and the state are all settled before the notifier runs, so its callback
  // finds a finished measurement.
  env_.report_top3(top);
  DropSocket();
  EnterState(kStateCompleted);
  if (notifier_ != nullptr) notifier_->MeasureSvrOpComplete(node_ids);
}

void NatRelayServerMeasure::EnterState(int state) {
  VELK_LOGF_ERROR(
      "NatRelayServerMeasure::EnterState. previous state=%s, new state=%s",
      StateName(state_), StateName(state));
  state_ = state;
}

void NatRelayServerMeasure::DropSocket() {
  // Hands over the address of the handle, so the worker can reset it as well as close the socket.
  worker_->CloseRegisteredSocket(&socket_);
}

// Leaves the state as it is and calls no notifier.
void NatRelayServerMeasure::CloseSocket() { DropSocket(); }

}  // namespace velk::service
