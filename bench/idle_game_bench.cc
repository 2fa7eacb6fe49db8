// An idle game's CPU against a bare process with as many threads, each on a
// 20 ms poll loop, measured over the same windows of one run (so the load of
// a shared machine falls on both alike):
//   BM_IdleGameAgainstPollThreads  player 1 of two sample games under
//       velk_sandbox_run --network=direct (argument 0) or relay (1), doing
//       nothing but its frames, against the bare process started once the
//       game has settled with the game's thread count (goal: at most 1.5).
// Counters: ratio (the medians' ratio), ratio_lo/_hi (the windows' range),
// ours_us_s and anchor_us_s (CPU microseconds a second, medians), threads
// (the game's), load (the one-minute load average at the start).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/interleaved_ratio.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(10);
constexpr auto kWindow = std::chrono::milliseconds(1500);
constexpr int kWindows = 10;

std::string BinDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// The program's folder, or the build's bin folder beside it.
std::string Program(const std::string& name) {
  for (const std::string& dir : {BinDir(), BinDir() + "/../bin"}) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) {
      return std::filesystem::canonical(dir + "/" + name).string();
    }
  }
  return name;
}

double LoadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    tasks.push_back(entry.path().string());
  }
  return tasks;
}

// Every thread's run time so far in nanoseconds (the scheduler's, finer
// than the clock ticks of stat); -1 once the process is gone.
int64_t ProcessCpuNs(pid_t pid) {
  const std::vector<std::string> tasks = Tasks(pid);
  if (tasks.empty()) return -1;
  int64_t sum = 0;
  for (const std::string& task : tasks) {
    int64_t ns = 0;
    std::ifstream(task + "/schedstat") >> ns;
    sum += ns;
  }
  return sum;
}

// Player 1's game of this run: our build's program with player number 1 in
// its environment.
pid_t FindGame(const std::string& program) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    if (std::filesystem::read_symlink(base + "/exe", ec).string() != program) {
      continue;
    }
    std::ifstream environ(base + "/environ");
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == "VELK_SANDBOX_PLAYER=1") found = pid;
    }
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

// The anchor: `threads` threads (the main one among them), each polling a
// pipe of its own with a 20 ms time-out, until killed.
pid_t StartPollThreads(int threads) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  auto loop = [] {
    int fds[2];
    if (pipe(fds) != 0) _exit(1);
    for (;;) {
      pollfd fd{fds[0], POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < threads; ++i) others.emplace_back(loop);
  loop();
  _exit(0);
}

void BM_IdleGameAgainstPollThreads(benchmark::State& state) {
  const bool relay = state.range(0) == 1;
  const std::string game = Program("velk_sample_game");
  const std::string run = Program("velk_sandbox_run");
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("velk_idle_game_" + std::to_string(getpid()) + "_" +
       std::to_string(state.range(0)));
  std::filesystem::create_directories(dir);
  std::vector<double> ours;
  std::vector<double> anchor;
  std::vector<double> ratios;
  for (auto _ : state) {
    state.counters["load"] = LoadAverage();
    const std::string command =
        run + " --bin=" + std::filesystem::path(run).parent_path().string() +
        " --players=2 --network=" + (relay ? "relay" : "direct") +
        " --run-ms=60000 " + game + " >" + (dir / "run.log").string() + " 2>&1";
    const pid_t runner = fork();
    if (runner == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_t player = -1;
    const auto started = std::chrono::steady_clock::now();
    while (player < 0 && std::chrono::steady_clock::now() - started <
                             std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      player = FindGame(game);
    }
    if (player < 0) {
      waitpid(runner, nullptr, 0);
      state.SkipWithError(
          ("the game did not start; see " + (dir / "run.log").string())
              .c_str());
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const int threads = static_cast<int>(Tasks(player).size());
    state.counters["threads"] = threads;
    const pid_t bare = StartPollThreads(threads);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int w = 0; w < kWindows; ++w) {
      const int64_t game_before = ProcessCpuNs(player);
      const int64_t bare_before = ProcessCpuNs(bare);
      const auto from = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kWindow);
      const int64_t game_after = ProcessCpuNs(player);
      const int64_t bare_after = ProcessCpuNs(bare);
      const std::chrono::duration<double> took =
          std::chrono::steady_clock::now() - from;
      if (game_before < 0 || game_after < 0) break;  // the game has ended
      const double o =
          static_cast<double>(game_after - game_before) / took.count() / 1e3;
      const double a =
          static_cast<double>(bare_after - bare_before) / took.count() / 1e3;
      ours.push_back(o);
      anchor.push_back(a);
      if (a > 0) ratios.push_back(o / a);
    }
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);
    int status = 0;
    waitpid(runner, &status, 0);
  }
  std::filesystem::remove_all(dir);
  if (ours.size() < 3) {
    state.SkipWithError("the game ended before the windows were measured");
    return;
  }
  const double o = velk::bench::Median(ours);
  const double a = velk::bench::Median(anchor);
  state.counters["ours_us_s"] = o;
  state.counters["anchor_us_s"] = a;
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_IdleGameAgainstPollThreads)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
