/*
 * Keeps the installed hook in one process-wide state and passes log lines to it. SetLogHook fills
 * that state, and the logging threads read it through atomics, without a lock. A printf-style line
 * is formatted here before the hook gets it; a deferred statement comes here only when no deferred
 * hook is set, and its integers are then put into its pattern at once.
 */
#include "sdk/common/log_hook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace velk {
namespace log_hook_internal {

constinit HookState g_state;

}  // namespace log_hook_internal

namespace {

using log_hook_internal::g_state;

// The integers of a deferred pattern in place of its "{}", for a plain hook.
std::string ExpandPattern(const char* pattern, const uint64_t (&values)[3]) {
  std::string text;
  size_t next = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    // Values are used in order, so "{} of {}" with 3 and 7 gives "3 of 7"; a fourth "{}" would be
    // copied as it stands.
    if (p[0] == '{' && p[1] == '}' && next < 3) {
      text += std::to_string(values[next++]);
      ++p;
    } else {
      text.push_back(*p);
    }
  }
  return text;
}

}  // namespace

void SetLogHook(LogHook hook, int min_level, DeferredLogHook deferred) {
  // A line racing with the change may use the old level once; harmless.
  g_state.min_level.store(min_level, std::memory_order_relaxed);
  g_state.deferred.store(hook != nullptr ? deferred : nullptr,
                         std::memory_order_release);
  // A thread that loaded the old hook just before this store may still call it, so a hook must
  // stay callable after its removal.
  g_state.hook.store(hook, std::memory_order_release);
  g_state.taken_level.store(
      hook != nullptr ? min_level : log_hook_internal::kNoHookLevel,
      std::memory_order_relaxed);
}

void LogHookWrite(int level, const char* file, int line, const char* format,
                  ...) {
  LogHook hook = g_state.hook.load(std::memory_order_acquire);
  if (hook == nullptr ||
      level < g_state.min_level.load(std::memory_order_relaxed)) {
    return;
  }
  char small[512];
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up `args`; a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  // `needed` leaves out the terminating null: 511 characters still fit the stack buffer, 512 take
  // the second pass.
  if (static_cast<size_t>(needed) < sizeof(small)) {
    va_end(again);
    hook(level, file, line, small);
    return;
  }
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(needed));
  hook(level, file, line, text.c_str());
}

namespace log_hook_internal {

__attribute__((noinline)) void WriteDeferredToPlainHook(
    const DeferredLogSite& site, uint64_t a, uint64_t b, uint64_t c) {
  // The hook may have been removed since the statement checked its level.
  LogHook hook = g_state.hook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  const uint64_t values[3] = {a, b, c};
  hook(site.level, site.file, site.line,
       ExpandPattern(site.pattern, values).c_str());
}

}  // namespace log_hook_internal

}  // namespace velk
