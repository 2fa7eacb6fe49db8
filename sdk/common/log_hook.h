// Where the foundation's own log lines go. The logger sits above this library,
// so it installs itself here when it starts; until then lines are dropped.
#ifndef VELK_SDK_COMMON_LOG_HOOK_H_
#define VELK_SDK_COMMON_LOG_HOOK_H_

#include <atomic>
#include <cstdint>

namespace velk {

// Log levels of the call sites of this library.
inline constexpr int kLogTrace = 1;
inline constexpr int kLogError = 5;

// Receives one finished line: its level, the call site and the text.
using LogHook = void (*)(int level, const char* file, int line,
                         const char* text);

// How a deferred statement's pattern takes its values.
enum class DeferredForm : uint8_t {
  // Each of the first three "{}" a value in decimal.
  kBraces,
  // A printf format whose conversions take the values in order, as
  // deferred_printf.h checks them when the statement is compiled: integers,
  // pointers and static texts.
  kPrintf,
};

// A statement whose text is a fixed pattern over values known now (integers,
// or the addresses of static texts), so the logger may stamp it now and write
// its text later, off the caller's path (the event path logs twice per
// event).
struct alignas(16) DeferredLogSite {
  int level;
  const char* file;
  int line;
  const char* pattern;
  DeferredForm form = DeferredForm::kBraces;
};
// The values one statement may take: three ride in the call (and a ring
// slot) of their own, the rest in continuations of five.
inline constexpr int kMaxDeferredValues = 13;
using DeferredLogHook = void (*)(const DeferredLogSite& site, uint64_t a,
                                 uint64_t b, uint64_t c);
// A statement of `count` values, more than three (the rest of `values`
// zero).
using DeferredLongLogHook =
    void (*)(const DeferredLogSite& site,
             const uint64_t (&values)[kMaxDeferredValues], int count);

// A statement of up to three values whose maker may have read its stamp
// already: `stamp`, a LogStampNow reading that the calling thread took with
// no line logged on it since, or 0 for one read now.
using DeferredStampedLogHook = void (*)(const DeferredLogSite& site,
                                        uint64_t stamp, uint64_t a, uint64_t b,
                                        uint64_t c);

// Installs `hook` (and `deferred`, `deferred_long` and `deferred_stamped`,
// which may be null) for the lines at or above `min_level`; a null `hook`
// removes all. Any thread.
void SetLogHook(LogHook hook, int min_level = kLogTrace,
                DeferredLogHook deferred = nullptr,
                DeferredLongLogHook deferred_long = nullptr,
                DeferredStampedLogHook deferred_stamped = nullptr);

namespace log_hook_internal {
// No hook: a level no line reaches.
inline constexpr int kNoHookLevel = 1 << 30;
// What a statement reads before it reaches its hook, on one cache line: a
// frame that logs after a sleep, its caches and address translations cold,
// pays for each line (and page) a statement touches.
struct alignas(64) HookState {
  // The hook's level, or kNoHookLevel without a hook.
  std::atomic<int> taken_level{kNoHookLevel};
  std::atomic<int> min_level{kLogTrace};
  std::atomic<DeferredLogHook> deferred{nullptr};
  std::atomic<LogHook> hook{nullptr};
  std::atomic<DeferredLongLogHook> deferred_long{nullptr};
  std::atomic<DeferredStampedLogHook> deferred_stamped{nullptr};
};
extern HookState g_state;
// A deferred statement without a deferred hook: formatted now for the plain
// one.
void WriteDeferredToPlainHook(const DeferredLogSite& site, uint64_t a,
                              uint64_t b, uint64_t c);
void WriteLongDeferredToPlainHook(const DeferredLogSite& site,
                                  const uint64_t (&values)[kMaxDeferredValues],
                                  int count);
}  // namespace log_hook_internal

// True when a hook takes lines of `level`: one relaxed load, so a statement
// whose level is off costs no call.
inline bool LogHookTakes(int level) {
  return level >=
         log_hook_internal::g_state.taken_level.load(std::memory_order_relaxed);
}

// Formats and hands one line to the hook, when one takes the level.
void LogHookWrite(int level, const char* file, int line, const char* format,
                  ...) __attribute__((format(printf, 4, 5)));

// Hands a deferred statement to the deferred hook; without one, formats it
// at once for the plain hook. Inline: the event path logs twice per event,
// and the hook is called from the line that held the level. The deferred
// forms are made only where LogHookTakes took `site.level` (the macros
// below, VELK_LOGFD), so they do not ask the level again: a hook set or
// removed meanwhile is found by the load of the hook, and a level changed
// meanwhile is met once, as by any line racing with the change.
inline void LogHookWriteDeferred(const DeferredLogSite& site, uint64_t a = 0,
                                 uint64_t b = 0, uint64_t c = 0) {
  log_hook_internal::HookState& state = log_hook_internal::g_state;
  if (DeferredLogHook deferred =
          state.deferred.load(std::memory_order_acquire)) {
    deferred(site, a, b, c);
    return;
  }
  log_hook_internal::WriteDeferredToPlainHook(site, a, b, c);
}

// LogHookWriteDeferred for a statement that may take `stamp`, a LogStampNow
// reading this thread took with no line logged on it since (0: none), in
// place of a read of its own: a deferred hook without the stamped form, or a
// plain hook, takes the statement as LogHookWriteDeferred gives it.
inline void LogHookWriteDeferredStamped(const DeferredLogSite& site,
                                        uint64_t stamp, uint64_t a = 0,
                                        uint64_t b = 0, uint64_t c = 0) {
  log_hook_internal::HookState& state = log_hook_internal::g_state;
  if (DeferredStampedLogHook stamped =
          state.deferred_stamped.load(std::memory_order_acquire)) {
    stamped(site, stamp, a, b, c);
    return;
  }
  LogHookWriteDeferred(site, a, b, c);
}

// The same for a statement of `count` values, more than three.
void LogHookWriteLongDeferred(const DeferredLogSite& site,
                              const uint64_t (&values)[kMaxDeferredValues],
                              int count);

}  // namespace velk

#define VELK_COMMON_LOG(level, ...)                                   \
  do {                                                                \
    if (::velk::LogHookTakes(level)) {                                \
      ::velk::LogHookWrite((level), __FILE__, __LINE__, __VA_ARGS__); \
    }                                                                 \
  } while (0)

// `pattern` is a literal with one "{}" per integer argument (at most three).
#define VELK_COMMON_LOG_INTS(level, pattern, ...)                              \
  do {                                                                         \
    if (::velk::LogHookTakes(level)) {                                         \
      static constexpr ::velk::DeferredLogSite velk_log_site_{                 \
          (level), __FILE__, __LINE__, pattern};                               \
      ::velk::LogHookWriteDeferred(velk_log_site_ __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                          \
  } while (0)

// VELK_COMMON_LOG_INTS for a statement that may take `stamp`
// (LogHookWriteDeferredStamped says when).
#define VELK_COMMON_LOG_INTS_STAMPED(level, stamp, pattern, ...)              \
  do {                                                                        \
    if (::velk::LogHookTakes(level)) {                                        \
      static constexpr ::velk::DeferredLogSite velk_log_site_{                \
          (level), __FILE__, __LINE__, pattern};                              \
      ::velk::LogHookWriteDeferredStamped(velk_log_site_,                     \
                                          (stamp)__VA_OPT__(, ) __VA_ARGS__); \
    }                                                                         \
  } while (0)

#endif  // VELK_SDK_COMMON_LOG_HOOK_H_
