// Start-up as a game meets it: exec of a game that links the loader until its
// VelkPrepareEnvironment answers true, against a platform in this process
// that sends the start-up information the moment the game connects, beside
// exec of the same program built without the SDK, interleaved; and the
// set-up's own time over the library's load, the three execs interleaved.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/instant_platform.h"
#include "bench/interleaved_ratio.h"
#include "platform/paths.h"
#include "platform/shared_memory.h"
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"

extern char** environ;

namespace velk {
namespace {

bool Run(const std::string& program, uint64_t game_id,
         const char* mode = nullptr) {
  std::string id = std::to_string(game_id);
  char* argv[] = {const_cast<char*>(program.c_str()), id.data(),
                  const_cast<char*>(mode), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) !=
      0) {
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The platform end of each game started: its own id, pipe and launch
// record, made untimed before the game's exec; closed with the object.
// Each game also finds the crash QoS cache as a game does after a session
// that lived long enough to post its reports: empty. A benchmark game ends
// the moment it is started, before its start-up report is posted, so left
// alone the cache would grow by one report a run and every later start
// would post all of them again.
class GameSlot {
 public:
  GameSlot(uint64_t first_id, std::string root)
      : game_id_(first_id), qos_cache_(root + "/crash_qos_cache") {
    setenv("VELK_CRASH_QOS_CACHE_DIR", qos_cache_.c_str(), 1);
  }
  ~GameSlot() { Close(); }
  void Close() {
    if (platform_) platform_->Close();
    platform_.reset();
  }
  bool Next() {
    ++game_id_;
    Close();
    std::error_code ignored;
    std::filesystem::remove_all(qos_cache_, ignored);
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
  std::shared_ptr<bench::InstantPlatform> platform_;
  platform::SharedMemory record_;
};

void BM_StartupRatioToBareExec(benchmark::State& state) {
  std::string root = bench::MakeGameFolder("velk_startup_bench");
  const std::string with_sdk = platform::ExecutableDir() + "/startup_game";
  const std::string bare = platform::ExecutableDir() + "/startup_game_bare";
  GameSlot slot(7000 + static_cast<uint64_t>(getpid() % 10000) * 1000, root);
  velk::bench::MeasureAgainstAnchorPrepared(
      state, 1, [&] { return slot.Next(); },
      [&] { return Run(with_sdk, slot.game_id()); }, [] { return true; },
      [&] { return Run(bare, slot.game_id()); });
  slot.Close();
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
  velk::bench::MeasureAgainstAnchor(
      state, 1, [&] { return Run(with_sdk, 1, "--load_only"); },
      [&] { return Run(bare, 1); });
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
  using Clock = std::chrono::steady_clock;
  std::string root = bench::MakeGameFolder("velk_startup_bench");
  const std::string with_sdk = platform::ExecutableDir() + "/startup_game";
  const std::string bare = platform::ExecutableDir() + "/startup_game_bare";
  GameSlot slot(9000 + static_cast<uint64_t>(getpid() % 10000) * 1000, root);
  std::function<bool()> runs[3] = {
      [&] { return Run(bare, 1); },
      [&] { return Run(with_sdk, 1, "--load_only"); },
      [&] { return Run(with_sdk, slot.game_id()); }};
  std::vector<double> took[3];
  int first = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const int which = (first + k) % 3;
      if (which == 2 && !slot.Next()) return state.SkipWithError("no platform");
      auto start = Clock::now();
      if (!runs[which]()) return state.SkipWithError("a run failed");
      std::chrono::duration<double, std::micro> spent = Clock::now() - start;
      took[which].push_back(spent.count());
    }
    first = (first + 1) % 3;
  }
  const double bare_us = bench::Median(took[0]);
  const double load_us = bench::Median(took[1]);
  const double startup_us = bench::Median(took[2]);
  state.counters["ratio"] =
      load_us > bare_us ? (startup_us - load_us) / (load_us - bare_us) : 0;
  state.counters["bare_us"] = bare_us;
  state.counters["load_us"] = load_us;
  state.counters["startup_us"] = startup_us;
  slot.Close();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SetupOverLoad)
    ->Iterations(45)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
