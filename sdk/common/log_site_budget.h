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
  // coarse one, which costs far less to read.
  bool Admit(uint64_t* left_out) {
    return Admit(platform::GetCoarseTickCount64(), left_out);
  }

 private:
  // Opens a new window when the last one is over, then takes a line of it.
  bool AdmitInWindow(uint64_t now_ms, uint64_t* left_out);

  std::atomic<uint64_t> window_start_ms_{0};
  std::atomic<uint32_t> lines_in_window_{0};
  std::atomic<uint64_t> left_out_{0};
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_LOG_SITE_BUDGET_H_
