/*
 * Set, Reset and Wait share one flag under a mutex; a waiter goes by the flag, not by the wake-up,
 * so a Set made before the Wait is not lost.
 */
#include "platform/sync_event.h"

#include <chrono>

namespace velk::platform {

SyncEvent::SyncEvent(bool manual_reset, bool initially_set)
    : manual_reset_(manual_reset), set_(initially_set) {}

void SyncEvent::Set() {
  std::lock_guard<std::mutex> guard(mutex_);
  set_ = true;
  if (manual_reset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void SyncEvent::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  set_ = false;
}

bool SyncEvent::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  auto is_set = [this] { return set_; };
  if (timeout_ms == kInfinite) {
    changed_.wait(guard, is_set);
  } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                is_set)) {
    return false;
  }
  // Cleared under the lock that saw it set, so one Set can't let two waiters through.
  if (!manual_reset_) set_ = false;
  return true;
}

}  // namespace velk::platform
