// The direct mode end to end against the transport's bare connection pair on
// UDP loopback, interleaved: two players' NAT managers (their own worker and
// timer threads, real clocks) carry each package through the sender's
// private channel and the sandbox channel relay; the anchor is a pair of
// direct-build connections talking straight to each other. Figures: the
// goodput ratio of 1 MB reliable payloads (ours over the anchor's; the
// median of 400 paired rounds with its 95% bounds: the players' threads on
// one core and the hop's on a second, then all free),
// with the ratio of the same pair through a plain forwarder for the most a
// relayed path can reach, and the p50/p99 latency of 100-byte reliable messages
// on both paths. Also the kernel's receive-buffer drops in a burst of 2,000
// unreliable packages against plain UDP, and one 1 MB reliable message behind a
// clean link of fixed delay against ENet over the same link.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <enet/enet.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/delay_link.h"
#include "bench/enet_benchmark_main.h"
#include "bench/idle_cores.h"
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
    {
      std::lock_guard<std::mutex> hold(lock);
      messages += 1;
    }
    arrived.notify_all();
  }
  // Sleeps until `count` messages have come in all; false after kTimeout.
  // A waiter that spun would take a core from the path it waits on, which
  // the anchor's waiting sender (asleep in its socket wait) does not.
  bool WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> hold(lock);
    return arrived.wait_for(hold, kTimeout,
                            [&] { return messages.load() >= count; });
  }

  std::mutex lock;
  std::condition_variable arrived;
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
    options.callbacks =
        [this]() -> const std::vector<svc::IP2PNetworkingCallback*>& {
      return consumers;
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
  std::vector<svc::IP2PNetworkingCallback*> consumers{&game};
  std::unique_ptr<svc::NatMgrImpl> impl;
};

