/*
 * Puts threads to sleep on a 32-bit word and wakes them through the Linux futex call.
 */
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace velk::platform {

// The kernel waits on the word itself.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected,
               uint32_t timeout_ms) {
  // A null limit waits without a timeout; 2500 ms become 2 s and 500000000 ns.
  timespec limit{};
  timespec* limit_or_none = nullptr;
  if (timeout_ms != kInfinite) {
    limit.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    limit.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
    limit_or_none = &limit;
  }
  // The kernel sleeps only if the word still equals expected, so a change made just before is not
  // missed. A signal can end the wait early, so callers must check the word again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word),
          FUTEX_WAIT | FUTEX_PRIVATE_FLAG, expected, limit_or_none, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word),
          FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

}  // namespace velk::platform
