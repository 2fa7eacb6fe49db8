// A budget of lines for one logging statement, so that a peer repeating a bad
// message without end cannot fill the disk through the log: past the budget a
// site's lines are counted instead of written, and the count is written with
// the site's next line once the budget refills.
#ifndef VELK_SDK_COMMON_LOG_SITE_BUDGET_H_
#define VELK_SDK_COMMON_LOG_SITE_BUDGET_H_

#include <atomic>
#include <cstdint>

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
  bool Admit(uint64_t now_ms, uint64_t* left_out);
  // The same on the monotonic clock.
  bool Admit(uint64_t* left_out);

 private:
  std::atomic<uint64_t> window_start_ms_{0};
  std::atomic<uint32_t> lines_in_window_{0};
  std::atomic<uint64_t> left_out_{0};
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_LOG_SITE_BUDGET_H_