// The sandbox backend, NAT online server and channel relay, and two players
// already in each other's channels.
class DirectPair {
 public:
  // `link_delay_us`: not 0 puts a clean link of that one-way delay between
  // the players (each player's way to the channel relay takes half).
  bool Open(std::string* error, uint32_t link_delay_us = 0,
            uint32_t link_jitter_us = 0) {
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
    if (link_delay_us != 0) {
      link_ = std::make_unique<velk::bench::DelayLink>(
          htons(relay_->port()), link_delay_us / 2, link_jitter_us / 2);
      relay.relay_port = ntohs(link_->port());
    }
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

  // A burst of `count` unreliable packages of `size` bytes from A's game at
  // once; answers how many reached B's game within a second of the last.
  uint64_t UnreliableBurst(int count, uint32_t size) {
    const uint64_t before = b_->game.sink.messages;
    std::vector<uint8_t> data(size, 0x5A);
    for (int i = 0; i < count; ++i) {
      a_->impl->SendPackageToUser(kA, kB, data.data(), size, false, 7,
                                  velk::service::kNetworkApiMessageFlag);
    }
    uint64_t got = 0;
    auto last_change = Clock::now();
    while (Clock::now() - last_change < std::chrono::seconds(1)) {
      const uint64_t now_got = b_->game.sink.messages - before;
      if (now_got != got) {
        got = now_got;
        last_change = Clock::now();
      }
      if (got >= static_cast<uint64_t>(count)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  }
  // The loopback ports (host order) of every socket a burst from A to B
  // passes: the players' channel sockets and the channel relay's.
  std::vector<uint16_t> PathPorts() const {
    std::vector<uint16_t> ports = relay_->PortsOf(kA);
    for (uint16_t port : relay_->PortsOf(kB)) ports.push_back(port);
    ports.push_back(relay_->port());
    return ports;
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
    return to->game.sink.WaitFor(want);
  }

  std::unique_ptr<sb::SandboxBackend> backend_;
  std::unique_ptr<sb::ChannelRelayServer> relay_;
  std::unique_ptr<velk::bench::DelayLink> link_;
  std::unique_ptr<sb::NatOnlineServer> nat_;
  std::unique_ptr<Player> a_;
  std::unique_ptr<Player> b_;
};

// --- the anchor: a bare connection pair ------------------------------------

// The receiver pumps on a thread of its own; the sender on the caller's while
// it waits, as a game thread would.
class BarePair {
 public:
  // `forwarded`: every datagram, either way, passes a plain forwarder on a
  // thread of its own (the bench's link, at no delay), as a path through one
  // relay does.
  explicit BarePair(bool forwarded = false) {
    receiver_.on_payload = [this](const uint8_t* data, uint32_t size) {
      sink_.Take(data, size);
    };
    if (forwarded) {
      // The receiver answers whoever it first hears: the forwarder.
      link_ = std::make_unique<velk::bench::DelayLink>(receiver_.port(), 0);
      sender_.set_peer(link_->port());
    } else {
      sender_.set_peer(receiver_.port());
      receiver_.set_peer(sender_.port());
    }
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
  std::unique_ptr<velk::bench::DelayLink> link_;
  Sink sink_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One pair at a time: a row that asks for another link closes the pair of
// the rows before it and opens one behind the link it asks for. The last
// pair is left to the process's end: its threads and the service's
// globals would go in no safe order at exit.
DirectPair* Direct(benchmark::State& state, uint32_t link_delay_us = 0,
                   uint32_t link_jitter_us = 0) {
  static DirectPair* pair = nullptr;
  static std::pair<uint32_t, uint32_t> pair_link;
  static bool failed = false;
  const std::pair<uint32_t, uint32_t> link(link_delay_us, link_jitter_us);
  if (!failed && (pair == nullptr || pair_link != link)) {
    delete pair;
    pair = new DirectPair;
    pair_link = link;
    std::string error;
    if (!pair->Open(&error, link_delay_us, link_jitter_us)) {
      fprintf(stderr, "direct mode: %s\n", error.c_str());
      delete pair;
      pair = nullptr;
      failed = true;
    }
  }
  if (pair == nullptr) state.SkipWithError("the direct mode did not open");
  return pair;
}

// A 1 MB transfer takes a few ms, and a round swings by half with what else
// the machine runs at that moment: the goodput rows take this many rounds
// (each one payload on either side, alternating which goes first), so that
// the median of their ratios holds to a few percent from run to run, after
// the rounds in which both sides' connections settle their estimates.
constexpr int kGoodputRounds = 400;
constexpr int kGoodputWarmupRounds = 20;

// The goodput figures of a row measured by MeasureRoundsAgainstAnchor:
// "goodput_ratio" the anchor's time over ours, the median of the rounds', and
// its 95% bounds "goodput_ratio_lo"/"goodput_ratio_hi"; each side's rate at
// its median; the machine's load at the end of the row.
void SetGoodputCounters(benchmark::State& state) {
  auto inverse = [](double ratio) { return ratio > 0 ? 1 / ratio : 0; };
  state.counters["goodput_ratio"] = inverse(state.counters["round_ratio"]);
  state.counters["goodput_ratio_lo"] =
      inverse(state.counters["round_ratio_hi"]);
  state.counters["goodput_ratio_hi"] =
      inverse(state.counters["round_ratio_lo"]);
  const double ours_ns = state.counters["ours_ns"];
  state.counters["ours_MB_per_s"] = ours_ns > 0 ? 1e9 / ours_ns : 0;
  const double anchor_ns = state.counters["anchor_ns"];
  state.counters["anchor_MB_per_s"] = anchor_ns > 0 ? 1e9 / anchor_ns : 0;
  state.counters["load"] = velk::bench::LoadAverage();
}

// The time a thread of this process has run so far, in ns (0 once gone).
uint64_t ThreadRunNs(pid_t tid) {
  uint64_t ns = 0;
  std::ifstream("/proc/self/task/" + std::to_string(tid) + "/schedstat") >> ns;
  return ns;
}

// The nice level of the process's scheduling group (/proc/self/autogroup:
// the scheduler weighs the groups of sessions against each other first, and
// a thread's own level counts only within its group); 0 where the kernel
// keeps none.
int GroupLevel() {
  std::ifstream in("/proc/self/autogroup");
  std::string group, word;
  int level = 0;
  in >> group >> word >> level;
  return word == "nice" ? level : 0;
}
bool SetGroupLevel(int level) {
  std::ofstream out("/proc/self/autogroup");
  out << level;
  out.flush();
  return static_cast<bool>(out);
}

// While it lives, every thread of the process, of both sides alike, runs
// at the scheduler's highest weight (nice -20, its session's group too);
// all get their levels of before back after. The machine is shared, and
// another process's work on a core takes its turns between a path's
// hand-overs from thread to thread: the more hand-overs a path makes per
// window, the more such turns it waits through, so the row's ratio followed
// the load of the moment (0.61 with one busy loop beside each of the row's
// two cores, 0.87 on calm ones). Among the row's own threads the weights
// stay equal, so the scheduler shares out between them as at any level.
// Where the process may not raise them (not root) the row runs as before
// and says so ("raised" 0).
class Foremost {
 public:
  static constexpr int kLevel = -20;

  Foremost() : group_base_(GroupLevel()) {
    errno = 0;
    base_ = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) base_ = 0;
    bool threads = false;
    velk::bench::ForEachThread(0, [&](pid_t tid, const std::string&) {
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kLevel) == 0) {
        threads = true;
      }
    });
    group_raised_ = SetGroupLevel(kLevel);
    raised_ = threads && group_raised_;
  }
  // Threads started meanwhile took the level from their starter.
  ~Foremost() {
    velk::bench::ForEachThread(0, [&](pid_t tid, const std::string&) {
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base_);
    });
    if (group_raised_) SetGroupLevel(group_base_);
  }
  Foremost(const Foremost&) = delete;
  Foremost& operator=(const Foremost&) = delete;

  bool raised() const { return raised_; }

 private:
  const int group_base_;
  int base_ = 0;
  bool group_raised_ = false;
  bool raised_ = false;
};

// The share of one core's time, from its making on, that went to anything
// but the given threads of this process placed there: other processes,
// interrupts, the hypervisor. What a run met, to read its figure by.
class CoreOthers {
 public:
  CoreOthers() = default;
  CoreOthers(int core, std::vector<pid_t> threads)
      : core_(core), threads_(std::move(threads)), start_(Take()) {}

