// Pipe speed: round trips of a small envelope between a game pipe and the
// sandbox platform client, and one-way throughput of 1 KB and 100 KB
// envelopes between two pipes, each beside a raw AF_UNIX socketpair doing
// the same work in the same run; the *Ratio benchmarks interleave the two
// and keep the ratio of their medians.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/idle_cores.h"
#include "bench/interleaved_ratio.h"
#include "platform/paths.h"
#include "platform/pipe_socket.h"
#include "platform/process.h"
#include "platform/wake_event.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/logger.h"
#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {
namespace {

constexpr uint32_t kPipeId = 1500009999;

// A private pipe folder for the whole run; answers a folder beside it.
const std::string &UsePrivatePipeDir() {
  static std::string root = [] {
    char tmpl[] = "/tmp/velk-pipe-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    velk::testing::RemoveFolderAtExit(root);
    setenv("VELK_PIPE_DIR", (root + "/pipe").c_str(), 1);
    return root;
  }();
  return root;
}

VelkGameMessage Envelope(velk_game_protocol::VelkCommands cmd) {
  VelkGameMessage message;
  message.set_cmd(cmd);
  return message;
}

// A word-filter database chunk, the largest envelope that really travels,
// with `size` bytes of data.
VelkGameMessage DatabaseChunk(size_t size) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
  auto *chunk = message.mutable_dirty_check_sent_buffer();
  chunk->set_game_id(1);
  chunk->set_data_buffer(std::string(size, 'b'));
  chunk->set_start_addr(0);
  chunk->set_database_size(static_cast<uint32_t>(size));
  chunk->set_is_final_chunk(false);
  chunk->set_fail_config_type(0);
  return message;
}

void WaitForData(VelkNamedPipe &pipe) {
  while (!pipe.HasReceivedData()) std::this_thread::yield();
}

// 100 envelopes from `guest` on a writer thread, each taken off `host` on
// this one and given back, as the pipe manager's pump gives back what it
// read: the raw pair's burst in the same shape. The taker waits in the
// pipe's own wait, which reads for itself, as the raw pair's reader waits in
// its read; a taker spinning on HasReceivedData would take a core from the
// pipe's threads on a busy machine.
void SendBurst(VelkNamedPipe &guest, VelkNamedPipe &host,
               const VelkGameMessage &message) {
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      while (!guest.SendPackage(&message)) std::this_thread::yield();
    }
  });
  for (int got = 0; got < 100;) {
    if (!host.WaitForReceivedData(std::chrono::steady_clock::now() +
                                  std::chrono::seconds(60))) {
      break;
    }
    while (host.HasReceivedData()) {
      host.Recycle(host.ReadData());
      ++got;
    }
  }
  writer.join();
}

// A socketpair with the pipes' kernel buffers, closed with the object.
class RawPair {
 public:
  RawPair() {
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_);
    int bytes = 1024000;
    for (int fd : fds_) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
  }
  ~RawPair() {
    close(fds_[0]);
    close(fds_[1]);
  }
  // 100 records of `body` from a writer thread, read on this one.
  void SendBurst(const std::string &body, std::vector<char> *buffer) {
    std::thread writer([&] {
      for (int i = 0; i < 100; ++i) {
        send(fds_[1], body.data(), body.size(), MSG_NOSIGNAL);
      }
    });
    for (int i = 0; i < 100; ++i) {
      recv(fds_[0], buffer->data(), buffer->size(), 0);
    }
    writer.join();
  }

 private:
  int fds_[2];
};

