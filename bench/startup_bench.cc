// Start-up as a game meets it: exec of a game that links the loader until its
// VelkPrepareEnvironment answers true, against a platform in this process
// that sends the start-up information the moment the game connects, beside
// exec of the same program built without the SDK, interleaved.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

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

void BM_StartupRatioToBareExec(benchmark::State& state) {
  std::string root = bench::MakeGameFolder("velk_startup_bench");
  const std::string with_sdk = platform::ExecutableDir() + "/startup_game";
  const std::string bare = platform::ExecutableDir() + "/startup_game_bare";
  uint64_t game_id = 7000 + static_cast<uint64_t>(getpid() % 10000) * 1000;
  std::shared_ptr<bench::InstantPlatform> platform;
  platform::SharedMemory record;
  // Each game gets its own id, pipe and launch record, made untimed.
  auto prepare = [&] {
    ++game_id;
    if (platform) platform->Close();
    VelkLaunchSharedMemory launch;
    launch.plat_flag = kVelkPlatformLumora;
    std::string error;
    record = platform::SharedMemory();
    if (!WriteLaunchSharedMemory(game_id, launch, &record, &error)) {
      return false;
    }
    platform = std::make_shared<bench::InstantPlatform>(game_id);
    return platform->Open(platform);
  };
  velk::bench::MeasureAgainstAnchorPrepared(
      state, 1, prepare, [&] { return Run(with_sdk, game_id); },
      [] { return true; }, [&] { return Run(bare, game_id); });
  if (platform) platform->Close();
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

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
