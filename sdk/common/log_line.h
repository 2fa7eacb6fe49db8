// One log statement under construction, on the caller's stack; its
// destructor hands it to the logger. Call sites reach it through the macros
// of sdk/common/velk_log.h.
#ifndef VELK_SDK_COMMON_LOG_LINE_H_
#define VELK_SDK_COMMON_LOG_LINE_H_

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "sdk/common/logger.h"

namespace g3log {
namespace log_internal {

// Wide texts become UTF-8; everything else is formatted as it is.
template <typename T>
const T& LogArg(const T& value) {
  return value;
}
std::string LogArg(const std::u16string& text);
std::string LogArg(std::u16string_view text);
std::string LogArg(const char16_t* text);
std::string LogArg(const std::wstring& text);
std::string LogArg(const wchar_t* text);

}  // namespace log_internal

class LogLine {
 public:
  // `function` is ignored: lines carry an empty function field.
  LogLine(logger* logger, int level, const char* file, int line,
          const char* function);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  // printf-style; the result replaces the line's text. `max_len` (0 means
  // 20480) is only the first buffer size: longer texts are kept whole.
  LogLine& Printf(size_t max_len, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // The same with a wide format; the result is stored as UTF-8.
  LogLine& PrintfW(size_t max_len, const wchar_t* format, ...);

  // "{}"-style, appended to the text. A malformed pattern or a failing
  // argument is swallowed: what was written before it stays.
  template <typename... Args>
  LogLine& Format(std::string_view pattern, const Args&... args) {
    FormatConverted(pattern, log_internal::LogArg(args)...);
    return *this;
  }

  LogLine& operator<<(std::string_view text);

  std::string_view text() const { return {buffer_.data(), buffer_.size()}; }
  int level() const { return level_; }
  const char* file() const { return file_; }
  int line() const { return line_; }

 private:
  template <typename... Args>
  void FormatConverted(std::string_view pattern, const Args&... args) {
    VFormat(pattern, fmt::make_format_args(args...));
  }
  void VFormat(std::string_view pattern, fmt::format_args args);

  fmt::memory_buffer buffer_;
  logger* logger_;
  const char* file_;
  int line_;
  int level_;
};

}  // namespace g3log

#endif  // VELK_SDK_COMMON_LOG_LINE_H_
