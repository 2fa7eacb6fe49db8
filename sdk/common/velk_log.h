// Logging for every component of the library: include this header and use one
// macro per level. Nothing is formatted when the level is off.
//
//   #include "sdk/common/velk_log.h"
//
//   VELK_LOG_TRACE("[CommonInfo]SetIntValue, key = [{}], value = [{}]", k, v);
//   VELK_LOG_ERROR("[VelkCfg][ReadProxy]proxy to long in file {}", path);
//   VELK_LOGF_TRACE("[CommonInfo]SetIntValue, key = [%u]", key);   // printf
//   VELK_LOGW_TRACE(L"[VelkSDKGlobal]IsFileExist, file_path = [%ls]", p);
//   VELK_LOG(level, "[Room]Join, computed level {}", x);        // any level
//   VELK_LOGI_TRACE("[NatMgr]Send, size={}", size);   // integers, deferred
//   VELK_LOGFD_TRACE("[Conn]Send, conn=0x%p, seq=%u", this, seq);  // printf,
//                                                                  // deferred
//
// Levels: 0 DEBUG, 1 TRACE, 2 INFO, 3 NOTICE, 4 WARNING, 5 ERROR, 6 FATAL.
// Use TRACE for what a component does and ERROR for what went wrong; the
// other levels are rare. The text file takes lines at or above the level of
// velk.cfg (default 4), the 3 MiB ring file every line of level 1 and above.
//
// Rules for the texts:
// - Begin with the class in brackets and the method: "[Class]Method, ...".
// - "{}" takes any value fmt formats; std::u16string, char16_t*, wchar_t*
//   arguments are written as UTF-8. A bad pattern loses the rest of the line,
//   never the program.
// - Never log a secret: tickets, session keys, credentials, passwords, open
//   ids. Leave the value out of the line (or the line out).
// - Code of velk_common, which sits below the logger, logs through
//   VELK_COMMON_LOG (sdk/common/log_hook.h); the process logger takes those
//   lines once it has started.
// - One statement writes at most 200 lines in 10 seconds; the lines past that
//   are counted, and the count is written before its next line.
// - Logging is safe from any thread, at any time (before the logger starts,
//   while it is released, during process exit): lines outside its life are
//   dropped.
#ifndef VELK_SDK_COMMON_VELK_LOG_H_
#define VELK_SDK_COMMON_VELK_LOG_H_

#include "sdk/common/deferred_printf.h"
#include "sdk/common/log_hook.h"  // kLogTrace, kLogError.
#include "sdk/common/log_line.h"
#include "sdk/common/log_site_budget.h"
#include "sdk/common/logger.h"

namespace velk {

// The line that says how many lines of one statement its budget left out,
// for the formatted statements and the deferred ones alike.
inline constexpr char kLeftOutLinesPattern[] =
    "[VelkLog]{} lines of this statement were left out";
inline void LogLeftOutLines(::g3log::logger* logger, int level,
                            const char* file, int line, uint64_t count) {
  ::g3log::LogLine(logger, level, file, line, "")
      .Format(kLeftOutLinesPattern, count);
}

inline constexpr int kLogDebug = 0;
inline constexpr int kLogInfo = 2;
inline constexpr int kLogNotice = 3;
inline constexpr int kLogWarning = 4;
inline constexpr int kLogFatal = 6;

}  // namespace velk

// The one statement shape: ask the logger, build the line only when enabled
// and the statement's budget allows it (log_site_budget.h), hand it over at
// the end of the statement.
#define VELK_LOG_WITH_(level, method, ...)                                    \
  do {                                                                        \
    const int velk_log_level_ = (level);                                      \
    ::g3log::logger* velk_log_logger_ = ::g3log::logger::Instance();          \
    static ::velk::LogSiteBudget velk_log_site_;                              \
    uint64_t velk_log_left_out_ = 0;                                          \
    if (velk_log_logger_ != nullptr &&                                        \
        velk_log_logger_->IsEnabled(velk_log_level_) &&                       \
        velk_log_site_.Admit(&velk_log_left_out_)) {                          \
      if (velk_log_left_out_ != 0) {                                          \
        ::velk::LogLeftOutLines(velk_log_logger_, velk_log_level_, __FILE__,  \
                                __LINE__, velk_log_left_out_);                \
      }                                                                       \
      ::g3log::LogLine(velk_log_logger_, velk_log_level_, __FILE__, __LINE__, \
                       "")                                                    \
          .method(__VA_ARGS__);                                               \
    }                                                                         \
  } while (0)

// "{}"-style.
#define VELK_LOG(level, ...) VELK_LOG_WITH_(level, Format, __VA_ARGS__)
// printf-style.
#define VELK_LOGF(level, ...) VELK_LOG_WITH_(level, Printf, 0, __VA_ARGS__)
// Wide printf-style (wchar_t format; "%ls" for wide arguments).
#define VELK_LOGW(level, ...) VELK_LOG_WITH_(level, PrintfW, 0, __VA_ARGS__)