void BM_RoundTripGameSandbox(benchmark::State &state) {
  std::string script = UsePrivatePipeDir() + "/echo.json";
  std::ofstream(script) << R"({"steps": [{"on_cmd": 1000, "repeat": true,
      "send": "cmd: VELK_XG_GAME_CONFIG_INFO"}]})";
  platform::ChildProcess sandbox;
  std::string error;
  if (!sandbox.Start(
          platform::ExecutableDir() + "/velk_sandbox_platform",
          {"--pipe_id=" + std::to_string(kPipeId), "--script=" + script,
           "--out=/dev/null", "--timeout_ms=600000"},
          &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  VelkNamedPipe game(kPipeId, 1);
  for (int tries = 0; !game.Initialize(); ++tries) {
    if (tries == 1000) {
      state.SkipWithError("the sandbox offered no pipe");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  VelkGameMessage ping =
      Envelope(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
  for (auto _ : state) {
    game.SendPackage(&ping);
    WaitForData(game);
    benchmark::DoNotOptimize(game.ReadData());
  }
  game.Finalize();
  int code = 0;
  sandbox.Wait(5000, &code);
}
BENCHMARK(BM_RoundTripGameSandbox)->UseRealTime();

void BM_RoundTripRawSocketpair(benchmark::State &state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
  std::string ping =
      Envelope(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT)
          .SerializeAsString();
  std::thread echo([fd = fds[1]] {
    char buffer[256];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  });
  char buffer[256];
  for (auto _ : state) {
    send(fds[0], ping.data(), ping.size(), MSG_NOSIGNAL);
    benchmark::DoNotOptimize(recv(fds[0], buffer, sizeof(buffer), 0));
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_RoundTripRawSocketpair)->UseRealTime();

// Sends 100 envelopes of the given size one way and waits for the last
// (100,000 bytes stays under the largest body a frame holds).
void BM_ThroughputPipe(benchmark::State &state) {
  UsePrivatePipeDir();
  size_t size = static_cast<size_t>(state.range(0));
  VelkNamedPipe host(kPipeId + 1, 2);
  host.Initialize();
  VelkNamedPipe guest(kPipeId + 1, 1);
  guest.Initialize();
  while (!host.IsConnected()) std::this_thread::yield();
  VelkGameMessage message = DatabaseChunk(size);
  for (auto _ : state) {
    SendBurst(guest, host, message);
  }
  state.SetBytesProcessed(state.iterations() * 100 *
                          static_cast<int64_t>(message.ByteSizeLong()));
  guest.Finalize();
  host.Finalize();
}
BENCHMARK(BM_ThroughputPipe)->Arg(1000)->Arg(100000)->UseRealTime();

void BM_ThroughputRawSocketpair(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  RawPair raw;
  std::string body = DatabaseChunk(size).SerializeAsString();
  std::vector<char> buffer(body.size() + 16);
  for (auto _ : state) raw.SendBurst(body, &buffer);
  state.SetBytesProcessed(state.iterations() * 100 *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ThroughputRawSocketpair)->Arg(1000)->Arg(100000)->UseRealTime();

// A raw socketpair with an echo thread on its far end.
class RawEcho {
 public:
  RawEcho() {
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_);
    echo_ = std::thread([fd = fds_[1]] {
      char buffer[256];
      for (;;) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    });
  }
  ~RawEcho() {
    shutdown(fds_[0], SHUT_RDWR);
    echo_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  bool RoundTrip(const std::string &ping) {
    char buffer[256];
    send(fds_[0], ping.data(), ping.size(), MSG_NOSIGNAL);
    return recv(fds_[0], buffer, sizeof(buffer), 0) > 0;
  }

 private:
  int fds_[2];
  std::thread echo_;
};

// Where a round-trip row's threads run, by the row's argument "placement":
// kFree leaves them to the scheduler; kTwoCores puts each row's near ends
// (the calling thread and the threads of its game pipe) on one core and its
// far ends (the echoes, of ours and of the anchor alike) on another, the two
// cores of the caller's set that idled the most just before each round;
// kOneCore puts all on the idlest one. A round trip's time follows the
// placement (two threads taking turns on one core, hardware siblings, two
// cores that each have to wake): left free, each side of one run falls into
// whichever its threads were given, and the ratio says more of that than of
// the path. Placed per round, ours and the anchor of a round meet the same.
enum Placement { kFree = 0, kTwoCores = 1, kOneCore = 2 };

// The threads of this process that `start` made.
template <class Start>
std::set<pid_t> ThreadsStartedBy(Start &&start) {
  std::set<pid_t> before;
  velk::bench::ForEachThread(
      0, [&](pid_t tid, const std::string &) { before.insert(tid); });
  start();
  std::set<pid_t> started;
  velk::bench::ForEachThread(0, [&](pid_t tid, const std::string &) {
    if (!before.count(tid)) started.insert(tid);
  });
  return started;
}

// Places a row's threads before each round, as its Placement says; all get
// the caller's set back with the object.
class RoundPlacement {
 public:
  explicit RoundPlacement(benchmark::State &state)
      : placement_(static_cast<Placement>(state.range(0))) {
    sched_getaffinity(0, sizeof free_, &free_);
  }
  ~RoundPlacement() {
    if (placement_ == kFree) return;
    velk::bench::ForEachThread(0, [&](pid_t tid, const std::string &) {
      sched_setaffinity(tid, sizeof free_, &free_);
    });
  }
  RoundPlacement(const RoundPlacement &) = delete;
  RoundPlacement &operator=(const RoundPlacement &) = delete;

  // Far ends: threads of this process, and whole processes.
  void AddFarThreads(const std::set<pid_t> &tids) {
    far_threads_.insert(tids.begin(), tids.end());
  }
  void AddFarProcess(pid_t pid) { far_processes_.push_back(pid); }

  // Before a round; false when a thread could not be moved.
  bool Place() {
    if (placement_ == kFree) return true;
    const std::vector<int> idlest =
        velk::bench::IdlestCores(free_, std::chrono::milliseconds(30));
    if (idlest.empty()) return false;
    cpu_set_t near;
    CPU_ZERO(&near);
    CPU_SET(idlest[0], &near);
    cpu_set_t far;
    CPU_ZERO(&far);
    CPU_SET(
        placement_ == kTwoCores && idlest.size() > 1 ? idlest[1] : idlest[0],
        &far);
    bool placed = true;
    velk::bench::ForEachThread(0, [&](pid_t tid, const std::string &) {
      const cpu_set_t &set = far_threads_.count(tid) ? far : near;
      placed = Pin(tid, set) && placed;
    });
    for (pid_t pid : far_processes_) {
      velk::bench::ForEachThread(pid, [&](pid_t tid, const std::string &) {
        placed = Pin(tid, far) && placed;
      });
    }
    return placed;
  }

 private:
  // A thread that ended since the listing needs no place.
  static bool Pin(pid_t tid, const cpu_set_t &set) {
    return sched_setaffinity(tid, sizeof set, &set) == 0 || errno == ESRCH;
  }

  const Placement placement_;
  cpu_set_t free_;
  std::set<pid_t> far_threads_;
  std::vector<pid_t> far_processes_;
};

// Round trips of a small envelope from `game`, interleaved round by round
// with the same round trips through `raw_round_trip` (the envelope's bytes
// in, true when they came back), both placed by `placement` before each
// round. Counters: the medians' "ratio", the rounds' "round_ratio" with its
// 95% bounds, and the machine's "load".
template <class RawRoundTrip>
void MeasureRoundTrips(benchmark::State &state, VelkNamedPipe &game,
                       RoundPlacement &placement, RawRoundTrip raw_round_trip) {
  VelkGameMessage ping =
      Envelope(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
  std::string raw_ping = ping.SerializeAsString();
  velk::bench::MeasurePlacedRoundsAgainstAnchor(
      state, 200, [&] { return placement.Place(); },
      [&] {
        if (!game.SendPackage(&ping)) return false;
        game.WaitForReceivedData(std::chrono::steady_clock::now() +
                                 std::chrono::seconds(5));
        // Given back, as the pipe manager gives back what it pumped.
        std::unique_ptr<VelkGameMessage> answer = game.ReadData();
        if (!answer) return false;
        game.Recycle(std::move(answer));
        return true;
      },
      [&] { return raw_round_trip(raw_ping); });
  state.counters["load"] = velk::bench::LoadAverage();
}

// The same against a raw socketpair echo in this process, its echo thread
// a far end.
void MeasureRoundTripsAgainstRawEcho(benchmark::State &state,
                                     VelkNamedPipe &game,
                                     RoundPlacement &placement) {
  std::optional<RawEcho> raw;
  placement.AddFarThreads(ThreadsStartedBy([&] { raw.emplace(); }));
  MeasureRoundTrips(state, game, placement, [&](const std::string &ping) {
    return raw->RoundTrip(ping);
  });
}

// The round trip with both ends on the SDK: pipe to pipe, the far end an
// echo thread on a host pipe, against the raw echo: the pipe's own cost
// without the sandbox client's journal and script. Goal: round_ratio at
// most 1.3 in every placement.
void BM_RoundTripRatio(benchmark::State &state) {
  UsePrivatePipeDir();
  RoundPlacement placement(state);
  VelkNamedPipe host(kPipeId + 2, 2);
  placement.AddFarThreads(ThreadsStartedBy([&] { host.Initialize(); }));
  VelkNamedPipe game(kPipeId + 2, 1);
  game.Initialize();
  while (!host.IsConnected()) std::this_thread::yield();
  std::atomic<bool> stop{false};
  std::thread echo;
  placement.AddFarThreads(ThreadsStartedBy([&] {
    echo = std::thread([&] {
      while (!stop) {
        if (!host.WaitForReceivedData(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(50))) {
          continue;
        }
        std::unique_ptr<VelkGameMessage> message = host.ReadData();
        if (!message) continue;
        host.SendPackage(message.get());
        host.Recycle(std::move(message));
      }
    });
  }));
  MeasureRoundTripsAgainstRawEcho(state, game, placement);
  stop = true;
  echo.join();
  game.Finalize();
  host.Finalize();
}
BENCHMARK(BM_RoundTripRatio)
    ->ArgName("placement")
    ->Arg(kFree)
    ->Arg(kTwoCores)
    ->Arg(kOneCore)
    ->Iterations(100)
    ->UseRealTime();

// The platform client's end of a duplex pipe as a bare echo on the
// platform's pipe socket: a record read is sent straight back.
class BareHostEcho {
 public:
  explicit BareHostEcho(uint32_t pipe_id) {
    ready_ = listener_.Listen(PipeChannel::DuplexName(pipe_id), 1024000);
    if (!ready_) return;
    echo_ = std::thread([this] {
      platform::PipeSocket connection;
      if (listener_.Accept(&connection, wake_, 5000) != platform::PipeIo::kOk) {
        return;
      }
      listener_.StopAccepting();
      platform::PipeRecord record;
      size_t size = 0;
      while (connection.ReceiveWaiting(&record, kMaxPipeBodySize, wake_,
                                       &size) == platform::PipeIo::kOk) {
        connection.Send(record.data(), record.size(), wake_);
      }
    });
  }
  ~BareHostEcho() {
    wake_.Set();
    if (echo_.joinable()) echo_.join();
  }
  bool ready() const { return ready_; }

 private:
  platform::PipeSocket listener_;
  platform::WakeEvent wake_;
  std::thread echo_;
  bool ready_ = false;
};

// The game's end only: a game pipe against a bare echo at the far end,
// against the raw echo. What the SDK adds to a call of the platform client.
void BM_RoundTripGameEndRatio(benchmark::State &state) {
  UsePrivatePipeDir();
  RoundPlacement placement(state);
  std::optional<BareHostEcho> host;
  placement.AddFarThreads(ThreadsStartedBy([&] { host.emplace(kPipeId + 4); }));
  if (!host->ready()) {
    state.SkipWithError("cannot listen");
    return;
  }
  VelkNamedPipe game(kPipeId + 4, 1);
  if (!game.Initialize()) {
    state.SkipWithError("the game pipe did not connect");
    return;
  }
  MeasureRoundTripsAgainstRawEcho(state, game, placement);
  game.Finalize();
}
BENCHMARK(BM_RoundTripGameEndRatio)
    ->ArgName("placement")
    ->Arg(kFree)
    ->Arg(kTwoCores)
    ->Iterations(100)
    ->UseRealTime();

// The process logger at its default level, as in a game.
void StartProcessLogger() {
  static const bool started = [] {
    return g3log::logger::Instance()->InitInFolder(UsePrivatePipeDir(),
                                                   "pipe_bench");
  }();
  (void)started;
}

// The far ends below run in this program started afresh (not forked, so
// they share no pages with this process): "--pipe_bench_peer=MODE:N".
constexpr char kPeerSwitch[] = "--pipe_bench_peer=";

// The peers' modes: an echo on the platform's pipe socket of pipe N, a host
// pipe N that answers every hundredth envelope, and raw loops on the
// inherited socket N that echo every record or answer every hundredth.
int RunPeer(const std::string &mode, long number) {
  const uint32_t pipe_id = static_cast<uint32_t>(number);
  const int fd = static_cast<int>(number);
  if (mode == "echo") {
    BareHostEcho echo(pipe_id);
    if (!echo.ready()) return 1;
    for (;;) pause();
  }
  if (mode == "sink") {
    VelkNamedPipe pipe(pipe_id, 2);
    if (!pipe.Initialize()) return 1;
    VelkGameMessage ack =
        Envelope(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
    for (;;) {
      for (int got = 0; got < 100;) {
        pipe.WaitForReceivedData(std::chrono::steady_clock::now() +
                                 std::chrono::seconds(60));
        while (pipe.HasReceivedData()) {
          pipe.Recycle(pipe.ReadData());
          ++got;
        }
      }
      pipe.SendPackage(&ack);
    }
  }
  std::vector<char> buffer(kMaxPipeBodySize + 1024);
  if (mode == "raw_echo") {
    for (;;) {
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return 0;
      send(fd, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  }
  if (mode == "raw_sink") {
    for (;;) {
      for (int i = 0; i < 100; ++i) {
        if (recv(fd, buffer.data(), buffer.size(), 0) <= 0) return 0;
      }
      send(fd, "a", 1, MSG_NOSIGNAL);
    }
  }
  return 2;
}

// A peer of this program, killed and reaped with the object.
class PeerProcess {
 public:
  PeerProcess(const std::string &mode, long number) {
    std::string error;
    started_ = child_.Start(platform::ExecutablePath(),
                            {kPeerSwitch + mode + ":" + std::to_string(number)},
                            &error);
  }
  ~PeerProcess() {
    if (!started_) return;
    child_.Kill();
    int code = 0;
    child_.Wait(5000, &code);
  }
  bool started() const { return started_; }
  pid_t pid() const { return child_.pid(); }

 private:
  platform::ChildProcess child_;
  bool started_ = false;
};

// A socketpair whose second end a peer inherits; both ends close with it.
struct PeerSocketPair {
  PeerSocketPair() { ok = socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0; }
  ~PeerSocketPair() {
    if (!ok) return;
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
  bool ok = false;
};

// The game's pipe to `pipe_id`, connected once its peer listens.
bool ConnectGame(VelkNamedPipe &game) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (game.Initialize()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Round trips of a small envelope, the game's end on the SDK and the far end
// a bare echo on the platform's pipe socket in a process of its own, against
// a raw AF_UNIX socketpair whose far end is an echo loop in a process of its
// own; both echo ends keep their one thread, and both echo processes are the
// far ends of the placement.
void BM_RoundTripTwoProcessRatio(benchmark::State &state) {
  UsePrivatePipeDir();
  const uint32_t pipe_id = kPipeId + 5;
  PeerSocketPair pair;
  PeerProcess host("echo", pipe_id);
  PeerProcess raw("raw_echo", pair.fds[1]);
  if (!pair.ok || !host.started() || !raw.started()) {
    state.SkipWithError("no far ends");
    return;
  }
  RoundPlacement placement(state);
  placement.AddFarProcess(host.pid());
  placement.AddFarProcess(raw.pid());
  StartProcessLogger();
  VelkNamedPipe game(pipe_id, 1);
  if (ConnectGame(game)) {
    MeasureRoundTrips(state, game, placement, [&](const std::string &ping) {
      char buffer[256];
      send(pair.fds[0], ping.data(), ping.size(), MSG_NOSIGNAL);
      return recv(pair.fds[0], buffer, sizeof(buffer), 0) > 0;
    });
  } else {
    state.SkipWithError("the game pipe did not connect");
  }
  game.Finalize();
}
BENCHMARK(BM_RoundTripTwoProcessRatio)
    ->ArgName("placement")
    ->Arg(kFree)
    ->Arg(kTwoCores)
    ->Arg(kOneCore)
    ->Iterations(60)
    ->UseRealTime();

// Bursts of each side run and not kept before a 100 KB row's rounds.
constexpr int kThroughputWarmupRounds = 5;

// 100 envelopes of 100,000 bytes one way from the game's pipe to a host
// pipe in a process of its own, which answers the hundredth with a small
// envelope; against the same over a raw socketpair to a reader process.
// "ratio" is our time over the raw time: the throughput ratio's inverse;
// "round_ratio" the rounds' (one burst of each side) median with its 95%
// bounds, which holds where the load drifts within a run. The first rounds,
// in which the send pool and the sink's messages grow to the burst, are not
// kept. Goal: at most 1.25.
void BM_Throughput100KTwoProcessRatio(benchmark::State &state) {
  UsePrivatePipeDir();
  const uint32_t pipe_id = kPipeId + 6;
  PeerSocketPair pair;
  if (pair.ok) {
    int bytes = 1024000;
    for (int fd : pair.fds) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
  }
  PeerProcess host("sink", pipe_id);
  PeerProcess raw("raw_sink", pair.fds[1]);
  StartProcessLogger();
  VelkNamedPipe game(pipe_id, 1);
  if (!pair.ok || !host.started() || !raw.started() || !ConnectGame(game)) {
    state.SkipWithError("no far ends");
    return;
  }
  VelkGameMessage chunk = DatabaseChunk(100000);
  std::string body = chunk.SerializeAsString();
  velk::bench::MeasureRoundsAgainstAnchor(
      state, kThroughputWarmupRounds,
      [&] {
        for (int i = 0; i < 100; ++i) {
          while (!game.SendPackage(&chunk)) std::this_thread::yield();
        }
        game.WaitForReceivedData(std::chrono::steady_clock::now() +
                                 std::chrono::seconds(60));
        std::unique_ptr<VelkGameMessage> answer = game.ReadData();
        if (!answer) return false;
        game.Recycle(std::move(answer));
        return true;
      },
      [&] {
        for (int i = 0; i < 100; ++i) {
          if (send(pair.fds[0], body.data(), body.size(), MSG_NOSIGNAL) < 0) {
            return false;
          }
        }
        char answer;
        return recv(pair.fds[0], &answer, 1, 0) == 1;
      });
  state.counters["load"] = velk::bench::LoadAverage();
  game.Finalize();
}
BENCHMARK(BM_Throughput100KTwoProcessRatio)->Iterations(200)->UseRealTime();

// 100 envelopes of 100,000 bytes one way, pipe to pipe against a socketpair
// with a writer thread; "ratio" is our time over the raw time, so the
// throughput ratio is its inverse, and "round_ratio" as for the two-process
// row.
void BM_Throughput100KRatio(benchmark::State &state) {
  UsePrivatePipeDir();
  VelkNamedPipe host(kPipeId + 3, 2);
  host.Initialize();
  VelkNamedPipe guest(kPipeId + 3, 1);
  guest.Initialize();
  while (!host.IsConnected()) std::this_thread::yield();
  VelkGameMessage message = DatabaseChunk(100000);

  RawPair raw;
  std::string body = message.SerializeAsString();
  std::vector<char> buffer(body.size() + 16);
  velk::bench::MeasureRoundsAgainstAnchor(
      state, kThroughputWarmupRounds,
      [&] {
        SendBurst(guest, host, message);
        return true;
      },
      [&] {
        raw.SendBurst(body, &buffer);
        return true;
      });
  state.counters["load"] = velk::bench::LoadAverage();
  guest.Finalize();
  host.Finalize();
}
BENCHMARK(BM_Throughput100KRatio)->Iterations(40)->UseRealTime();

}  // namespace
}  // namespace velk

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(velk::kPeerSwitch, 0) != 0) continue;
    const std::string spec = arg.substr(sizeof(velk::kPeerSwitch) - 1);
    const size_t colon = spec.find(':');
    if (colon == std::string::npos) return 2;
    return velk::RunPeer(spec.substr(0, colon),
                         std::strtol(spec.c_str() + colon + 1, nullptr, 10));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
