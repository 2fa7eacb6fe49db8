// The reliable transport on loopback UDP against Debian's libenet, both
// through velk_sandbox_lossy_udp with one seed, at 0 % and 5 % loss:
// goodput of 1 MB reliable payloads (MB/s, wire bytes per payload byte, CPU
// per delivered MB) and the p50/p99 latency of a 100-byte reliable message
// every 20 ms; ours ticking at 20 and 1 ms, ENet serviced with a 1 ms
// time-out. The rows of the speed table alternate ours and ENet in one run:
// time per MB at 0, 3 and 10 % loss, small-message p50/p99 at 3 %, and the
// relay socket's drops in a 2,000-package burst against plain UDP. Also the
// buffer pool against malloc/free of the same sizes.
//
//   rtrans_bench [benchmark flags]
//   rtrans_bench --echo [--port N] [--build direct|relay] [--tick-ms N]
//
// The echo mode serves outside peers on 127.0.0.1: one connection per peer
// address, every payload sent back on its own stream (and, in the relay
// build, with its type and flag), until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/enet_benchmark_main.h"
#include "bench/interleaved_ratio.h"
#include "bench/rtrans_loopback_end.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/rtrans/connection.h"
#include "p2p/rtrans/connection_v1.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/socket_io.h"
#include "platform/tick.h"

namespace {

namespace pf = velk::platform;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order
constexpr uint64_t kSeed = 20261216;
constexpr uint32_t kPayloadBytes = 1 << 20;
constexpr uint32_t kLatencyBytes = 100;
constexpr int kLatencyMessages = 150;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Clock::now().time_since_epoch())
      .count();
}

double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
         usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// One run of the forwarder with side B's address fixed; side A is learned.