  double share() const {
    const Sample now = Take();
    const double tick_ns = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double all_ns = static_cast<double>(now.all - start_.all) * tick_ns;
    if (all_ns <= 0) return 0;
    const double busy_ns =
        static_cast<double>(now.busy - start_.busy) * tick_ns;
    const double ours_ns = static_cast<double>(now.ours_ns - start_.ours_ns);
    return std::clamp((busy_ns - ours_ns) / all_ns, 0.0, 1.0);
  }

 private:
  struct Sample {
    uint64_t busy = 0;
    uint64_t all = 0;
    uint64_t ours_ns = 0;
  };
  Sample Take() const {
    Sample sample;
    const std::vector<velk::bench::CoreTicks> ticks =
        velk::bench::ReadCoreTicks();
    const auto at = static_cast<size_t>(core_);
    if (core_ >= 0 && at < ticks.size()) {
      sample.busy = ticks[at].busy;
      sample.all = ticks[at].all;
    }
    for (pid_t tid : threads_) sample.ours_ns += ThreadRunNs(tid);
    return sample;
  }

  int core_ = -1;
  std::vector<pid_t> threads_;
  Sample start_;
};

// The time a cache line takes from core `a` to core `b` and back, in ns:
// the median of five bursts of 2,000 hand-overs between the caller, moved
// to `a` meanwhile, and a thread spinning on `b`. Infinite when `b` did not
// answer within 50 ms (another's work holds it). The cores of these
// virtual machines lie on the host's dies wherever its scheduler puts them,
// and move: between the players' core and the hop's a line took 80-140 ns
// within a die and 450-560 between two, which every datagram through the
// hop pays on our side alone; a one-core row that met the far figure read
// lower, so the rows report it at their start and end.
double LineRoundTripNs(int a, int b) {
  constexpr int kBursts = 5;
  constexpr int kTurns = 2000;
  const auto kLate = std::chrono::milliseconds(50);
  auto pin = [](int core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  };
  // The caller writes an odd number, the far side answers with the next.
  std::atomic<int> line{0};
  std::atomic<bool> stop{false};
  std::thread far([&] {
    pin(b);
    while (!stop.load(std::memory_order_relaxed)) {
      const int seen = line.load(std::memory_order_acquire);
      if ((seen & 1) != 0) line.store(seen + 1, std::memory_order_release);
    }
  });
  cpu_set_t was;
  pthread_getaffinity_np(pthread_self(), sizeof was, &was);
  pin(a);
  std::vector<double> bursts;
  int next = 1;
  bool late = false;
  for (int burst = 0; burst < kBursts && !late; ++burst) {
    const auto start = Clock::now();
    for (int turn = 0; turn < kTurns && !late; ++turn, next += 2) {
      line.store(next, std::memory_order_release);
      for (uint32_t spins = 1; line.load(std::memory_order_acquire) != next + 1;
           ++spins) {
        if ((spins & 1023) == 0 && Clock::now() - start > kLate) {
          late = true;
          break;
        }
      }
    }
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    bursts.push_back(took.count() / kTurns);
  }
  stop = true;
  far.join();
  pthread_setaffinity_np(pthread_self(), sizeof was, &was);
  return late ? std::numeric_limits<double>::infinity()
              : velk::bench::Median(bursts);
}

// While it lives, every thread of the process, of both sides alike, runs
// on one core, but for the forwarding hop's: the threads named `hop_name`
// run on a second core, as a relay on another machine does. All get the
// caller's set back after. On one core the players' threads take turns, so
// a path's goodput is what its own work per byte allows, the same from run
// to run, and the hop's work does not take those turns on either side of a
// comparison; left free, the figure also holds where the scheduler puts
// each thread, which changes from run to run (the same path's threads on
// one core or on several).
//
// The two cores are those of the caller's set that were busy the least over
// a fifth of a second just before (a core another process keeps busy would
// set the row's level, not the path's). Idle cores tie at the clock's
// coarse ticks; the tie goes to the core with the fewest device interrupts
// then, and so far, not to the lowest number: core 0 takes the most of
// them on these machines, and had won every tie.
class OneCore {
 public:
  explicit OneCore(const char* hop_name) {
    sched_getaffinity(0, sizeof free_, &free_);
    const std::vector<std::pair<int, uint64_t>> calmest =
        velk::bench::CalmestCores(free_, std::chrono::milliseconds(200));
    first_ = calmest.empty() ? sched_getcpu() : calmest[0].first;
    second_ = calmest.size() > 1 ? calmest[1].first : -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_, &one);
    cpu_set_t second;
    CPU_ZERO(&second);
    if (second_ >= 0) CPU_SET(second_, &second);
    std::vector<pid_t> players;
    std::vector<pid_t> hops;
    velk::bench::ForEachThread(0, [&](pid_t tid, const std::string& name) {
      const bool hop = second_ >= 0 && name == hop_name;
      sched_setaffinity(tid, sizeof(cpu_set_t), hop ? &second : &one);
      (hop ? hops : players).push_back(tid);
    });
    hops_ = static_cast<int>(hops.size());
    players_others_ = CoreOthers(first_, std::move(players));
    hop_others_ = CoreOthers(second_, std::move(hops));
  }
  ~OneCore() {
    velk::bench::ForEachThread(0, [&](pid_t tid, const std::string&) {
      sched_setaffinity(tid, sizeof free_, &free_);
    });
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

  // The hop's threads placed on the second core: 0 when none was found by
  // its name, or the caller's set has one core only.
  int hops() const { return hops_; }
  // The cores in use: the players' and the hop's (-1 for none).
  int first() const { return first_; }
  int second() const { return second_; }
  // What else ran on the players' core and on the hop's since the pinning
  // (CoreOthers).
  double players_others() const { return players_others_.share(); }
  double hop_others() const { return hop_others_.share(); }

 private:
  cpu_set_t free_;
  int hops_ = 0;
  int first_ = -1;
  int second_ = -1;
  CoreOthers players_others_;
  CoreOthers hop_others_;
};

// How a goodput row places its threads, by `one_core` (the row's
// argument): 1 as OneCore, 0 leaves them free; either way at the foremost
// level (Foremost). The row is skipped when the hop was not found.
class RowPlacement {
 public:
  RowPlacement(benchmark::State& state, const char* hop_name) {
    if (state.range(0) == 1) {
      pinned_ = std::make_unique<OneCore>(hop_name);
      if (pinned_->hops() == 0) {
        state.SkipWithError(
            "the hop's thread was not found, or no second core");
      }
      // A run's level can follow the two cores it was given, so the row
      // says which they were.
      state.counters["core"] = pinned_->first();
      state.counters["hop_core"] = pinned_->second();
      if (pinned_->second() >= 0) {
        state.counters["hop_line_ns"] =
            LineRoundTripNs(pinned_->first(), pinned_->second());
      }
    }
    state.counters["raised"] = foremost_.raised() ? 1 : 0;
  }
  // After the rounds: what else ran on the two cores meanwhile, and the
  // line's round trip between them again (the host moves its virtual cores
  // between its dies as it likes, mid-row too).
  void Report(benchmark::State& state) const {
    if (!pinned_) return;
    if (pinned_->second() >= 0) {
      state.counters["hop_line_end_ns"] =
          LineRoundTripNs(pinned_->first(), pinned_->second());
    }
    state.counters["core_others"] = pinned_->players_others();
    state.counters["hop_core_others"] = pinned_->hop_others();
  }

