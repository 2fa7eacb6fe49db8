/*
 * Gives the in-house libraries wall-clock time, local calendar time, a thread value, the page size
 * and sleeping, by wrapping the C++ library, the C time functions and the platform layer. The
 * functions share no state and can be called in any order.
 */
#include "framework/lib_src/os/os_time.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/shared_view.h"
#include "platform/thread_id.h"

namespace {

// File-time ticks (100 ns since 1601) of the Unix epoch.
constexpr int64_t kEpochTicks = 116444736000000000LL;

// What the thread-handle query answers for "the calling thread".
constexpr uint32_t kCurrentThreadPseudoHandle = 0xFFFFFFFEu;

}  // namespace

int os_gettimeofday(os_timeval* tv) {
  if (tv == nullptr) return 0;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)
              .count() /
          100 +
      kEpochTicks;
  tv->tv_sec = static_cast<int32_t>((ticks - kEpochTicks) / 10000000);
  // No epoch subtraction is needed here: the offset is exactly 11644473600 whole seconds, so it
  // drops out of the remainder.
  tv->tv_usec = static_cast<int32_t>((ticks / 10) % 1000000);
  return 0;
}

void os_localtime_r(int64_t seconds, os_tm* out) {
  if (out == nullptr) return;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The fields are copied only after success, as std::tm counts them: months from 0, years from
  // 1900.
  if (::localtime_r(&t, &local) == nullptr) return;
  out->tm_sec = local.tm_sec;
  out->tm_min = local.tm_min;
  out->tm_hour = local.tm_hour;
  out->tm_mday = local.tm_mday;
  out->tm_mon = local.tm_mon;
  out->tm_year = local.tm_year;
  out->tm_wday = local.tm_wday;
  out->tm_yday = local.tm_yday;
  out->tm_isdst = local.tm_isdst;
}

uint64_t os_thread_self() {
  return (static_cast<uint64_t>(velk::platform::CurrentThreadId()) << 32) |
         kCurrentThreadPseudoHandle;
}

int os_page_size() { return static_cast<int>(velk::platform::PageSize()); }

void os_usleep(uint32_t microseconds) {
  // The division drops the remainder: 1500 sleeps 1 ms, and anything below 1000 asks for 0 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(microseconds / 1000));
}
