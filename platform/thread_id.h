// The operating-system id of the calling thread, as log lines and diagnostics
// print it.
#ifndef VELK_PLATFORM_THREAD_ID_H_
#define VELK_PLATFORM_THREAD_ID_H_

#include <cstdint>

namespace velk::platform {

uint32_t CurrentThreadId();

// True while a thread of this process has the id `thread_id` (as
// CurrentThreadId gives it); false once that thread has ended, until the
// system gives the id to a new one. Any thread; a system call, no signal.
bool ThreadOfThisProcessExists(uint32_t thread_id);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_THREAD_ID_H_
