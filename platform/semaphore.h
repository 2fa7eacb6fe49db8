// A counting semaphore inside one process, with the maximum count of the
// semaphore it stands in for: a release that would pass the maximum is
// refused and changes nothing.
#ifndef VELK_PLATFORM_SEMAPHORE_H_
#define VELK_PLATFORM_SEMAPHORE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sync_event.h"

namespace velk::platform {

class Semaphore {
 public:
  Semaphore(uint32_t initial_count, uint32_t maximum_count);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Raises the count by `count`; false, count unchanged, when that would
  // pass the maximum.
  bool Release(uint32_t count = 1);
  // Takes one count; true when one was available within `timeout_ms`.
  bool Wait(uint32_t timeout_ms = kInfinite);

 private:
  const uint32_t maximum_;
  std::mutex mutex_;
  std::condition_variable released_;
  uint32_t count_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SEMAPHORE_H_