#define VELK_LOG_DEBUG(...) VELK_LOG(::velk::kLogDebug, __VA_ARGS__)
#define VELK_LOG_TRACE(...) VELK_LOG(::velk::kLogTrace, __VA_ARGS__)
#define VELK_LOG_INFO(...) VELK_LOG(::velk::kLogInfo, __VA_ARGS__)
#define VELK_LOG_NOTICE(...) VELK_LOG(::velk::kLogNotice, __VA_ARGS__)
#define VELK_LOG_WARNING(...) VELK_LOG(::velk::kLogWarning, __VA_ARGS__)
#define VELK_LOG_ERROR(...) VELK_LOG(::velk::kLogError, __VA_ARGS__)
#define VELK_LOG_FATAL(...) VELK_LOG(::velk::kLogFatal, __VA_ARGS__)

#define VELK_LOGF_DEBUG(...) VELK_LOGF(::velk::kLogDebug, __VA_ARGS__)
#define VELK_LOGF_TRACE(...) VELK_LOGF(::velk::kLogTrace, __VA_ARGS__)
#define VELK_LOGF_INFO(...) VELK_LOGF(::velk::kLogInfo, __VA_ARGS__)
#define VELK_LOGF_NOTICE(...) VELK_LOGF(::velk::kLogNotice, __VA_ARGS__)
#define VELK_LOGF_WARNING(...) VELK_LOGF(::velk::kLogWarning, __VA_ARGS__)
#define VELK_LOGF_ERROR(...) VELK_LOGF(::velk::kLogError, __VA_ARGS__)
#define VELK_LOGF_FATAL(...) VELK_LOGF(::velk::kLogFatal, __VA_ARGS__)

// Runs `statement` (a deferred statement of `level`) when a hook takes the
// level and the statement's budget admits it, after the line that counts
// what the budget left out.
#define VELK_LOG_IN_BUDGET_(level, ...)                             \
  do {                                                              \
    if (::velk::LogHookTakes(level)) {                              \
      static ::velk::LogSiteBudget velk_log_site_budget_;           \
      uint64_t velk_log_left_out_ = 0;                              \
      if (velk_log_site_budget_.Admit(&velk_log_left_out_)) {       \
        if (velk_log_left_out_ != 0) {                              \
          VELK_COMMON_LOG_INTS(level, ::velk::kLeftOutLinesPattern, \
                               velk_log_left_out_);                 \
        }                                                           \
        __VA_ARGS__;                                                \
      }                                                             \
    }                                                               \
  } while (0)

// A "{}" pattern over at most three integers, which the logger stamps now
// and formats on its writer (see VELK_COMMON_LOG_INTS), within the
// statement's budget as every statement: for a line on a per-package path,
// whose formatting and whose wakes of the writer the path would pay.
#define VELK_LOGI(level, pattern, ...) \
  VELK_LOG_IN_BUDGET_(                 \
      level, VELK_COMMON_LOG_INTS(level, pattern __VA_OPT__(, ) __VA_ARGS__))
#define VELK_LOGI_TRACE(pattern, ...) \
  VELK_LOGI(::velk::kLogTrace, pattern __VA_OPT__(, ) __VA_ARGS__)

// A printf statement that the logger stamps now and formats on its writer,
// as VELK_LOGI: its text is the one VELK_LOGF makes of the same format and
// arguments. The arguments are integers, pointers and texts that outlive the
// line (velk::LogLiteral, the only argument "%s" takes), at most
// velk::kMaxDeferredValues of them, and the format's conversions those of
// deferred_printf.h: a statement that does not fit is refused when it is
// compiled.
#define VELK_LOGFD(level, format, ...)                                         \
  VELK_LOG_IN_BUDGET_(                                                         \
      level,                                                                   \
      static constexpr ::velk::DeferredLogSite velk_log_printf_site_{          \
          (level), __FILE__, __LINE__, format, ::velk::DeferredForm::kPrintf}; \
      ::velk::WriteDeferredPrintf(velk_log_printf_site_,                       \
                                  format __VA_OPT__(, ) __VA_ARGS__))
#define VELK_LOGFD_TRACE(format, ...) \
  VELK_LOGFD(::velk::kLogTrace, format __VA_OPT__(, ) __VA_ARGS__)

#define VELK_LOGW_TRACE(...) VELK_LOGW(::velk::kLogTrace, __VA_ARGS__)
#define VELK_LOGW_ERROR(...) VELK_LOGW(::velk::kLogError, __VA_ARGS__)

#endif  // VELK_SDK_COMMON_VELK_LOG_H_