 private:
  Foremost foremost_;
  std::unique_ptr<OneCore> pinned_;
};

// Argument "one_core": 1 runs the players' threads of both sides on one
// core and the sandbox channel relay's thread (the hop of our path; the bare
// pair has none) on a second one (OneCore), 0 leaves the threads free;
// both at the foremost level (RowPlacement). BM_ForwardedAnchorGoodput, whose
// forwarder is placed alike, is this row's ceiling: a window's datagrams wait
// for the hop's turn on them between the sender's and the receiver's, so the
// hop's time per window adds to a round's rather than overlapping it, on either
// path through a hop. Goal: goodput_ratio at least 0.8.
void BM_DirectGoodput(benchmark::State& state) {
  DirectPair* direct = Direct(state);
  if (direct == nullptr) return;
  BarePair bare;
  const RowPlacement placed(state, sb::kChannelRelayThreadName);
  if (state.error_occurred()) return;
  velk::bench::MeasureRoundsAgainstAnchor(
      state, kGoodputWarmupRounds,
      [&] { return direct->Transfer(kPayloadBytes); },
      [&] { return bare.Transfer(kPayloadBytes); });
  SetGoodputCounters(state);
  placed.Report(state);
}
BENCHMARK(BM_DirectGoodput)
    ->ArgName("one_core")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kGoodputRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bare pair through a plain forwarder against the bare pair: the goodput
// ratio that a path through one relay hop reaches here at the most, the
// hop's sockets and thread alone, beside BM_DirectGoodput's. With
// "one_core" 1 the forwarder's thread runs on the second core, as the
// channel relay's does there.
void BM_ForwardedAnchorGoodput(benchmark::State& state) {
  BarePair bare;
  BarePair forwarded(true);
  const RowPlacement placed(state, velk::bench::DelayLink::kThreadName);
  if (state.error_occurred()) return;
  velk::bench::MeasureRoundsAgainstAnchor(
      state, kGoodputWarmupRounds,
      [&] { return forwarded.Transfer(kPayloadBytes); },
      [&] { return bare.Transfer(kPayloadBytes); });
  SetGoodputCounters(state);
  placed.Report(state);
}
BENCHMARK(BM_ForwardedAnchorGoodput)
    ->ArgName("one_core")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kGoodputRounds)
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

