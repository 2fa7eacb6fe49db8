// Time, threads and sleeping for the in-house libraries, as plain functions
// with small integer results.
#ifndef VELK_FRAMEWORK_OS_OS_TIME_H_
#define VELK_FRAMEWORK_OS_OS_TIME_H_

#include <cstdint>

struct os_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

struct os_tm {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;
  int tm_mon;
  int tm_year;
  int tm_wday;
  int tm_yday;
  int tm_isdst;
};

// Seconds and microseconds since 1970; always 0.
int os_gettimeofday(os_timeval* tv);

// Local time of `seconds`; `out` is left as it is when that fails.
void os_localtime_r(int64_t seconds, os_tm* out);

// The thread's pseudo-handle in the low 32 bits, its id in the high 32.
uint64_t os_thread_self();

int os_page_size();

// Sleeps `microseconds` / 1000 milliseconds.
void os_usleep(uint32_t microseconds);

#endif  // VELK_FRAMEWORK_OS_OS_TIME_H_
