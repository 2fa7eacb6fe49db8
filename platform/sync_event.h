// An event object inside one process: set, reset and waited on, with manual
// or automatic reset.
#ifndef VELK_PLATFORM_SYNC_EVENT_H_
#define VELK_PLATFORM_SYNC_EVENT_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velk::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

class SyncEvent {
 public:
  // An automatic-reset event lets one waiter through per Set and is then
  // clear again; a manual-reset event stays set until Reset.
  SyncEvent(bool manual_reset, bool initially_set);
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  void Set();
  void Reset();
  // True when the event was set within `timeout_ms` (kInfinite: no limit).
  bool Wait(uint32_t timeout_ms = kInfinite);

 private:
  const bool manual_reset_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SYNC_EVENT_H_