// --- the direct mode's burst ------------------------------------------------

// The kernel's count of datagrams dropped at full receive buffers, summed
// over the loopback UDP sockets of `ports` (host order): the last column of
// /proc/net/udp.
uint64_t ReceiveBufferDrops(const std::vector<uint16_t>& ports) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the column names
  uint64_t drops = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local;
    words >> slot >> local;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    const auto port = static_cast<uint16_t>(
        std::strtoul(local.c_str() + colon + 1, nullptr, 16));
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
    std::string word, last;
    while (words >> word) last = word;
    drops += std::strtoull(last.c_str(), nullptr, 10);
  }
  return drops;
}

constexpr int kBurst = 2000;
constexpr uint32_t kBurstBytes = 1200;  // the largest unreliable package

// The anchor's burst: the same datagrams from one plain UDP socket to
// another given an 8 MiB receive buffer, read as they come.
int PlainBurstDrops(int* arrived) {
  int err = 0;
  uint16_t port = 0;
  pf::SocketHandle receiver =
      pf::BindUdp(velk::bench::kLoopbackAddress, 0, &port, &err);
  pf::SetSocketBufferSize(receiver, pf::SocketBuffer::kReceive, 8 << 20, &err);
  pf::SetSocketNonBlocking(receiver, true, &err);
  pf::SocketHandle sender = pf::CreateUdpSocket(&err);
  std::atomic<bool> sent{false};
  std::atomic<int> got{0};
  std::thread reader([&] {
    uint8_t buffer[2048];
    auto quiet_since = Clock::now();
    while (!sent ||
           Clock::now() - quiet_since < std::chrono::milliseconds(50)) {
      pf::WaitSocket(receiver, pf::SocketWaitFor::kRead, 5);
      while (pf::ReceiveFromIpv4(receiver, buffer, sizeof buffer, nullptr,
                                 nullptr, &err) > 0) {
        ++got;
        quiet_since = Clock::now();
      }
    }
  });
  std::vector<uint8_t> datagram(kBurstBytes, 0x5A);
  for (int i = 0; i < kBurst; ++i) {
    pf::SendToIpv4(sender, datagram.data(), datagram.size(),
                   velk::bench::kLoopbackAddress, port, &err);
  }
  sent = true;
  reader.join();
  const uint64_t drops = ReceiveBufferDrops({ntohs(port)});
  pf::CloseSocket(sender);
  pf::CloseSocket(receiver);
  *arrived = got;
  return static_cast<int>(drops);
}

