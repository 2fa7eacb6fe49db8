// Start-up as a game meets it: exec of a game that links the loader until its
// VelkPrepareEnvironment answers true, against a platform in this process
// that sends the start-up information the moment the game connects, beside
// exec of the same program built without the SDK, interleaved; and the
// set-up's own time over the library's load, the three execs interleaved.
// Each program writes the moment it is ready to a pipe: the figures run from
// the exec to that moment, since the process's exit is not part of a start
// (a process with threads ends only when its last thread has unmapped it).
// The "_with_exit" counters give the same up to the reaping, for orientation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/instant_platform.h"
#include "bench/interleaved_ratio.h"
#include "platform/paths.h"
#include "platform/shared_memory.h"
#include "sdk/common/crash/crash_object_record.h"
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"

extern char** environ;

namespace velk {
namespace {

// The descriptor a started program writes its ready moment to (see
// startup_game.cc).
constexpr int kReadyFd = 3;

// Untimed rounds before a row's kept ones.
constexpr int kWarmupRounds = 3;

// One exec: to the moment the program said it was ready, and to its reaping.
struct ExecTimes {
  double ready_us = 0;
  double whole_us = 0;
};

// False when the program failed, or ended without saying it was ready.
bool Run(const std::string& program, uint64_t game_id, ExecTimes* times,
         const char* mode = nullptr, const char* mode_argument = nullptr) {
  setenv("VELK_BENCH_READY_FD", std::to_string(kReadyFd).c_str(), 1);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kReadyFd);
  std::string id = std::to_string(game_id);
  char* argv[] = {const_cast<char*>(program.c_str()), id.data(),
                  const_cast<char*>(mode), const_cast<char*>(mode_argument),
                  nullptr};
  pid_t pid = 0;
  // The steady clock is the monotonic one the program stamps with.
  const auto start = std::chrono::steady_clock::now();
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  int64_t ready_ns = 0;
  ssize_t got = -1;
  if (spawned == 0) {
    do {
      got = read(ends[0], &ready_ns, sizeof(ready_ns));
    } while (got < 0 && errno == EINTR);
  }
  close(ends[0]);
  if (spawned != 0) return false;
  int status = 0;
  const bool reaped = waitpid(pid, &status, 0) == pid;
  const auto end = std::chrono::steady_clock::now();
  const int64_t start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               start.time_since_epoch())
                               .count();
  times->ready_us = static_cast<double>(ready_ns - start_ns) / 1000;
  times->whole_us =
      std::chrono::duration<double, std::micro>(end - start).count();
  return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         got == static_cast<ssize_t>(sizeof(ready_ns));
}

// One kind of exec in a turning order: `prepare` runs untimed before it.
struct ExecKind {
  std::function<bool()> prepare;
  std::function<bool(ExecTimes*)> run;
};

// The figures of one kind of exec over a run: each timed round's, in order.
struct ExecRounds {
  std::vector<double> ready_us;
  std::vector<double> whole_us;
};

// Each iteration runs every kind once, starting one further along each
// time, after `warmup` rounds that are not kept: the first execs of a run
// meet the program, the library and what it pulls in not yet in the page
// cache, and whichever side runs first would pay for both. Each kind's
// figures per round (the i-th of every kind from the same round), or false
// (the run is skipped) when an exec failed.
bool TurnExecs(benchmark::State& state, const std::vector<ExecKind>& kinds,
               int warmup, std::vector<ExecRounds>* rounds) {
  rounds->assign(kinds.size(), ExecRounds{});
  size_t first = 0;
  auto round = [&](bool kept) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      const size_t which = (first + k) % kinds.size();
      ExecTimes times;
      if ((kinds[which].prepare && !kinds[which].prepare()) ||
          !kinds[which].run(&times)) {
        state.SkipWithError("an exec failed");
        return false;
      }
      if (kept) {
        (*rounds)[which].ready_us.push_back(times.ready_us);
        (*rounds)[which].whole_us.push_back(times.whole_us);
      }
    }
    first = (first + 1) % kinds.size();
    return true;
  };
  for (int i = 0; i < warmup; ++i) {
    if (!round(false)) return false;
  }
  for (auto _ : state) {
    if (!round(true)) return false;
  }
  return true;
}

ExecTimes Medians(const ExecRounds& rounds) {
  return {bench::Median(rounds.ready_us), bench::Median(rounds.whole_us)};
}

