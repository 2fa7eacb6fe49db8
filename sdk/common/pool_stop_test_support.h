// For tests of tasks that must end once the process-wide pool's Finalize
// starts. Finalize stops the pool for the rest of the process, so each such
// case needs a process of its own (ctest runs every case in one).
#ifndef VELK_SDK_COMMON_POOL_STOP_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_POOL_STOP_TEST_SUPPORT_H_

#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/log_hook.h"

namespace velk::testing_pool {

inline bool PoolAlreadyStopped() {
  return Async_task_mgr::Instance().StopFlag()->load();
}

// Finalizes the process-wide pool; true when it had to detach a worker that
// was still busy after its wait.
inline bool FinalizeDetached() {
  static std::mutex lock;
  static std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> hold(lock);
    lines.clear();
  }
  SetLogHook([](int, const char*, int, const char* text) {
    std::lock_guard<std::mutex> hold(lock);
    lines.emplace_back(text);
  });
  Async_task_mgr::Instance().Finalize();
  SetLogHook(nullptr);
  std::lock_guard<std::mutex> hold(lock);
  for (const std::string& line : lines) {
    if (line.rfind("[Async_task_mgr][Finalize]worker tid:", 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace velk::testing_pool

#endif  // VELK_SDK_COMMON_POOL_STOP_TEST_SUPPORT_H_