class Forwarder {
 public:
  Forwarder(double drop, uint16_t peer_b_port)
      : dir_(std::filesystem::temp_directory_path() /
             ("velk_rtrans_bench_" + std::to_string(getpid()) + "_" +
              std::to_string(count_++))) {
    std::filesystem::create_directories(dir_);
    std::string error;
    ok_ = child_.Start(
        pf::ExecutableDir() + "/velk_sandbox_lossy_udp",
        {"--peer-b", "127.0.0.1:" + std::to_string(peer_b_port), "--seed",
         std::to_string(kSeed), "--drop", std::to_string(drop), "--port-file",
         (dir_ / "ports").string()},
        &error);
    for (int i = 0; ok_ && i < 500 && port_a_ == 0; ++i) {
      std::ifstream in(dir_ / "ports");
      int port_b = 0;
      if (!(in >> port_a_ >> port_b)) {
        port_a_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  ~Forwarder() {
    child_.Kill();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_ && port_a_ != 0; }
  uint16_t port_a() const { return static_cast<uint16_t>(port_a_); }

 private:
  static inline int count_ = 0;
  std::filesystem::path dir_;
  pf::ChildProcess child_;
  bool ok_ = false;
  int port_a_ = 0;
};

struct Workload {
  bool latency = false;  // else goodput
  int payloads = 1;      // goodput: 1 MB payloads
  int timeout_ms = 60000;
};

struct Result {
  bool ok = false;
  double seconds = 0;
  uint64_t delivered_bytes = 0;
  uint64_t wire_bytes = 0;
  double cpu_ms = 0;
  std::vector<double> latencies_ms;
};

void Report(benchmark::State& state, const Result& r) {
  if (!r.ok) {
    state.SkipWithError("the transfer did not finish");
    return;
  }
  const double mb = r.delivered_bytes / double(1 << 20);
  state.counters["MB_per_s"] = r.seconds > 0 ? mb / r.seconds : 0;
  state.counters["wire_per_byte"] =
      r.delivered_bytes ? double(r.wire_bytes) / r.delivered_bytes : 0;
  state.counters["cpu_ms_per_MB"] = mb > 0 ? r.cpu_ms / mb : 0;
  if (!r.latencies_ms.empty()) {
    state.counters["p50_ms"] = Percentile(r.latencies_ms, 0.5);
    state.counters["p99_ms"] = Percentile(r.latencies_ms, 0.99);
  }
}

// The payload a sender puts out: its send time in the first 8 bytes.
std::vector<uint8_t> Stamped(uint32_t size) {
  std::vector<uint8_t> data(size, 0x5A);
  int64_t now = NowNs();
  std::memcpy(data.data(), &now, sizeof now);
  return data;
}
double LatencyMsOf(const uint8_t* data) {
  int64_t sent = 0;
  std::memcpy(&sent, data, sizeof sent);
  return (NowNs() - sent) / 1e6;
}

// --- ours -----------------------------------------------------------------

// `End` is velk::bench::LoopbackEnd (the direct path's build) or
// RelayLoopbackEnd (the relay path's).
template <class End>
Result RunOursOf(double drop, uint32_t tick_ms, const Workload& work) {
  Result result;
  End receiver;
  Forwarder forwarder(drop, ntohs(receiver.port()));
  if (!forwarder.ok()) return result;
  End sender;
  sender.set_peer(htons(forwarder.port_a()));
  const uint64_t want = work.latency ? uint64_t{kLatencyMessages}
                                     : uint64_t{kPayloadBytes} * work.payloads;
  std::atomic<uint64_t> got{0};
  std::atomic<bool> stop{false};
  std::vector<double> latencies;
  receiver.on_payload = [&](const uint8_t* data, uint32_t size) {
    if (work.latency) {
      latencies.push_back(LatencyMsOf(data));
      got += 1;
    } else {
      got += size;
    }
  };
  double receiver_cpu = 0;
  std::thread receive_thread([&] {
    const double start = ThreadCpuMs();
    while (!stop) receiver.Pump(tick_ms);
    receiver_cpu = ThreadCpuMs() - start;
  });
  const double cpu_start = ThreadCpuMs();
  const auto start = Clock::now();
  int sent = 0;
  auto next_latency = Clock::now();
  // The first datagram teaches the forwarder side A's address; ours
  // retransmits until it arrives, so start at once.
  while (got < want) {
    if (Clock::now() - start > std::chrono::milliseconds(work.timeout_ms)) {
      break;
    }
    if (work.latency) {
      if (sent < kLatencyMessages && Clock::now() >= next_latency) {
        auto m = Stamped(kLatencyBytes);
        sender.SendReliable(m.data(), kLatencyBytes);
        ++sent;
        next_latency += std::chrono::milliseconds(20);
      }
    } else if (sent < work.payloads) {
      std::vector<uint8_t> m(kPayloadBytes, uint8_t(sent));
      if (sender.SendReliable(m.data(), kPayloadBytes)) {
        ++sent;
      }
    }
    sender.Pump(tick_ms);
  }
  const auto end = Clock::now();
  const double sender_cpu = ThreadCpuMs() - cpu_start;
  stop = true;
  receive_thread.join();
  result.ok = got >= want;
  result.seconds = std::chrono::duration<double>(end - start).count();
  result.delivered_bytes =
      work.latency ? uint64_t{kLatencyBytes} * got : got.load();
  result.wire_bytes = sender.wire_bytes() + receiver.wire_bytes();
  result.cpu_ms = sender_cpu + receiver_cpu;
  result.latencies_ms = latencies;
  return result;
}

Result RunOurs(double drop, uint32_t tick_ms, const Workload& work,
               bool relay_build = false) {
  return relay_build
             ? RunOursOf<velk::bench::RelayLoopbackEnd>(drop, tick_ms, work)
             : RunOursOf<velk::bench::LoopbackEnd>(drop, tick_ms, work);
}

// --- ENet -----------------------------------------------------------------

Result RunEnet(double drop, const Workload& work) {
  Result result;
  ENetAddress server_address{};
  enet_address_set_host(&server_address, "127.0.0.1");
  server_address.port = 0;
  ENetHost* server = enet_host_create(&server_address, 1, 1, 0, 0);
  if (server == nullptr) return result;
  Forwarder forwarder(drop, server->address.port);
  if (!forwarder.ok()) {
    enet_host_destroy(server);
    return result;
  }
  ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
  ENetAddress via{};
  enet_address_set_host(&via, "127.0.0.1");
  via.port = forwarder.port_a();
  ENetPeer* peer = enet_host_connect(client, &via, 1, 0);
  const uint64_t want = work.latency ? uint64_t{kLatencyMessages}
                                     : uint64_t{kPayloadBytes} * work.payloads;
  std::atomic<uint64_t> got{0};
  std::atomic<bool> stop{false};
  std::vector<double> latencies;
  double receiver_cpu = 0;
  std::thread receive_thread([&] {
    const double start = ThreadCpuMs();
    ENetEvent event;
    while (!stop) {
      if (enet_host_service(server, &event, 1) > 0 &&
          event.type == ENET_EVENT_TYPE_RECEIVE) {
        if (work.latency) {
          latencies.push_back(LatencyMsOf(event.packet->data));
          got += 1;
        } else {
          got += event.packet->dataLength;
        }
        enet_packet_destroy(event.packet);
      }
    }
    receiver_cpu = ThreadCpuMs() - start;
  });
  const double cpu_start = ThreadCpuMs();
  const auto start = Clock::now();
  bool connected = false;
  int sent = 0;
  auto next_latency = Clock::now();
  ENetEvent event;
  while (got < want) {
    if (Clock::now() - start > std::chrono::milliseconds(work.timeout_ms)) {
      break;
    }
    if (connected && work.latency && sent < kLatencyMessages &&
        Clock::now() >= next_latency) {
      auto m = Stamped(kLatencyBytes);
      enet_peer_send(
          peer, 0,
          enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
      ++sent;
      next_latency += std::chrono::milliseconds(20);
    } else if (connected && !work.latency && sent < work.payloads) {
      std::vector<uint8_t> m(kPayloadBytes, uint8_t(sent));
      enet_peer_send(
          peer, 0,
          enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
      ++sent;
    }
    if (enet_host_service(client, &event, 1) > 0 &&
        event.type == ENET_EVENT_TYPE_CONNECT) {
      connected = true;
      next_latency = Clock::now();
    }
  }
  const auto end = Clock::now();
  const double sender_cpu = ThreadCpuMs() - cpu_start;
  stop = true;
  receive_thread.join();
  result.ok = got >= want;
  result.seconds = std::chrono::duration<double>(end - start).count();
  result.delivered_bytes =
      work.latency ? uint64_t{kLatencyBytes} * got : got.load();
  result.wire_bytes = client->totalSentData + server->totalSentData;
  result.cpu_ms = sender_cpu + receiver_cpu;
  result.latencies_ms = latencies;
  enet_peer_reset(peer);
  enet_host_destroy(client);
  enet_host_destroy(server);
  return result;
}

// --- benchmarks -----------------------------------------------------------

// Arguments: loss percent, our tick in ms (0: ENet).
void BM_Goodput(benchmark::State& state) {
  const double drop = double(state.range(0));
  const uint32_t tick = uint32_t(state.range(1));
  Workload work;
  work.payloads = drop > 0 ? 1 : 4;
  Result r;
  for (auto _ : state) {
    r = tick == 0 ? RunEnet(drop, work) : RunOurs(drop, tick, work);
  }
  Report(state, r);
}
BENCHMARK(BM_Goodput)
    ->ArgNames({"loss", "tick_ms"})
    ->Args({0, 20})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({5, 20})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Latency(benchmark::State& state) {
  const double drop = double(state.range(0));
  const uint32_t tick = uint32_t(state.range(1));
  Workload work;
  work.latency = true;
  Result r;
  for (auto _ : state) {
    r = tick == 0 ? RunEnet(drop, work) : RunOurs(drop, tick, work);
  }
  Report(state, r);
}
BENCHMARK(BM_Latency)
    ->ArgNames({"loss", "tick_ms"})
    ->Args({0, 20})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({5, 20})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU per delivered MB at 0 % loss, ours (1 ms tick) over ENet's: runs of
// the two alternate, and the figure is the ratio of the medians. Goal: at
// most 1.5.
void BM_CpuPerMbRatio(benchmark::State& state) {
  Workload work;
  work.payloads = 4;
  std::vector<double> ours, anchor;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      Result r = run_ours ? RunOurs(0, 1, work) : RunEnet(0, work);
      if (!r.ok) {
        state.SkipWithError("a transfer did not finish");
        return;
      }
      (run_ours ? ours : anchor)
          .push_back(r.cpu_ms / (r.delivered_bytes / double(1 << 20)));
    }
    ours_first = !ours_first;
  }
  const double o = velk::bench::Median(ours);
  const double a = velk::bench::Median(anchor);
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["ours_cpu_ms_per_MB"] = o;
  state.counters["enet_cpu_ms_per_MB"] = a;
}
BENCHMARK(BM_CpuPerMbRatio)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pool's Alloc/Free against malloc/free of the same sizes, with 64
// buffers live as a connection's queue keeps them. Goal: at most 1.0.
void BM_PoolAgainstMalloc(benchmark::State& state) {
  static const uint32_t kSizes[] = {29, 129, 1238, 34, 600, 1233, 250, 1000};
  constexpr int kLive = 64;
  rtrans_core::BufferPool pool;
  std::vector<std::pair<uint8_t*, uint32_t>> ours(kLive, {nullptr, 0});
  std::vector<void*> anchor(kLive, nullptr);
  size_t ours_at = 0, anchor_at = 0;
  velk::bench::MeasureAgainstAnchor(
      state, 1000,
      [&] {
        auto& slot = ours[ours_at++ % kLive];
        pool.Free(slot.first, slot.second);
        slot.second = kSizes[ours_at % 8];
        slot.first = pool.Alloc(slot.second);
        benchmark::DoNotOptimize(slot.first);
        return slot.first != nullptr;
      },
      [&] {
        void*& slot = anchor[anchor_at++ % kLive];
        std::free(slot);
        slot = std::malloc(kSizes[anchor_at % 8]);
        benchmark::DoNotOptimize(slot);
        return slot != nullptr;
      });
  for (auto& slot : ours) pool.Free(slot.first, slot.second);
  for (void* slot : anchor) std::free(slot);
}
BENCHMARK(BM_PoolAgainstMalloc);

// --- the rows of the speed table: ours against ENet in one run ------------

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

// Runs `rounds` alternating pairs of ours (the fast form on both ends, 1 ms
// tick; the direct or the relay path's build) and ENet, the first of each
// pair taking turns, both through the forwarder with one seed; `figure`
// turns a run into its number.
template <class Figure>
bool Alternate(benchmark::State& state, double drop, bool relay_build,
               const Workload& work, std::vector<double>* ours,
               std::vector<double>* anchor, Figure&& figure) {
  bool ours_first = true;
  int anchor_unfinished = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      Result r =
          run_ours ? RunOurs(drop, 1, work, relay_build) : RunEnet(drop, work);
      if (!r.ok && run_ours) {
        state.SkipWithError("our transfer did not finish");
        return false;
      }
      // ENet may give up a peer under heavy loss; that round has no anchor.
      if (!r.ok) {
        ++anchor_unfinished;
        continue;
      }
      figure(r, run_ours ? ours : anchor);
    }
    ours_first = !ours_first;
  }
  state.counters["load"] = LoadAverage();
  state.counters["enet_unfinished"] = anchor_unfinished;
  if (anchor->empty()) {
    state.SkipWithError("no ENet transfer finished");
    return false;
  }
  return true;
}

// Time per delivered MB of a one-way reliable stream at `loss` % loss, of
// the direct path's build (relay 0) or the relay path's (relay 1); "ratio"
// is our median over ENet's (time), "goodput_ratio" its inverse. Goals: at
// 0 % goodput at least 0.8x ENet's (ratio <= 1.25); at 3 % time per MB
// within 2x ENet's (ratio <= 2); at 10 % goodput at least ENet's (ratio
// <= 1).
void BM_TimePerMbAgainstEnet(benchmark::State& state) {
  const double drop = double(state.range(0));
  Workload work;
  work.payloads = drop > 0 ? 1 : 4;
  std::vector<double> ours, anchor;
  if (!Alternate(state, drop, state.range(1) == 1, work, &ours, &anchor,
                 [](const Result& r, std::vector<double>* out) {
                   out->push_back(r.seconds * 1e3 /
                                  (r.delivered_bytes / double(1 << 20)));
                 })) {
    return;
  }
  const double o = velk::bench::Median(ours);
  const double a = velk::bench::Median(anchor);
  state.counters["ours_ms_per_MB"] = o;
  state.counters["enet_ms_per_MB"] = a;
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["goodput_ratio"] = o > 0 ? a / o : 0;
}
BENCHMARK(BM_TimePerMbAgainstEnet)
    ->ArgNames({"loss", "relay"})
    ->Args({0, 0})
    ->Args({3, 0})
    ->Args({10, 0})
    ->Args({0, 1})
    ->Args({3, 1})
    ->Args({10, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One 100-byte reliable message every 20 ms at 3 % loss: p50 and p99 of
// the one-way latency over all rounds, ours (the direct path's build, relay
// 0, or the relay path's, relay 1) and ENet's. Goal: our p99 under 300 ms.
void BM_SmallMessageLatencyAt3(benchmark::State& state) {
  Workload work;
  work.latency = true;
  std::vector<double> ours, anchor;
  if (!Alternate(state, 3, state.range(0) == 1, work, &ours, &anchor,
                 [](const Result& r, std::vector<double>* out) {
                   out->insert(out->end(), r.latencies_ms.begin(),
                               r.latencies_ms.end());
                 })) {
    return;
  }
  state.counters["ours_p50_ms"] = Percentile(ours, 0.5);
  state.counters["ours_p99_ms"] = Percentile(ours, 0.99);
  state.counters["enet_p50_ms"] = Percentile(anchor, 0.5);
  state.counters["enet_p99_ms"] = Percentile(anchor, 0.99);
}
BENCHMARK(BM_SmallMessageLatencyAt3)
    ->ArgName("relay")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A burst of 2,000 unreliable 1243-byte datagrams (the relay path's largest)
// sent at once to a socket that nobody reads until the burst is over: the
// relay path's socket (AdjustSocketBuff) against a plain UDP socket given
// an 8 MiB receive buffer. Counters: the datagrams each lost. Goal: our
// drops 0, as the anchor's.
int BurstDrops(bool relay_socket) {
  constexpr int kBurst = 2000;
  uint16_t port = 0;
  int err = 0;
  pf::SocketHandle receiver = pf::BindUdp(kLoopback, 0, &port, &err);
  if (receiver == pf::kInvalidSocket) return -1;
  if (relay_socket) {
    velk::service::AdjustSocketBuff(receiver, 0x40000);
  } else {
    pf::SetSocketBufferSize(receiver, pf::SocketBuffer::kReceive, 8 << 20,
                            &err);
  }
  pf::SetSocketNonBlocking(receiver, true, &err);
  pf::SocketHandle sender = pf::CreateUdpSocket(&err);
  std::vector<uint8_t> datagram(1243, 0x5A);
  for (int i = 0; i < kBurst; ++i) {
    pf::SendToIpv4(sender, datagram.data(), datagram.size(), kLoopback, port,
                   &err);
  }
  int got = 0;
  uint8_t buffer[2048];
  uint32_t from = 0;
  uint16_t from_port = 0;
  while (pf::ReceiveFromIpv4(receiver, buffer, sizeof buffer, &from, &from_port,
                             &err) > 0) {
    ++got;
  }
  pf::CloseSocket(sender);
  pf::CloseSocket(receiver);
  return kBurst - got;
}

void BM_RelayBurstDrops(benchmark::State& state) {
  std::vector<double> ours, anchor;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      (run_ours ? ours : anchor).push_back(BurstDrops(run_ours));
    }
    ours_first = !ours_first;
  }
  state.counters["ours_drops"] = velk::bench::Median(ours);
  state.counters["anchor_drops"] = velk::bench::Median(anchor);
  state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_RelayBurstDrops)->Iterations(5)->Unit(benchmark::kMillisecond);

// --- echo -----------------------------------------------------------------

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// One outside peer of the echo server.
class EchoPeerDirect : public rtrans_v1::NetworkAdapter {
 public:
  EchoPeerDirect(rtrans_v1::ConnectionMgr* mgr, pf::SocketHandle socket,
                 uint32_t address, uint16_t port)
      : mgr_(mgr), socket_(socket), address_(address), port_(port) {
    connection_ = mgr->CreateConnection(this);
  }
  ~EchoPeerDirect() override { mgr_->DestroyConnection(connection_); }
  void Feed(const uint8_t* d, uint32_t n) {
    connection_->OnRecvNetworkData(d, n);
  }
  void Tick() {
    for (auto& [reliable, bytes] : pending_) {
      if (reliable) {
        connection_->SendReliableData(bytes.data(), uint32_t(bytes.size()));
      } else {
        connection_->SendUnreliableData(bytes.data(), uint32_t(bytes.size()));
      }
    }
    pending_.clear();
    connection_->Tick();
  }
  bool NetSend(const uint8_t* b, uint32_t n) override {
    int err = 0;
    return pf::SendToIpv4(socket_, b, n, address_, port_, &err) >= 0;
  }
  bool RecvToApp(uint32_t, int reliable, const uint8_t* d,
                 uint32_t n) override {
    // Sent back after the hand-up: the connection is inside its own call.
    pending_.push_back({reliable != 0, std::vector<uint8_t>(d, d + n)});
    return true;
  }
  void OnUnreachable() override {}
  void OnRtt(uint32_t) override {}

 private:
  rtrans_v1::ConnectionMgr* mgr_;
  pf::SocketHandle socket_;
  uint32_t address_;
  uint16_t port_;
  rtrans_v1::Connection_v1* connection_ = nullptr;
  std::vector<std::pair<bool, std::vector<uint8_t>>> pending_;
};

class EchoPeerRelay : public rtrans::NetworkAdapter {
 public:
  EchoPeerRelay(rtrans::ConnectionMgr* mgr, pf::SocketHandle socket,
                uint32_t address, uint16_t port)
      : mgr_(mgr), socket_(socket), address_(address), port_(port) {
    connection_ = mgr->CreateConnection(this);
  }
  ~EchoPeerRelay() override { mgr_->DestroyConnection(connection_); }
  void Feed(const uint8_t* d, uint32_t n) {
    connection_->OnRecvNetworkData(d, n);
  }
  void Tick() {
    for (const Pending& p : pending_) {
      if (p.reliable) {
        connection_->SendReliableData(p.bytes.data(), uint32_t(p.bytes.size()),
                                      p.type, p.flag);
      } else {
        connection_->SendUnreliableData(
            p.bytes.data(), uint32_t(p.bytes.size()), p.type, p.flag);
      }
    }
    pending_.clear();
    connection_->Tick();
  }
  bool NetSend(const uint8_t* b, uint32_t n, bool, uint32_t, uint8_t) override {
    int err = 0;
    return pf::SendToIpv4(socket_, b, n, address_, port_, &err) >= 0;
  }
  bool RecvToApp(uint32_t, int reliable, uint32_t type, uint8_t flag,
                 const uint8_t* d, uint32_t n) override {
    pending_.push_back(
        {reliable != 0, type, flag, std::vector<uint8_t>(d, d + n)});
    return true;
  }
  void OnUnreachable() override {}
  void OnRtt(uint32_t) override {}

 private:
  struct Pending {
    bool reliable;
    uint32_t type;
    uint8_t flag;
    std::vector<uint8_t> bytes;
  };
  rtrans::ConnectionMgr* mgr_;
  pf::SocketHandle socket_;
  uint32_t address_;
  uint16_t port_;
  rtrans::Connection* connection_ = nullptr;
  std::vector<Pending> pending_;
};

template <class Peer, class Mgr>
int ServeEcho(uint16_t port, uint32_t tick_ms) {
  int err = 0;
  uint16_t bound = 0;
  pf::SocketHandle socket = pf::BindUdp(kLoopback, htons(port), &bound, &err);
  if (socket == pf::kInvalidSocket) {
    std::fprintf(stderr, "rtrans_bench --echo: cannot bind: errno %d\n", err);
    return 1;
  }
  pf::SetSocketNonBlocking(socket, true, &err);
  std::printf("echo 127.0.0.1:%u\n", ntohs(bound));
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  Mgr mgr;
  std::map<std::pair<uint32_t, uint16_t>, std::unique_ptr<Peer>> peers;
  uint64_t next_tick = 0;
  uint8_t buffer[2048];
  while (!g_stop) {
    uint64_t now = pf::GetTickCount64();
    if (now >= next_tick) {
      for (auto& [key, peer] : peers) peer->Tick();
      next_tick = now + tick_ms;
    }
    pf::WaitSocket(socket, pf::SocketWaitFor::kRead,
                   int(next_tick > now ? next_tick - now : 0));
    uint32_t address = 0;
    uint16_t from = 0;
    long got;
    while ((got = pf::ReceiveFromIpv4(socket, buffer, sizeof buffer, &address,
                                      &from, &err)) >= 0) {
      if ((ntohl(address) >> 24) != 127) continue;
      auto& peer = peers[{address, from}];
      if (!peer) peer = std::make_unique<Peer>(&mgr, socket, address, from);
      peer->Feed(buffer, uint32_t(got));
    }
  }
  peers.clear();
  pf::CloseSocket(socket);
  return 0;
}

int EchoMain(int argc, char** argv) {
  uint16_t port = 0;
  uint32_t tick_ms = 1;
  std::string build = "direct";
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--port" && !value.empty()) {
      port = uint16_t(std::strtoul(value.c_str(), nullptr, 10));
      ++i;
    } else if (arg == "--tick-ms" && !value.empty()) {
      tick_ms =
          std::max(1u, uint32_t(std::strtoul(value.c_str(), nullptr, 10)));
      ++i;
    } else if (arg == "--build" && (value == "direct" || value == "relay")) {
      build = value;
      ++i;
    } else {
      std::fprintf(stderr, "rtrans_bench --echo: unknown or bad option %s\n",
                   arg.c_str());
      return 2;
    }
  }
  return build == "relay"
             ? ServeEcho<EchoPeerRelay, rtrans::ConnectionMgr>(port, tick_ms)
             : ServeEcho<EchoPeerDirect, rtrans_v1::ConnectionMgr>(port,
                                                                   tick_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--echo") return EchoMain(argc, argv);
  return velk::bench::RunBenchmarksWithEnet(argc, argv, "rtrans_bench");
}
