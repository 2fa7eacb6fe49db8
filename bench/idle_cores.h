// Which cores of a shared machine are idle now, for rows that pin their
// threads: a core another process keeps busy would set such a row's level,
// not the path's.
#ifndef VELK_BENCH_IDLE_CORES_H_
#define VELK_BENCH_IDLE_CORES_H_

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk::bench {

// Each core's idle time so far (/proc/stat, in clock ticks), by number.
inline std::vector<uint64_t> IdleTicks() {
  std::vector<uint64_t> idle;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') {
      continue;
    }
    std::istringstream words(line.substr(3));
    size_t cpu = 0;
    uint64_t user = 0, nice = 0, system = 0, idle_ticks = 0;
    words >> cpu >> user >> nice >> system >> idle_ticks;
    if (idle.size() <= cpu) idle.resize(cpu + 1);
    idle[cpu] = idle_ticks;
  }
  return idle;
}

// The cores of `set`, the one that idled the most over `window` (spent
// asleep here) first.
inline std::vector<int> IdlestCores(const cpu_set_t& set,
                                    std::chrono::milliseconds window) {
  const std::vector<uint64_t> before = IdleTicks();
  std::this_thread::sleep_for(window);
  const std::vector<uint64_t> after = IdleTicks();
  std::vector<std::pair<uint64_t, int>> idle;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    const auto at = static_cast<size_t>(cpu);
    if (!CPU_ISSET(cpu, &set) || at >= before.size() || at >= after.size()) {
      continue;
    }
    idle.emplace_back(after[at] - before[at], cpu);
  }
  std::stable_sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
    return a.first > b.first;
  });
  std::vector<int> cores;
  for (const auto& [ticks, cpu] : idle) cores.push_back(cpu);
  return cores;
}

// Calls `visit(tid, name)` for each thread of process `pid` (0: this one).
template <class Visit>
void ForEachThread(pid_t pid, Visit&& visit) {
  const std::string tasks_dir =
      "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
      "/task/";
  DIR* tasks = opendir(tasks_dir.c_str());
  if (tasks == nullptr) return;
  while (dirent* entry = readdir(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (tid <= 0) continue;
    std::string name;
    std::getline(std::ifstream(tasks_dir + entry->d_name + "/comm"), name);
    visit(tid, name);
  }
  closedir(tasks);
}

// The one-minute load average (-1 when it cannot be read).
inline double LoadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

}  // namespace velk::bench

#endif  // VELK_BENCH_IDLE_CORES_H_
