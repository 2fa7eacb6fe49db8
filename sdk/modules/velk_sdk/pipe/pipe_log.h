// The pipe's log lines: written through the SDK logger, and also handed to a
// test's capture when one is installed, so tests can see what a peer's
// operator would read.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_LOG_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_LOG_H_

#include <fmt/format.h>

#include <functional>
#include <string>

#include "sdk/common/velk_log.h"

namespace velk::pipe_log {

enum Level { kDebug, kTrace, kInfo, kNotice, kWarning, kError, kFatal };

// Installs a capture of every line (any level); an empty one removes it.
void SetSinkForTesting(std::function<void(int, const std::string&)> sink);
bool HasTestSink();
void WriteToTestSink(int level, const std::string& line);

}  // namespace velk::pipe_log

#define VELK_PIPE_LOG(level, ...)                                           \
  do {                                                                      \
    if (::velk::pipe_log::HasTestSink()) {                                  \
      ::velk::pipe_log::WriteToTestSink(level, ::fmt::format(__VA_ARGS__)); \
    }                                                                       \
    VELK_LOG(level, __VA_ARGS__);                                           \
  } while (0)

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_LOG_H_
