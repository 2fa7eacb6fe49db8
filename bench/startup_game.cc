// The start-up benchmark's game: with the SDK it calls VelkPrepareEnvironment
// through the loader, as a game does, and ends the moment that answers; the
// bare build of the same source ends at once. The game id is the first
// argument; a second, "--load_only", only loads the SDK's library beside it
// (what the loader's load costs without the set-up). Each build writes the
// moment it is ready (its steady clock, in nanoseconds) to the descriptor
// that VELK_BENCH_READY_FD names, so the benchmark can tell the start-up
// from the process's exit, which a game meets only when it quits.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef VELK_STARTUP_WITH_SDK
#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/public/velk_sdk.h"
#endif

namespace {

// Ends the process: first, when `ready`, tells the benchmark the moment.
[[noreturn]] void EndReady(bool ready) {
  const char* fd = std::getenv("VELK_BENCH_READY_FD");
  if (ready && fd != nullptr) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 +
                       static_cast<int64_t>(now.tv_nsec);
    if (write(std::atoi(fd), &ns, sizeof(ns)) != sizeof(ns)) _exit(3);
  }
  _exit(ready ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The ready pipe stays with this program, not with one it starts.
  if (const char* fd = std::getenv("VELK_BENCH_READY_FD")) {
    fcntl(std::atoi(fd), F_SETFD, FD_CLOEXEC);
  }
  uint64_t game_id = std::strtoull(argv[1], nullptr, 10);
#ifdef VELK_STARTUP_WITH_SDK
  if (argc > 2 && std::strcmp(argv[2], "--load_only") == 0) {
    std::string error;
    EndReady(velk::platform::LoadModule(velk::platform::ExecutableDir() +
                                            "/libvelk_sdk_lumora_platform.so",
                                        &error) != nullptr);
  }
  // Ends without the teardown: what is measured is the way to a started game.
  EndReady(VelkPrepareEnvironment(game_id, argc, argv));
#else
  EndReady(game_id != 0);
#endif
}
