// The direct mode end to end against the transport's bare connection pair on
// UDP loopback, interleaved: two players' NAT managers (their own worker and
// timer threads, real clocks) carry each package through the sender's
// private channel and the sandbox channel relay; the anchor is a pair of
// direct-build connections talking straight to each other. Figures: the
// goodput ratio of 1 MB reliable payloads (ours over the anchor's) and the
// p50/p99 latency of 100-byte reliable messages on both paths.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "bench/rtrans_loopback_end.h"
#include "p2p/direct/nat_mgr_impl.h"
#include "p2p/rtrans/connection.h"
#include "p2p/rtrans/connection_v1.h"
#include "platform/tick.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace {

namespace pf = velk::platform;
namespace svc = velk::service;
namespace sb = velk::sandbox;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kTickMs = 1;  // the bare pair's tick
constexpr uint32_t kPayloadBytes = 1 << 20;
constexpr uint32_t kLatencyBytes = 100;
constexpr uint32_t kRoundTripBytes = 64;
constexpr size_t kReliableMark = 8;  // byte of a round-trip message: 'R'/'U'
constexpr uint64_t kGameId = 1001;
constexpr uint64_t kVelkId = 5005;
constexpr uint64_t kA = 100;
constexpr uint64_t kB = 200;
constexpr auto kTimeout = std::chrono::seconds(30);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The payload a sender puts out: its send time in the first 8 bytes.
std::vector<uint8_t> Stamped(uint32_t size) {
  std::vector<uint8_t> data(size, 0x5A);
  int64_t now = NowNs();
  std::memcpy(data.data(), &now, sizeof now);
  return data;
}

// Counts what arrives on either path; the last latency seen.
struct Sink {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> messages{0};
  std::atomic<int64_t> last_latency_ns{0};
  void Take(const void* data, uint32_t size) {
    if (size == kLatencyBytes || size == kRoundTripBytes) {
      int64_t sent = 0;
      std::memcpy(&sent, data, sizeof sent);
      last_latency_ns = NowNs() - sent;
    }
    bytes += size;
    messages += 1;
  }
};

template <class Done>
bool WaitUntil(Done&& done) {
  const auto start = Clock::now();
  while (!done()) {
    if (Clock::now() - start > kTimeout) return false;
    std::this_thread::yield();
  }
  return true;
}

// --- ours: two players through the sandbox ----------------------------------

class Game : public svc::IP2PNetworkingCallback {
 public:
  void OnUserPackageReceived(uint64_t remote, uint64_t local, const void* data,
                             uint32_t len, uint32_t, uint8_t) override {
    // A round-trip message goes back at once, the way it came.
    if (echo && len == kRoundTripBytes && impl != nullptr) {
      const bool reliable =
          static_cast<const uint8_t*>(data)[kReliableMark] == 'R';
      impl->SendPackageToUser(local, remote, data, len, reliable, 7,
                              velk::service::kNetworkApiMessageFlag);
      return;
    }
    sink.Take(data, len);
  }
  void OnUserP2PRequestNotify(uint64_t local, uint64_t remote,
                              uint8_t) override {
    if (impl != nullptr) impl->AcceptP2PRequest(local, remote);
  }
  void OnP2PNetworkingException(uint64_t, uint64_t, uint32_t) override {}
  void OnVelkIdActivated(uint64_t, uint32_t) override {}
  void OnVelkIdDeactivated(uint64_t, uint32_t) override {}

  svc::NatMgrImpl* impl = nullptr;
  bool echo = false;
  Sink sink;
};

struct Player {
  explicit Player(uint64_t player_id) : id(player_id) {
    svc::OnlineMgr::Options online_options;
    online_options.local_id = id;
    online = std::make_unique<svc::OnlineMgr>(online_options);
    // Offering the fast form, as the process-wide manager does.
    connections = std::make_unique<rtrans_v1::ConnectionMgr>(
        [] { return static_cast<uint32_t>(pf::GetTickCount64()); }, true);
    svc::NatMgrImpl::Options options;
    options.online = online.get();
    options.local_id = id;
    options.connections = connections.get();
    options.callbacks = [this] {
      return std::vector<svc::IP2PNetworkingCallback*>{&game};
    };
    options.delete_relay_session = [](uint64_t, uint64_t) {};
    options.relay_mode = [](uint32_t, uint32_t, uint32_t) {};
    impl = std::make_unique<svc::NatMgrImpl>(options);
    game.impl = impl.get();
  }
  ~Player() { impl->Stop(); }
  bool Send(uint64_t to, const std::vector<uint8_t>& data) {
    return impl->SendPackageToUser(id, to, data.data(),
                                   static_cast<uint32_t>(data.size()), true, 7,
                                   velk::service::kNetworkApiMessageFlag);
  }

