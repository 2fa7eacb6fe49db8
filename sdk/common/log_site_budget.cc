#include "sdk/common/log_site_budget.h"

#include "platform/tick.h"

namespace velk {

bool LogSiteBudget::Admit(uint64_t now_ms, uint64_t* left_out) {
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
  // A spent budget is only read: a flooding statement then costs one
  // atomic add, not two.
  if (lines_in_window_.load(std::memory_order_relaxed) >= kLinesPerWindow ||
      lines_in_window_.fetch_add(1, std::memory_order_relaxed) >=
          kLinesPerWindow) {
    left_out_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *left_out = left_out_.exchange(0, std::memory_order_relaxed);
  return true;
}

bool LogSiteBudget::Admit(uint64_t* left_out) {
  // Every enabled statement passes here, also past its budget: a window of
  // 10 s needs no finer clock than the coarse one, which costs far less to
  // read.
  return Admit(platform::GetCoarseTickCount64(), left_out);
}

}  // namespace velk
