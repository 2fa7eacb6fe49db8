// Time stamps of log lines: a steady clock anchored once to the wall clock, so
// stamps never go backwards while the process runs, and their text form with
// the "%f" fraction extension of strftime specs.
#ifndef VELK_SDK_COMMON_LOG_TIME_H_
#define VELK_SDK_COMMON_LOG_TIME_H_

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace g3log {

struct LogTimePoint {
  int64_t seconds = 0;      // Since 1970-01-01 UTC; never negative.
  int32_t nanoseconds = 0;  // 0 to 999,999,999.
};

// The anchored steady clock.
LogTimePoint LogClockNow();

// Clamps negative parts to 0.
LogTimePoint MakeLogTimePoint(int64_t seconds, int32_t nanoseconds);

inline constexpr std::string_view kDefaultTimeSpec = "%Y-%m-%d_%H-%M-%S.%f";

// Formats `time` in local time with a strftime `spec` in which "%f" is the
// fraction of the second (6 digits, or 1 to 9 when a digit follows: "%f3").
// An empty spec means kDefaultTimeSpec. Empty when the text cannot be made.
std::string FormatLogTime(const LogTimePoint& time, std::string_view spec);

}  // namespace g3log

// "{}" or "{:spec}" with a LogTimePoint argument.
template <>
struct fmt::formatter<g3log::LogTimePoint> {
  std::string_view spec;  // Points into the format string.

  template <typename ParseContext>
  constexpr auto parse(ParseContext& ctx) -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    auto end = ctx.end();
    if (it == end) return it;  // "{}" may come with an empty context.
    while (it != end && *it != '}') ++it;
    if (it == end) throw fmt::format_error("missing '}' in format string");
    spec =
        std::string_view(&*ctx.begin(), static_cast<size_t>(it - ctx.begin()));
    return it;
  }

  template <typename FormatContext>
  auto format(const g3log::LogTimePoint& time, FormatContext& ctx) const
      -> decltype(ctx.out()) {
    std::string text = g3log::FormatLogTime(time, spec);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

#endif  // VELK_SDK_COMMON_LOG_TIME_H_
