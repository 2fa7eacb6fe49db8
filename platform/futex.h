// Sleeping and waking on a 32-bit word inside one process: the kernel waits
// on the word itself, so a lock or a wake-up that needs no more than a word
// pays no lock and no condition variable of its own.
#ifndef VELK_PLATFORM_FUTEX_H_
#define VELK_PLATFORM_FUTEX_H_

#include <atomic>
#include <cstdint>

#include "platform/sync_event.h"

namespace velk::platform {

// Sleeps while `*word` holds `expected`, for at most `timeout_ms`
// (kInfinite: no limit). Returns at once when the word holds another value,
// and may return early (a wake, a signal): the caller looks at the word
// again.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected,
               uint32_t timeout_ms = kInfinite);

// Wakes up to `count` threads asleep on `word`.
void FutexWake(std::atomic<uint32_t>* word, int count);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_FUTEX_H_
