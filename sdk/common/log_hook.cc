#include "sdk/common/log_hook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "sdk/common/deferred_printf.h"

namespace velk {
namespace log_hook_internal {

constinit HookState g_state;

}  // namespace log_hook_internal

namespace {

using log_hook_internal::g_state;

// The text of a deferred statement, for a plain hook.
std::string ExpandPattern(const DeferredLogSite& site, const uint64_t* values,
                          size_t count) {
  if (site.form == DeferredForm::kPrintf) {
    return FormatDeferredPrintf(site.pattern, values, count);
  }
  // The integers in place of the first three "{}".
  const char* const pattern = site.pattern;
  std::string text;
  size_t next = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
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

void SetLogHook(LogHook hook, int min_level, DeferredLogHook deferred,
                DeferredLongLogHook deferred_long,
                DeferredStampedLogHook deferred_stamped) {
  // A line racing with the change may use the old level once; harmless.
  g_state.min_level.store(min_level, std::memory_order_relaxed);
  g_state.deferred.store(hook != nullptr ? deferred : nullptr,
                         std::memory_order_release);
  g_state.deferred_long.store(hook != nullptr ? deferred_long : nullptr,
                              std::memory_order_release);
  g_state.deferred_stamped.store(hook != nullptr ? deferred_stamped : nullptr,
                                 std::memory_order_release);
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
  LogHook hook = g_state.hook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  const uint64_t values[3] = {a, b, c};
  hook(site.level, site.file, site.line,
       ExpandPattern(site, values, 3).c_str());
}

void WriteLongDeferredToPlainHook(const DeferredLogSite& site,
                                  const uint64_t (&values)[kMaxDeferredValues],
                                  int count) {
  LogHook hook = g_state.hook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  hook(site.level, site.file, site.line,
       ExpandPattern(site, values, static_cast<size_t>(count)).c_str());
}

}  // namespace log_hook_internal

void LogHookWriteLongDeferred(const DeferredLogSite& site,
                              const uint64_t (&values)[kMaxDeferredValues],
                              int count) {
  if (DeferredLongLogHook deferred =
          g_state.deferred_long.load(std::memory_order_acquire)) {
    deferred(site, values, count);
    return;
  }
  log_hook_internal::WriteLongDeferredToPlainHook(site, values, count);
}

}  // namespace velk
