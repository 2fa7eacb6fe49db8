// The start-up benchmark's game: with the SDK it calls VelkPrepareEnvironment
// through the loader, as a game does, and ends the moment that answers; the
// bare build of the same source ends at once. The game id is the first
// argument; a second, "--load_only", only loads the SDK's library beside it
// (what the loader's load costs without the set-up); "--first_event IMAGE"
// goes on as a game's start does, VelkInitialize and a first call (the
// picture IMAGE read, as a game shows its player's), and ends when
// VelkFireEvents hands it the answer: the first event the game can act on.
// With VELK_BENCH_STEPS set it prints its steps' times and its threads'. Each
// build writes the moment it is ready (its steady clock, in nanoseconds) to the
// descriptor that VELK_BENCH_READY_FD names, so the benchmark can tell the
// start-up from the process's exit, which a game meets only when it quits.
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef VELK_STARTUP_WITH_SDK
#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/public/velk_sdk.h"
#include "sdk/public/velk_utils.h"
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

#ifdef VELK_STARTUP_WITH_SDK
double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 +
         static_cast<double>(now.tv_nsec) / 1e6;
}

// Each thread's time on a processor and waiting for one so far, from the
// scheduler's own counts: under load, what the start-up's threads take from
// the game's.
void PrintThreadTimes() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path =
        std::string("/proc/self/task/") + entry->d_name + "/schedstat";
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) continue;
    unsigned long long run_ns = 0, wait_ns = 0, slices = 0;
    if (std::fscanf(in, "%llu %llu %llu", &run_ns, &wait_ns, &slices) == 3) {
      std::fprintf(stderr, "  thread %s: run %.2f ms, wait %.2f ms, %llu\n",
                   entry->d_name, static_cast<double>(run_ns) / 1e6,
                   static_cast<double>(wait_ns) / 1e6, slices);
    }
    std::fclose(in);
  }
  closedir(tasks);
}

struct Answer : velk::IVelkEvent {
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    arrived = true;
    result = event->result;
  }
  bool arrived = false;
  velk::VelkResult result = velk::kFailure;
};

// Set-up, start and the first call's answer, pumped as a game's frames pump
// (back to back: a game's frame would only add its own work). True when the
// answer came and carried the picture.
bool RunToFirstEvent(uint64_t game_id, int argc, char** argv,
                     const char* image) {
  const double start = NowMs();
  if (!VelkPrepareEnvironment(game_id, argc, argv)) return false;
  const double prepared = NowMs();
  Answer answer;
  VelkRegisterEvent(velk::kVelkEventUtilsGetImageDataResult, &answer);
  if (!VelkInitialize()) return false;
  const double initialized = NowMs();
  if (VelkFactory()->VelkUtils()->AsyncGetImageData(
          velk::VelkString(image), 0, 0, velk::VelkString()) != 0) {
    return false;
  }
  const double asked = NowMs();
  while (!answer.arrived) VelkFireEvents();
  if (std::getenv("VELK_BENCH_STEPS") != nullptr) {
    std::fprintf(stderr,
                 "prepare %.2f ms, initialize %.2f ms, call %.2f ms, "
                 "answer %.2f ms\n",
                 prepared - start, initialized - prepared, asked - initialized,
                 NowMs() - asked);
    PrintThreadTimes();
  }
  return answer.result == velk::kSuccess;
}
#endif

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
  if (argc > 3 && std::strcmp(argv[2], "--first_event") == 0) {
    EndReady(RunToFirstEvent(game_id, argc, argv, argv[3]));
  }
  // Ends without the teardown: what is measured is the way to a started game.
  EndReady(VelkPrepareEnvironment(game_id, argc, argv));
#else
  EndReady(game_id != 0);
#endif
}
