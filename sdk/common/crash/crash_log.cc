/*
 * Builds crash log lines in stack buffers and hands each to the debugger-output sink in one call.
 * CrashLogInit publishes a threshold and an on flag, and the three writers return at once when
 * CrashLogIsOn says no. The two formatting writers also ask whether the sink is on, then use the
 * printf family or FormatUtf16; CrashLogWriteSafe assembles its line by hand from AppendText and
 * AppendNumber for use in a signal handler.
 */
#include "sdk/common/crash/crash_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/crash_signals.h"
#include "platform/debug_output.h"
#include "platform/thread_id.h"
#include "sdk/common/crash/crash_format.h"

namespace velk::crash {
namespace {

// Plain atomics, so the state needs no construction order and no lock.
std::atomic<int> g_threshold{0};
// Set after g_threshold and with release order, so a thread that reads true here also sees the
// threshold.
std::atomic<bool> g_enabled{false};

// Appends `value` to `out` at `*used`, never past `capacity`.
void AppendNumber(char* out, size_t capacity, size_t* used, uint64_t value,
                  bool hex) {
  // The longest 64-bit value takes 20 decimal digits, or 16 hex digits plus the 0x, so 24 is
  // enough.
  char digits[24];
  int n = 0;
  const unsigned base = hex ? 16 : 10;
  do {
    unsigned digit = static_cast<unsigned>(value % base);
    digits[n++] =
        static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0);
  // Digits are stored lowest first and copied out backwards, so the padding and the 0x go in last:
  // 255 is stored as f, f, six zeros, x, 0 and comes out as 0x000000ff.
  if (hex) {
    while (n < 8) digits[n++] = '0';
    digits[n++] = 'x';
    digits[n++] = '0';
  }
  while (n > 0 && *used + 1 < capacity) out[(*used)++] = digits[--n];
}

void AppendText(char* out, size_t capacity, size_t* used, const char* text) {
  // One byte stays free, so a 512-byte line holds at most 511 characters; a null text adds
  // nothing.
  for (; text != nullptr && *text != '\0' && *used + 1 < capacity; ++text) {
    out[(*used)++] = *text;
  }
}

}  // namespace

void CrashLogWriteSafe(int level, const char* text, bool with_number,
                       uint64_t number, bool hex) {
  if (!CrashLogIsOn(level)) return;
  char line[512];
  size_t used = 0;
  AppendText(line, sizeof(line), &used, "[VelkCrashSender][");
  AppendNumber(line, sizeof(line), &used, platform::SignalSafeThreadId(),
               false);
  AppendText(line, sizeof(line), &used, "][");
  AppendNumber(line, sizeof(line), &used,
               static_cast<uint64_t>(level < 0 ? 0 : level), false);
  AppendText(line, sizeof(line), &used, "]");
  AppendText(line, sizeof(line), &used, text);
  if (with_number) AppendNumber(line, sizeof(line), &used, number, hex);
  platform::OutputDebugText(std::string_view(line, used));
}

void CrashLogInit(int threshold) {
  g_threshold.store(threshold, std::memory_order_relaxed);
  g_enabled.store(true, std::memory_order_release);
}

bool CrashLogIsOn(int level) {
  return g_enabled.load(std::memory_order_acquire) &&
         level >= g_threshold.load(std::memory_order_relaxed);
}

// The formatting of a line nobody reads costs the install's game thread a
// few microseconds a line: a write asks the sink first.
void CrashLogWrite(int level, const char* format, ...) {
  if (!CrashLogIsOn(level) || !platform::DebugOutputOn()) return;
  char line[kCrashLogLineLength];
  int prefix = std::snprintf(
      line, sizeof(line), "[VelkCrashSender][%lu][%d]",
      static_cast<unsigned long>(platform::CurrentThreadId()), level);
  if (prefix < 0) return;
  size_t used = static_cast<size_t>(prefix);
  if (format != nullptr && used + 1 < sizeof(line)) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + used, sizeof(line) - used, format, args);
    va_end(args);
    // vsnprintf returns the length the whole message wanted, not what fitted, so without the clamp
    // a long message would carry the view past the buffer.
    if (n > 0) {
      used += static_cast<size_t>(n);
      if (used > sizeof(line) - 1) used = sizeof(line) - 1;
    }
  }
  platform::OutputDebugText(std::string_view(line, used));
}

void CrashLogWriteW(int level, const char16_t* format, ...) {
  if (!CrashLogIsOn(level) || !platform::DebugOutputOn()) return;
  char prefix[64];
  int prefix_length = std::snprintf(
      prefix, sizeof(prefix), "[VelkCrashSender][%lu][%d]",
      static_cast<unsigned long>(platform::CurrentThreadId()), level);
  if (prefix_length < 0) return;
  char16_t line[kCrashLogLineLength];
  size_t used = 0;
  if (prefix_length >= static_cast<int>(sizeof(prefix))) {
    prefix_length = static_cast<int>(sizeof(prefix)) - 1;
  }
  for (int i = 0; i < prefix_length; ++i) {
    line[used++] = static_cast<unsigned char>(prefix[i]);
  }
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // The count is added unclamped: it must be the units stored, not the length wanted.
    used += FormatUtf16(line + used, kCrashLogLineLength - used, format, args);
    va_end(args);
  }
  platform::OutputDebugText16(std::u16string_view(line, used));
}

}  // namespace velk::crash