// 2,000 unreliable packages of 1200 bytes from A's game at once, to B's
// game on the direct path, against the same burst between two plain UDP
// sockets, alternating. Counters: the datagrams the kernel dropped at full
// receive buffers on the way (every socket of the path), medians and the
// worst burst; the packages that arrived. Goal: our drops 0, as the
// anchor's.
void BM_DirectBurstDrops(benchmark::State& state) {
  DirectPair* direct = Direct(state);
  if (direct == nullptr) return;
  std::vector<double> ours, anchor, ours_arrived;
  double worst = 0;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        const std::vector<uint16_t> ports = direct->PathPorts();
        const uint64_t before = ReceiveBufferDrops(ports);
        const uint64_t arrived = direct->UnreliableBurst(kBurst, kBurstBytes);
        const double drops =
            static_cast<double>(ReceiveBufferDrops(ports) - before);
        ours.push_back(drops);
        worst = std::max(worst, drops);
        ours_arrived.push_back(static_cast<double>(arrived));
      } else {
        int arrived = 0;
        anchor.push_back(PlainBurstDrops(&arrived));
      }
    }
    ours_first = !ours_first;
  }
  state.counters["ours_drops"] = velk::bench::Median(ours);
  state.counters["ours_worst_drops"] = worst;
  state.counters["ours_arrived"] = velk::bench::Median(ours_arrived);
  state.counters["anchor_drops"] = velk::bench::Median(anchor);
}
BENCHMARK(BM_DirectBurstDrops)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- the link's anchor: an ENet pair --------------------------------------

