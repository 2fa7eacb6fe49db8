// The pipe's log lines go through here, so that the component has one place
// that knows the logger.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_LOG_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_LOG_H_

#include <fmt/format.h>

#include <functional>
#include <string>

namespace velk::pipe_log {

enum Level { kDebug, kTrace, kInfo, kNotice, kWarning, kError, kFatal };

bool IsEnabled(int level);
void Write(int level, const std::string& line);

// Replaces where lines go (tests capture them); an empty sink drops them.
void SetSinkForTesting(std::function<void(int, const std::string&)> sink);

}  // namespace velk::pipe_log

#define VELK_PIPE_LOG(level, ...)                                 \
  do {                                                            \
    if (::velk::pipe_log::IsEnabled(level)) {                     \
      ::velk::pipe_log::Write(level, ::fmt::format(__VA_ARGS__)); \
    }                                                             \
  } while (0)

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_LOG_H_
