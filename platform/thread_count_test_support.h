// Test helper: the number of threads this process runs, as a game's operator
// would count them, for tests of threads that start only when needed; and
// the names they run under.
#ifndef VELK_PLATFORM_THREAD_COUNT_TEST_SUPPORT_H_
#define VELK_PLATFORM_THREAD_COUNT_TEST_SUPPORT_H_

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velk::platform {

inline int ProcessThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// The count to compare later counts with: a sanitizer runtime starts a
// helper thread of its own with the process's first thread, so one thread is
// started and joined before counting.
inline int BaselineThreadCount() {
  const int before = ProcessThreadCount();
  std::thread([] {}).join();
  // A joined thread can still be counted for a moment while the kernel ends
  // it, so the count is taken once it is back where it was, or has held
  // still for 50 ms (the sanitizer's helper stays); 2 s at most.
  int count = ProcessThreadCount();
  for (int still_ms = 0, tries = 0;
       count > before && still_ms < 50 && tries < 400; still_ms += 5, ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = ProcessThreadCount();
    if (now != count) still_ms = 0;
    count = now;
  }
  return count;
}

// The name of each thread of this process, as /proc shows them (the first
// 15 characters of what it was named, or its starter's name).
inline std::vector<std::string> ProcessThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name +
                       "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(tasks);
  return names;
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_THREAD_COUNT_TEST_SUPPORT_H_
