// Where the foundation's own log lines go. The logger sits above this library,
// so it installs itself here when it starts; until then lines are dropped.
#ifndef VELK_SDK_COMMON_LOG_HOOK_H_
#define VELK_SDK_COMMON_LOG_HOOK_H_

namespace velk {

// Log levels of the call sites of this library.
inline constexpr int kLogTrace = 1;
inline constexpr int kLogError = 5;

// Receives one finished line: its level, the call site and the text.
using LogHook = void (*)(int level, const char* file, int line,
                         const char* text);

// Installs `hook` for the lines at or above `min_level`; null removes it.
// Any thread.
void SetLogHook(LogHook hook, int min_level = kLogTrace);

// Formats and hands one line to the hook, when one takes the level.
void LogHookWrite(int level, const char* file, int line, const char* format,
                  ...) __attribute__((format(printf, 4, 5)));

}  // namespace velk

#define VELK_COMMON_LOG(level, ...) \
  ::velk::LogHookWrite((level), __FILE__, __LINE__, __VA_ARGS__)

#endif  // VELK_SDK_COMMON_LOG_HOOK_H_
