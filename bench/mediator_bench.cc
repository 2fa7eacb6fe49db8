// The mediator's two hot paths at a game's start and in its frames:
// VelkPrepareEnvironment against a platform pipe that answers with the
// start-up information as soon as the game connects, beside starting an
// empty program (/bin/true) and waiting for it, interleaved in one run (what
// is left is the connect, the information's checks and the wake-up of the
// game thread, not a poll interval); and an idle VelkFireEvents of a started
// game, nothing queued anywhere, back to back and once a millisecond.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/instant_platform.h"
#include "bench/interleaved_ratio.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

extern char** environ;

namespace velk {
namespace {

using velk::bench::InstantPlatform;

bool PrepareOnce(uint64_t game_id) {
  auto platform = std::make_shared<InstantPlatform>(game_id);
  if (!platform->Open(platform)) return false;
  auto mediator = std::make_shared<VelkGameMediator::Pimpl>();
  char arg0[] = "game";
  char* argv[] = {arg0};
  bool ready = mediator->PrepareEnvironment(game_id, 1, argv);
  NamedPipeMgr::Instance().RemoveListener(mediator);
  NamedPipeMgr::Instance().Finalize();
  platform->Close();
  return ready;
}

bool RunEmptyProgram() {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void BM_PrepareEnvironmentRatioToEmptyExec(benchmark::State& state) {
  std::string root = bench::MakeGameFolder("velk_handshake_bench");
  VelkSDKGlobal::Instance().SetVelkSDKType();
  uint64_t game_id = 4000 + static_cast<uint64_t>(getpid() % 10000) * 1000;
  velk::bench::MeasureAgainstAnchor(
      state, 1, [&] { return PrepareOnce(++game_id); }, RunEmptyProgram);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_PrepareEnvironmentRatioToEmptyExec)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// Runs after the handshake benchmark, in the same folder settings: the game
// is left started (finalizing would stop the process-wide task pool).
void BM_IdleFireEvents(benchmark::State& state) {
  std::string root = bench::MakeGameFolder("velk_handshake_bench");
  VelkSDKGlobal::Instance().SetVelkSDKType();
  uint64_t game_id = 9000 + static_cast<uint64_t>(getpid() % 10000) * 1000;
  auto platform = std::make_shared<InstantPlatform>(game_id);
  auto mediator = std::make_shared<VelkGameMediator::Pimpl>();
  char arg0[] = "game";
  char* argv[] = {arg0};
  if (!platform->Open(platform) ||
      !mediator->PrepareEnvironment(game_id, 1, argv) ||
      !mediator->VelkInitialize()) {
    state.SkipWithError("the game did not start");
    return;
  }
  // Whatever the start queued (results, heartbeat posts) is behind us.
  for (int i = 0; i < 1000; ++i) mediator->VelkFireEvents();
  // A game calls once a frame, or once a millisecond (range 1): its caches
  // have gone cold in between, which back-to-back calls never show. The
  // paced calls are timed alone, without the pause and resume of the
  // benchmark's own clock.
  const bool paced = state.range(0) != 0;
  for (auto _ : state) {
    if (!paced) {
      mediator->VelkFireEvents();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    mediator->VelkFireEvents();
    std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  NamedPipeMgr::Instance().RemoveListener(mediator);
  NamedPipeMgr::Instance().Finalize();
  platform->Close();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_IdleFireEvents)->Arg(0);
BENCHMARK(BM_IdleFireEvents)
    ->Name("BM_IdleFireEvents/once_a_millisecond")
    ->Arg(1)
    ->Iterations(2000)
    ->UseManualTime();

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
