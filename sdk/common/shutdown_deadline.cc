/*
 * Holds the end of the running shut-down as one atomic time point, from which Limit works out what
 * is left for the next wait.
 */
#include "sdk/common/shutdown_deadline.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds of the steady clock; 0 while no shut-down runs.
std::atomic<int64_t> g_deadline_ns{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Clock::now().time_since_epoch())
      .count();
}

}  // namespace

void ShutdownDeadline::Start(uint32_t bound_ms) {
  // Widened before the multiplication: in 32 bits, bounds above 4294 ms would wrap.
  g_deadline_ns.store(NowNs() + static_cast<int64_t>(bound_ms) * 1000000);
}

void ShutdownDeadline::End() { g_deadline_ns.store(0); }

uint32_t ShutdownDeadline::Limit(uint32_t limit_ms) {
  // Read once, so an End in between cannot put 0 into the subtraction below.
  const int64_t deadline = g_deadline_ns.load();
  if (deadline == 0) return limit_ms;
  const int64_t left_ms = (deadline - NowNs()) / 1000000;
  if (left_ms <= 0) return 0;
  return static_cast<uint32_t>(
      std::min<int64_t>(left_ms, static_cast<int64_t>(limit_ms)));
}

}  // namespace velk
