// The crash component's own log. It must work while the process is crashing
// and before the SDK's logger exists, so a write formats into a stack buffer
// and hands the line to the debugger-output sink in one call: no allocation,
// no lock. Any thread may write, crash handlers included.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_LOG_H_
#define VELK_SDK_COMMON_CRASH_CRASH_LOG_H_

#include <cstddef>
#include <cstdint>

namespace velk::crash {

inline constexpr int kCrashLogDebug = 0;
inline constexpr int kCrashLogError = 4;
// The line buffer, terminator included: a line holds at most 5,119 units.
inline constexpr size_t kCrashLogLineLength = 5120;

// Sets the threshold and switches the log on (the handler's install does
// this; nothing switches it off).
void CrashLogInit(int threshold);

// True when a line of `level` would be written. Callers test first and
// format only then.
bool CrashLogIsOn(int level);

// "[VelkCrashSender][<thread id>][<level>]" followed by the message, cut to
// the line buffer. No line break is added.
void CrashLogWrite(int level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The UTF-16 form: "%s" takes a UTF-16 text.
void CrashLogWriteW(int level, const char16_t* format, ...);

// The crash path's write: allocates nothing, calls no formatter and reads
// no thread-local state, so a signal handler may call it. `text` is written
// as it stands, followed by `number` in decimal (or as 0x%08x with `hex`)
// when `with_number` is set.
void CrashLogWriteSafe(int level, const char* text, bool with_number = false,
                       uint64_t number = 0, bool hex = false);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_LOG_H_
