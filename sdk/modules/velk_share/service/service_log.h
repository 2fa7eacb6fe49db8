// Log lines of the service layer: level 1 traces, level 5 errors, printf-style
// texts that begin with the class in brackets. Lines go to one replaceable sink
// so the process logger (or a test) receives them; a line is formatted only
// when a sink wants its level.
#ifndef VELK_SHARE_SERVICE_SERVICE_LOG_H_
#define VELK_SHARE_SERVICE_SERVICE_LOG_H_

#include <functional>
#include <string>

#include "sdk/common/log_site_budget.h"

namespace velk::service {

inline constexpr int kLogTrace = 1;
inline constexpr int kLogError = 5;

// Receives one finished line (without a line end). Called on the logging
// thread; must not call back into the service layer.
using LogSink = std::function<void(int level, const std::string& line)>;

// Replaces the sink; an empty sink drops every line. Returns the old one.
LogSink SetLogSink(LogSink sink);

bool IsLogEnabled(int level);

// One line of the statement at `file`:`line`, which the process logger
// stamps with that place (a sink gets the text only). `budget` is the
// statement's own (log_site_budget.h), so a statement that floods leaves out
// its own lines, never another's.
void LogPrintfAt(int level, const char* file, int line,
                 ::velk::LogSiteBudget* budget, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The URL as a log line may show it: the query and fragment, where callers
// put their tokens, are replaced by their length.
std::string UrlForLog(const std::string& url);

}  // namespace velk::service

#define VELK_SERVICE_LOG(level, ...)                                  \
  do {                                                                \
    static ::velk::LogSiteBudget velk_service_site_;                  \
    if (::velk::service::IsLogEnabled(level)) {                       \
      ::velk::service::LogPrintfAt(level, __FILE__, __LINE__,         \
                                   &velk_service_site_, __VA_ARGS__); \
    }                                                                 \
  } while (0)
#define VELK_SERVICE_TRACE(...) \
  VELK_SERVICE_LOG(::velk::service::kLogTrace, __VA_ARGS__)
#define VELK_SERVICE_ERROR(...) \
  VELK_SERVICE_LOG(::velk::service::kLogError, __VA_ARGS__)

#endif  // VELK_SHARE_SERVICE_SERVICE_LOG_H_