// Two ENet hosts with the same kind of link between them: the server on a
// thread of its own (serviced with a 1 ms time-out), the client on the
// caller's while it waits, as the bare pair's sender.
class EnetPair {
 public:
  EnetPair(uint32_t link_delay_us, uint32_t link_jitter_us) {
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    server_ = enet_host_create(&address, 1, 1, 0, 0);
    if (server_ == nullptr) return;
    link_ = std::make_unique<velk::bench::DelayLink>(
        htons(server_->address.port), link_delay_us, link_jitter_us);
    client_ = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetAddress via{};
    enet_address_set_host(&via, "127.0.0.1");
    via.port = ntohs(link_->port());
    peer_ = enet_host_connect(client_, &via, 1, 0);
    thread_ = std::thread([this] {
      ENetEvent event;
      while (!stop_) {
        if (enet_host_service(server_, &event, 1) > 0 &&
            event.type == ENET_EVENT_TYPE_RECEIVE) {
          sink_.Take(event.packet->data,
                     static_cast<uint32_t>(event.packet->dataLength));
          enet_packet_destroy(event.packet);
        }
      }
    });
    const auto start = Clock::now();
    ENetEvent event;
    while (!connected_ && Clock::now() - start < kTimeout) {
      if (enet_host_service(client_, &event, 1) > 0 &&
          event.type == ENET_EVENT_TYPE_CONNECT) {
        connected_ = true;
      }
    }
  }
  ~EnetPair() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (peer_ != nullptr) enet_peer_reset(peer_);
    if (client_ != nullptr) enet_host_destroy(client_);
    link_.reset();
    if (server_ != nullptr) enet_host_destroy(server_);
  }
  bool connected() const { return connected_; }
  bool Transfer(uint32_t size) {
    const uint64_t want = sink_.messages + 1;
    std::vector<uint8_t> data = Stamped(size);
    enet_peer_send(peer_, 0,
                   enet_packet_create(data.data(), data.size(),
                                      ENET_PACKET_FLAG_RELIABLE));
    const auto start = Clock::now();
    ENetEvent event;
    while (sink_.messages < want) {
      if (Clock::now() - start > kTimeout) return false;
      enet_host_service(client_, &event, 1);
    }
    return true;
  }

 private:
  ENetHost* server_ = nullptr;
  ENetHost* client_ = nullptr;
  ENetPeer* peer_ = nullptr;
  std::unique_ptr<velk::bench::DelayLink> link_;
  bool connected_ = false;
  Sink sink_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One 1 MB reliable message behind a clean link (arguments: its one-way
// delay and jitter; 0.25 and 1 ms one way without jitter, then with
// jitter that lets datagrams pass each other), the direct mode against
// ENet over the same kind of link, alternating; "ratio" is our median time
// over ENet's. Goal: at most 1.5.
void BM_DirectMegabyteOnLinkAgainstEnet(benchmark::State& state) {
  const auto delay_us = static_cast<uint32_t>(state.range(0));
  const auto jitter_us = static_cast<uint32_t>(state.range(1));
  DirectPair* direct = Direct(state, delay_us, jitter_us);
  if (direct == nullptr) return;
  EnetPair enet(delay_us, jitter_us);
  if (!enet.connected()) {
    state.SkipWithError("ENet did not connect");
    return;
  }
  velk::bench::MeasureAgainstAnchor(
      state, 1, [&] { return direct->Transfer(kPayloadBytes); },
      [&] { return enet.Transfer(kPayloadBytes); });
  state.counters["ours_ms"] = state.counters["ours_ns"] / 1e6;
  state.counters["enet_ms"] = state.counters["anchor_ns"] / 1e6;
}
BENCHMARK(BM_DirectMegabyteOnLinkAgainstEnet)
    ->ArgNames({"delay_us", "jitter_us"})
    ->Args({250, 0})
    ->Args({1000, 0})
    ->Args({1000, 1000})
    ->Args({5000, 5000})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return velk::bench::RunBenchmarksWithEnet(argc, argv, "nat_mgr_bench");
}
