// Millisecond clocks on CLOCK_MONOTONIC. The 32-bit tick wraps after about 49.7
// days exactly like the system tick it stands in for, so callers keep their
// wrap handling.
#ifndef VELK_PLATFORM_TICK_H_
#define VELK_PLATFORM_TICK_H_

#include <time.h>

#include <cstdint>

namespace velk::platform {

// Nanoseconds since the start of the two tick counts below, which are this
// divided into milliseconds.
uint64_t GetMonotonicNs();

// Milliseconds since an arbitrary start, truncated to 32 bits.
uint32_t GetTickCount();

// Milliseconds since the same start, never wrapping.
uint64_t GetTickCount64();

// Milliseconds on a clock that moves in steps of a few milliseconds (the
// scheduler's tick), like the system tick it stands in for; about a memory
// read, for callers that look at the time on every call of a hot path (a
// log statement past its budget reads it per line, so it is inline).
// Another start than GetTickCount64: compare only its own readings.
inline uint64_t GetCoarseTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u +
         static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_TICK_H_
