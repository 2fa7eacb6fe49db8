// Test helper: the number of threads this process runs, as a game's operator
// would count them, for tests of threads that start only when needed.
#ifndef VELK_PLATFORM_THREAD_COUNT_TEST_SUPPORT_H_
#define VELK_PLATFORM_THREAD_COUNT_TEST_SUPPORT_H_

#include <fstream>
#include <string>
#include <thread>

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
  std::thread([] {}).join();
  return ProcessThreadCount();
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_THREAD_COUNT_TEST_SUPPORT_H_