  uint64_t id;
  std::unique_ptr<svc::OnlineMgr> online;
  std::unique_ptr<rtrans_v1::ConnectionMgr> connections;
  Game game;
  std::unique_ptr<svc::NatMgrImpl> impl;
};

// The sandbox backend, NAT online server and channel relay, and two players
// already in each other's channels.
class DirectPair {
 public:
  bool Open(std::string* error) {
    auto settings = svc::GetServiceSettings();
    settings.ca_bundle = sb::SharedTestPki().ca.ca_path();
    svc::SetServiceSettings(settings);
    backend_ = sb::StartTestBackend(sb::TestCert::kServer, error);
    if (!backend_) return false;
    svc::ServiceEndpointInit();
    svc::InitService("localhost", static_cast<uint16_t>(backend_->port()),
                     "https");
    svc::VelkService::SetServiceParam(kGameId, kVelkId, 3, 4);
    velk::share::SetPlatformTicketSlot(velk::share::PlatformTicketSlotRecord{});
    velk::share::SetGameTicketSlot(
        sb::GameTicketSlotOf(backend_->IssueGameCredential(kVelkId, kGameId)));
    relay_ = sb::ChannelRelayServer::Start(0, error);
    nat_ = sb::NatOnlineServer::Start(0, error);
    if (!relay_ || !nat_) return false;
    sb::RelayAnswer relay;
    relay.relay_port = relay_->port();
    backend_->SetRelayAnswer(relay);
    sb::ClientConfigAnswer config;
    config.first_port = nat_->port();
    config.second_port = nat_->port();
    config.other_configs = {};
    backend_->SetClientConfigAnswer(config);
    a_ = std::make_unique<Player>(kA);
    b_ = std::make_unique<Player>(kB);
    if (!a_->impl->Start() || !b_->impl->Start()) {
      *error = "a manager did not start";
      return false;
    }
    if (!WaitUntil([this] {
          return a_->online->logged_in() && b_->online->logged_in();
        })) {
      *error = "the players did not log in";
      return false;
    }
    // Each joins the other's channel: the first packages make the way.
    if (!Transfer(a_.get(), b_.get(), 1000) ||
        !Transfer(b_.get(), a_.get(), 1000)) {
      *error = "the players did not meet";
      return false;
    }
    return true;
  }

  // One reliable payload of `size` bytes from A to B, waited for.
  bool Transfer(uint32_t size) { return Transfer(a_.get(), b_.get(), size); }
  int64_t last_latency_ns() const {
    return b_->game.sink.last_latency_ns.load();
  }

  // A 64-byte message from A that B's game sends straight back, reliable or
  // not; the round trip in ns, or -1 when it did not come back within a
  // second (an unreliable one may be lost).
  double RoundTrip(bool reliable) {
    b_->game.echo = true;
    std::vector<uint8_t> data = Stamped(kRoundTripBytes);
    data[kReliableMark] = reliable ? 'R' : 'U';
    const uint64_t want = a_->game.sink.messages + 1;
    if (!a_->impl->SendPackageToUser(kA, kB, data.data(), kRoundTripBytes,
                                     reliable, 7,
                                     velk::service::kNetworkApiMessageFlag)) {
      return -1;
    }
    const auto start = Clock::now();
    while (a_->game.sink.messages < want) {
      if (Clock::now() - start > std::chrono::seconds(1)) return -1;
      std::this_thread::yield();
    }
    return static_cast<double>(a_->game.sink.last_latency_ns.load());
  }

 private:
  bool Transfer(Player* from, Player* to, uint32_t size) {
    const uint64_t want = to->game.sink.messages + 1;
    if (!from->Send(to->id, Stamped(size))) return false;
    return WaitUntil([&] { return to->game.sink.messages >= want; });
  }

  std::unique_ptr<sb::SandboxBackend> backend_;
  std::unique_ptr<sb::ChannelRelayServer> relay_;
  std::unique_ptr<sb::NatOnlineServer> nat_;
  std::unique_ptr<Player> a_;
  std::unique_ptr<Player> b_;
};

// --- the anchor: a bare connection pair ------------------------------------

