/*
 * Reads CLOCK_MONOTONIC on each call as nanoseconds; both tick counts come from it by integer
 * division, rounding down to whole milliseconds.
 */
#include "platform/tick.h"

#include <time.h>

namespace velk::platform {

uint64_t GetMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t GetTickCount64() { return GetMonotonicNs() / 1000000u; }

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

}  // namespace velk::platform