// "ratio" (ours over the anchor, the medians to ready), "ours_us",
// "anchor_us" and "ratio_with_exit"; and each round's own ratio to ready,
// whose median and its 95% bounds ("round_ratio", "round_ratio_lo",
// "round_ratio_hi") hold where the load drifts within a run: the two execs
// of a round met the same load.
void SetExecRatioCounters(benchmark::State& state, const ExecRounds& ours,
                          const ExecRounds& anchor) {
  auto ratio = [](double o, double a) { return a > 0 ? o / a : 0; };
  const ExecTimes o = Medians(ours);
  const ExecTimes a = Medians(anchor);
  state.counters["ratio"] = ratio(o.ready_us, a.ready_us);
  state.counters["ours_us"] = o.ready_us;
  state.counters["anchor_us"] = a.ready_us;
  state.counters["ratio_with_exit"] = ratio(o.whole_us, a.whole_us);
  bench::SetRoundRatioCounters(state, ours.ready_us, anchor.ready_us);
}

// The platform end of each game started: its own id, pipe and launch
// record, made untimed before the game's exec; closed with the object.
// Each game also finds the crash QoS cache as a game does after a session
// that lived long enough to post its reports: empty. A benchmark game ends
// the moment it is started, before its start-up report is posted, so left
// alone the cache would grow by one report a run and every later start
// would post all of them again. Nor does it find the named objects of the
// game before it, as after a game that quit with its crash handler removed:
// a benchmark game ends with _exit, which leaves them to the next start.
class GameSlot {
 public:
  GameSlot(uint64_t first_id, std::string root)
      : game_id_(first_id),
        qos_cache_(root + "/crash_qos_cache"),
        crash_objects_(root + "/crash_objects") {
    setenv("VELK_CRASH_QOS_CACHE_DIR", qos_cache_.c_str(), 1);
    setenv("VELK_CRASH_OBJECT_DIR", crash_objects_.c_str(), 1);
    // The games' report folders go with the root, not into the home folder.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  }
  ~GameSlot() { End(); }
  // After the last game: its named objects go too, before the folder of
  // their records does.
  void End() {
    Close();
    crash::RemoveObjectsOfEndedProcesses(crash_objects_);
  }
  void Close() {
    if (platform_) platform_->Close();
    platform_.reset();
  }
  bool Next() {
    ++game_id_;
    Close();
    std::error_code ignored;
    std::filesystem::remove_all(qos_cache_, ignored);
    crash::RemoveObjectsOfEndedProcesses(crash_objects_);
    VelkLaunchSharedMemory launch;
    launch.plat_flag = kVelkPlatformLumora;
    std::string error;
    record_ = platform::SharedMemory();
    if (!WriteLaunchSharedMemory(game_id_, launch, &record_, &error)) {
      return false;
    }
    platform_ = std::make_shared<bench::InstantPlatform>(game_id_);
    return platform_->Open(platform_);
  }
  uint64_t game_id() const { return game_id_; }

 private:
  uint64_t game_id_;
  std::string qos_cache_;
  std::string crash_objects_;
  std::shared_ptr<bench::InstantPlatform> platform_;
  platform::SharedMemory record_;
};

void BM_StartupRatioToBareExec(benchmark::State& state) {
  std::string root = bench::MakeGameFolder("velk_startup_bench");
  const std::string with_sdk = platform::ExecutableDir() + "/startup_game";
  const std::string bare = platform::ExecutableDir() + "/startup_game_bare";
  GameSlot slot(7000 + static_cast<uint64_t>(getpid() % 10000) * 1000, root);
  std::vector<ExecRounds> m;
  if (TurnExecs(
          state,
          {{[&] { return slot.Next(); },
            [&](ExecTimes* t) { return Run(with_sdk, slot.game_id(), t); }},
           {nullptr, [&](ExecTimes* t) { return Run(bare, 1, t); }}},
          kWarmupRounds, &m)) {
    SetExecRatioCounters(state, m[0], m[1]);
  }
  slot.End();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_StartupRatioToBareExec)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The library's load alone (what the loader pulls in with it), beside the
// same bare exec: the start-up above less this is the set-up's own share.
void BM_LoadOnlyRatioToBareExec(benchmark::State& state) {
  const std::string with_sdk = platform::ExecutableDir() + "/startup_game";
  const std::string bare = platform::ExecutableDir() + "/startup_game_bare";
  std::vector<ExecRounds> m;
  if (TurnExecs(
          state,
          {{nullptr,
            [&](ExecTimes* t) { return Run(with_sdk, 1, t, "--load_only"); }},
           {nullptr, [&](ExecTimes* t) { return Run(bare, 1, t); }}},
          kWarmupRounds, &m)) {
    SetExecRatioCounters(state, m[0], m[1]);
  }
}
BENCHMARK(BM_LoadOnlyRatioToBareExec)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The row a game meets: the set-up's own time over the library's load, from
// the three execs above (bare, load only, start-up) interleaved in a turning
// order in one run. "ratio" is (start-up - load only) over (load only - bare):
// what VelkPrepareEnvironment adds against what the load costs.
void BM_SetupOverLoad(benchmark::State& state) {
  std::string root = bench::MakeGameFolder("velk_startup_bench");
  const std::string with_sdk = platform::ExecutableDir() + "/startup_game";
  const std::string bare = platform::ExecutableDir() + "/startup_game_bare";
  GameSlot slot(9000 + static_cast<uint64_t>(getpid() % 10000) * 1000, root);
  std::vector<ExecRounds> m;
  if (TurnExecs(
          state,
          {{nullptr, [&](ExecTimes* t) { return Run(bare, 1, t); }},
           {nullptr,
            [&](ExecTimes* t) { return Run(with_sdk, 1, t, "--load_only"); }},
           {[&] { return slot.Next(); },
            [&](ExecTimes* t) { return Run(with_sdk, slot.game_id(), t); }}},
          kWarmupRounds, &m)) {
    const ExecTimes bare = Medians(m[0]);
    const ExecTimes load = Medians(m[1]);
    const ExecTimes start = Medians(m[2]);
    auto setup_over_load = [](double bare_us, double load_us,
                              double startup_us) {
      return load_us > bare_us ? (startup_us - load_us) / (load_us - bare_us)
                               : 0;
    };
    state.counters["ratio"] =
        setup_over_load(bare.ready_us, load.ready_us, start.ready_us);
    state.counters["bare_us"] = bare.ready_us;
    state.counters["load_us"] = load.ready_us;
    state.counters["startup_us"] = start.ready_us;
    state.counters["ratio_with_exit"] =
        setup_over_load(bare.whole_us, load.whole_us, start.whole_us);
  }
  slot.End();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SetupOverLoad)
    ->Iterations(45)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A picture of 2 x 2 pixels, 24 bits each, as a BMP file at `path`.
bool WriteSmallPicture(const std::string& path) {
  const unsigned char file[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
      0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Two rows of two pixels, each row padded to four bytes.
      0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file, 1, sizeof(file), out) == sizeof(file);
  return std::fclose(out) == 0 && written;
}

// The row of a game's whole start: exec to the first event it can act on
// (VelkPrepareEnvironment, VelkInitialize, a first call, a picture read as a
// game shows its player's, and VelkFireEvents until its answer), against the
// library's bare load, interleaved. Goal: round_ratio <= 1.3x, its bounds
// told with it (61 rounds put them about eight ranks either side of the
// median). The start-up's own tasks
// (the friends list, the heartbeat, the country) run beside it on the pool,
// and their first one loads libcurl.
void BM_FirstEventRatioToLoad(benchmark::State& state) {
  std::string root = bench::MakeGameFolder("velk_startup_bench");
  const std::string with_sdk = platform::ExecutableDir() + "/startup_game";
  const std::string picture = root + "/picture.bmp";
  if (!WriteSmallPicture(picture)) {
    state.SkipWithError("no picture");
    return;
  }
  GameSlot slot(11000 + static_cast<uint64_t>(getpid() % 10000) * 1000, root);
  std::vector<ExecRounds> m;
  if (TurnExecs(
          state,
          {{[&] { return slot.Next(); },
            [&](ExecTimes* t) {
              return Run(with_sdk, slot.game_id(), t, "--first_event",
                         picture.c_str());
            }},
           {nullptr,
            [&](ExecTimes* t) { return Run(with_sdk, 1, t, "--load_only"); }}},
          kWarmupRounds, &m)) {
    SetExecRatioCounters(state, m[0], m[1]);
  }
  slot.End();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_FirstEventRatioToLoad)
    ->Iterations(61)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