// The receiver pumps on a thread of its own; the sender on the caller's while
// it waits, as a game thread would.
class BarePair {
 public:
  BarePair() {
    receiver_.on_payload = [this](const uint8_t* data, uint32_t size) {
      sink_.Take(data, size);
    };
    sender_.set_peer(receiver_.port());
    receiver_.set_peer(sender_.port());
    thread_ = std::thread([this] {
      while (!stop_) receiver_.Pump(kTickMs);
    });
  }
  ~BarePair() {
    stop_ = true;
    thread_.join();
  }
  bool Transfer(uint32_t size) {
    const uint64_t want = sink_.messages + 1;
    std::vector<uint8_t> data = Stamped(size);
    if (!sender_.connection()->SendReliableData(data.data(), size)) {
      return false;
    }
    const auto start = Clock::now();
    while (sink_.messages < want) {
      if (Clock::now() - start > kTimeout) return false;
      sender_.Pump(kTickMs);
    }
    return true;
  }
  int64_t last_latency_ns() const { return sink_.last_latency_ns.load(); }

 private:
  velk::bench::LoopbackEnd sender_;
  velk::bench::LoopbackEnd receiver_;
  Sink sink_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

DirectPair* Direct(benchmark::State& state) {
  static DirectPair* pair = [] {
    auto* made = new DirectPair;
    std::string error;
    if (!made->Open(&error)) {
      fprintf(stderr, "direct mode: %s\n", error.c_str());
      delete made;
      return static_cast<DirectPair*>(nullptr);
    }
    return made;
  }();
  if (pair == nullptr) state.SkipWithError("the direct mode did not open");
  return pair;
}

// The ratio counter is ours over the anchor's time per payload; its inverse
// is the goodput ratio.
void BM_DirectGoodput(benchmark::State& state) {
  DirectPair* direct = Direct(state);
  if (direct == nullptr) return;
  BarePair bare;
  velk::bench::MeasureAgainstAnchor(
      state, 1, [&] { return direct->Transfer(kPayloadBytes); },
      [&] { return bare.Transfer(kPayloadBytes); });
  const double ratio = state.counters["ratio"];
  state.counters["goodput_ratio"] = ratio > 0 ? 1 / ratio : 0;
  const double ours_ns = state.counters["ours_ns"];
  state.counters["ours_MB_per_s"] = ours_ns > 0 ? 1e9 / ours_ns : 0;
  const double anchor_ns = state.counters["anchor_ns"];
  state.counters["anchor_MB_per_s"] = anchor_ns > 0 ? 1e9 / anchor_ns : 0;
}
BENCHMARK(BM_DirectGoodput)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DirectLatency(benchmark::State& state) {
  DirectPair* direct = Direct(state);
  if (direct == nullptr) return;
  BarePair bare;
  std::vector<double> ours_ms;
  std::vector<double> anchor_ms;
  velk::bench::MeasureAgainstAnchor(
      state, 1,
      [&] {
        if (!direct->Transfer(kLatencyBytes)) return false;
        ours_ms.push_back(direct->last_latency_ns() / 1e6);
        return true;
      },
      [&] {
        if (!bare.Transfer(kLatencyBytes)) return false;
        anchor_ms.push_back(bare.last_latency_ns() / 1e6);
        return true;
      });
  state.counters["ours_p50_ms"] = Percentile(ours_ms, 0.5);
  state.counters["ours_p99_ms"] = Percentile(ours_ms, 0.99);
  state.counters["anchor_p50_ms"] = Percentile(anchor_ms, 0.5);
  state.counters["anchor_p99_ms"] = Percentile(anchor_ms, 0.99);
}
BENCHMARK(BM_DirectLatency)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A game's 64-byte round trip on the direct path, reliable against
// unreliable, alternating; "ratio" is the reliable median over the
// unreliable one. Goal: at most 2.
void BM_DirectReliableRoundTrip(benchmark::State& state) {
  DirectPair* direct = Direct(state);
  if (direct == nullptr) return;
  std::vector<double> reliable_ns, unreliable_ns;
  bool reliable_first = true;
  int lost = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool reliable = (turn == 0) == reliable_first;
      const double ns = direct->RoundTrip(reliable);
      if (ns < 0 && reliable) {
        state.SkipWithError("a reliable round trip did not come back");
        return;
      }
      if (ns < 0) {
        ++lost;
      } else {
        (reliable ? reliable_ns : unreliable_ns).push_back(ns);
      }
    }
    reliable_first = !reliable_first;
  }
  velk::bench::SetRatioCounters(state, reliable_ns, unreliable_ns);
  state.counters["reliable_p50_ms"] = Percentile(reliable_ns, 0.5) / 1e6;
  state.counters["reliable_p99_ms"] = Percentile(reliable_ns, 0.99) / 1e6;
  state.counters["unreliable_p50_ms"] = Percentile(unreliable_ns, 0.5) / 1e6;
  state.counters["unreliable_lost"] = lost;
}
BENCHMARK(BM_DirectReliableRoundTrip)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
