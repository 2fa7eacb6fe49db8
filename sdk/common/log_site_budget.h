// A budget of lines for one logging statement, so that a peer repeating a bad
// message without end cannot fill the disk through the log: past the budget a
// site's lines are counted instead of written, and the count is written with
// the site's next line once the budget refills.
#ifndef VELK_SDK_COMMON_LOG_SITE_BUDGET_H_
#define VELK_SDK_COMMON_LOG_SITE_BUDGET_H_

#include <atomic>
#include <cstdint>

#include "platform/tick.h"

namespace velk {

namespace log_site_budget_internal {
// The coarse clock's last reading by any statement (ms; 0 before the first).
// Another thread's older reading may land after a newer one: a statement
// that then finds its window over asks the clock itself.
extern std::atomic<uint64_t> g_seen_ms;
}  // namespace log_site_budget_internal

// One per logging statement (a function-local static of the logging macros),
// called from any thread without a lock.
class LogSiteBudget {
 public:
  // Lines one site may write in one window.
  static constexpr uint32_t kLinesPerWindow = 200;
  static constexpr uint64_t kWindowMs = 10000;

  constexpr LogSiteBudget() = default;

  // True when the line may be written; `*left_out` then holds the number of
  // lines of this site dropped since the last one written.
  bool Admit(uint64_t now_ms, uint64_t* left_out) {
    // A statement on a per-package path stays past its budget for most of a
    // busy game, so that case is decided here, inline, by plain loads and
    // a plain store: an atomic add or a call there would cost more than the
    // rest of the statement. The count only tells a reader how much is
    // missing; two threads dropping lines of one statement at the same
    // instant may count one of them short.
    const uint64_t start = window_start_ms_.load(std::memory_order_relaxed);
    if (start != 0 && now_ms + 1 - start < kWindowMs &&
        lines_in_window_.load(std::memory_order_relaxed) >= kLinesPerWindow) {
      left_out_.store(left_out_.load(std::memory_order_relaxed) + 1,
                      std::memory_order_relaxed);
      return false;
    }
    return AdmitInWindow(now_ms, left_out);
  }
  // The same on the monotonic clock. Every enabled statement passes here,
  // also past its budget: a window of 10 s needs no finer clock than the
  // coarse one. Past its budget a statement does not read even that: it
  // decides on the time the process's statements saw last (any line written,
  // any clock read here), and reads the clock itself on every
  // kDropsPerClockRead-th line it drops. A window is then over at most that
  // many lines late, and the lines dropped meanwhile are counted as any
  // other: a statement past its budget is one that runs often. Inlined:
  // a per-package statement past its budget pays these loads, not a call.
  __attribute__((always_inline)) bool Admit(uint64_t* left_out) {
    const uint64_t start = window_start_ms_.load(std::memory_order_relaxed);
    const uint64_t left = left_out_.load(std::memory_order_relaxed);
    if (start != 0 && (left + 1) % kDropsPerClockRead != 0 &&
        lines_in_window_.load(std::memory_order_relaxed) >= kLinesPerWindow &&
        log_site_budget_internal::g_seen_ms.load(std::memory_order_relaxed) +
                1 - start <
            kWindowMs) {
      left_out_.store(left + 1, std::memory_order_relaxed);
      return false;
    }
    return AdmitOnClock(left_out);
  }

  static constexpr uint64_t kDropsPerClockRead = 64;

 private:
  // The coarse clock, also kept for the statements past their budget. The
  // shared word is written only when the time moved on, so threads logging
  // at once do not take its line from each other more than once a tick.
  static uint64_t ReadClock() {
    const uint64_t now = platform::GetCoarseTickCount64();
    std::atomic<uint64_t>& seen = log_site_budget_internal::g_seen_ms;
    if (seen.load(std::memory_order_relaxed) < now) {
      seen.store(now, std::memory_order_relaxed);
    }
    return now;
  }

  // Admit on the clock read now: out of line, as the statements that get
  // here are within their budget or read the clock for it.
  __attribute__((noinline)) bool AdmitOnClock(uint64_t* left_out) {
    return Admit(ReadClock(), left_out);
  }

  // Opens a new window when the last one is over, then takes a line of it.
  bool AdmitInWindow(uint64_t now_ms, uint64_t* left_out);

  std::atomic<uint64_t> window_start_ms_{0};
  std::atomic<uint32_t> lines_in_window_{0};
  std::atomic<uint64_t> left_out_{0};
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_LOG_SITE_BUDGET_H_
