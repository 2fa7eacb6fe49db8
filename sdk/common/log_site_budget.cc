#include "sdk/common/log_site_budget.h"

namespace velk {

namespace log_site_budget_internal {
constinit std::atomic<uint64_t> g_seen_ms{0};
}  // namespace log_site_budget_internal

bool LogSiteBudget::AdmitInWindow(uint64_t now_ms, uint64_t* left_out) {
  // Window starts are kept one past the clock, so 0 means "none yet" even at
  // the clock's start. Two threads that both open a window only lose a few
  // lines of budget, never a count.
  const uint64_t mark = now_ms + 1;
  uint64_t start = window_start_ms_.load(std::memory_order_relaxed);
  if (start == 0 || mark - start >= kWindowMs) {
    if (window_start_ms_.compare_exchange_strong(start, mark,
                                                 std::memory_order_relaxed)) {
      lines_in_window_.store(0, std::memory_order_relaxed);
    }
  }
  if (lines_in_window_.fetch_add(1, std::memory_order_relaxed) >=
      kLinesPerWindow) {
    left_out_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *left_out = left_out_.exchange(0, std::memory_order_relaxed);
  return true;
}

}  // namespace velk
