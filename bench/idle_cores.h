// Which cores of a shared machine are idle now, for rows that pin their
// threads: a core another process keeps busy would set such a row's level,
// not the path's.
#ifndef VELK_BENCH_IDLE_CORES_H_
#define VELK_BENCH_IDLE_CORES_H_

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace velk::bench {

// Each core's clock ticks so far (/proc/stat), by number: `busy` all but
// idle and iowait, the hypervisor's steal with it (a vCPU it runs another
// guest on is lost to the row as well), and `all` with them.
struct CoreTicks {
  uint64_t busy = 0;
  uint64_t all = 0;
};
inline std::vector<CoreTicks> ReadCoreTicks() {
  std::vector<CoreTicks> cores;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') {
      continue;
    }
    std::istringstream words(line.substr(3));
    size_t cpu = 0;
    words >> cpu;
    CoreTicks ticks;
    uint64_t value = 0;
    // user nice system idle iowait irq softirq steal (guest time is in user).
    for (int column = 0; column < 8 && words >> value; ++column) {
      ticks.all += value;
      if (column != 3 && column != 4) ticks.busy += value;
    }
    if (cores.size() <= cpu) cores.resize(cpu + 1);
    cores[cpu] = ticks;
  }
  return cores;
}

// Each core's device interrupts so far (the numbered lines of
// /proc/interrupts), by number. A core that takes a device's interrupts
// also runs what they hand on (the network's receive work among it), and
// one of these machines routes some devices' to fixed cores.
inline std::vector<uint64_t> DeviceInterrupts() {
  std::ifstream in("/proc/interrupts");
  std::string line;
  std::getline(in, line);
  std::istringstream names(line);
  std::vector<int> cpus;
  std::string name;
  while (names >> name) {
    cpus.push_back(name.rfind("CPU", 0) == 0 ? std::atoi(name.c_str() + 3)
                                             : -1);
  }
  std::vector<uint64_t> counts;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string irq;
    words >> irq;
    if (irq.empty() || !std::isdigit(static_cast<unsigned char>(irq[0]))) {
      continue;
    }
    uint64_t count = 0;
    for (int cpu : cpus) {
      if (!(words >> count)) break;
      if (cpu < 0) continue;
      const auto at = static_cast<size_t>(cpu);
      if (counts.size() <= at) counts.resize(at + 1);
      counts[at] += count;
    }
  }
  return counts;
}

// The cores of `set` with their busy ticks over `window` (spent asleep
// here), the calmest first. Idle cores tie at the clock's coarse ticks; the
// tie goes to the core with the fewest device interrupts in the window, then
// so far, not to the lowest number: core 0 takes the most of them on these
// machines, and had won every tie.
inline std::vector<std::pair<int, uint64_t>> CalmestCores(
    const cpu_set_t& set, std::chrono::milliseconds window) {
  const std::vector<CoreTicks> ticks_before = ReadCoreTicks();
  const std::vector<uint64_t> interrupts_before = DeviceInterrupts();
  std::this_thread::sleep_for(window);
  const std::vector<CoreTicks> ticks_after = ReadCoreTicks();
  const std::vector<uint64_t> interrupts_after = DeviceInterrupts();
  auto at = [](const std::vector<uint64_t>& counts, size_t cpu) {
    return cpu < counts.size() ? counts[cpu] : 0;
  };
  // (busy ticks, device interrupts in the window, and so far, number)
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t, int>> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    const auto i = static_cast<size_t>(cpu);
    if (!CPU_ISSET(cpu, &set) || i >= ticks_before.size() ||
        i >= ticks_after.size()) {
      continue;
    }
    const uint64_t interrupts = at(interrupts_after, i);
    cores.emplace_back(
        ticks_after[i].busy - ticks_before[i].busy,
        interrupts - std::min(interrupts, at(interrupts_before, i)), interrupts,
        cpu);
  }
  std::sort(cores.begin(), cores.end());
  std::vector<std::pair<int, uint64_t>> calmest;
  for (const auto& core : cores) {
    calmest.emplace_back(std::get<3>(core), std::get<0>(core));
  }
  return calmest;
}

// The cores of `set`, the calmest over `window` first (CalmestCores).
inline std::vector<int> IdlestCores(const cpu_set_t& set,
                                    std::chrono::milliseconds window) {
  std::vector<int> cores;
  for (const auto& [cpu, busy] : CalmestCores(set, window)) {
    cores.push_back(cpu);
  }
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
