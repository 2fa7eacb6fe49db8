// The operating-system id of the calling thread, as log lines and diagnostics
// print it.
#ifndef VELK_PLATFORM_THREAD_ID_H_
#define VELK_PLATFORM_THREAD_ID_H_

#include <cstdint>

namespace velk::platform {

uint32_t CurrentThreadId();

}  // namespace velk::platform

#endif  // VELK_PLATFORM_THREAD_ID_H_
