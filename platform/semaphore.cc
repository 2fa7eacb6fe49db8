/*
 * Keeps a count under a mutex, with a condition variable that Release signals and Wait sleeps on;
 * the count stays between zero and the maximum.
 */
#include "platform/semaphore.h"

#include <chrono>

namespace velk::platform {

Semaphore::Semaphore(uint32_t initial_count, uint32_t maximum_count)
    : maximum_(maximum_count),
      count_(initial_count < maximum_count ? initial_count : maximum_count) {}

bool Semaphore::Release(uint32_t count) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Subtracting cannot wrap because count_ never exceeds maximum_: with maximum 2 and count 1, a
    // release of 2 fails as 2 > 1.
    if (count > maximum_ - count_) return false;
    count_ += count;
  }
  if (count == 1) {
    released_.notify_one();
  } else {
    released_.notify_all();
  }
  return true;
}

bool Semaphore::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  auto available = [this] { return count_ > 0; };
  if (timeout_ms == kInfinite) {
    released_.wait(guard, available);
  } else if (!released_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                 available)) {
    return false;
  }
  --count_;
  return true;
}

}  // namespace velk::platform
