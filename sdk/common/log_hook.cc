#include "sdk/common/log_hook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace velk {
namespace {

std::atomic<LogHook> g_hook{nullptr};
std::atomic<int> g_min_level{kLogTrace};

}  // namespace

void SetLogHook(LogHook hook, int min_level) {
  // A line racing with the change may use the old level once; harmless.
  g_min_level.store(min_level, std::memory_order_relaxed);
  g_hook.store(hook, std::memory_order_release);
}

void LogHookWrite(int level, const char* file, int line, const char* format,
                  ...) {
  LogHook hook = g_hook.load(std::memory_order_acquire);
  if (hook == nullptr || level < g_min_level.load(std::memory_order_relaxed)) {
    return;
  }
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    return;
  }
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

}  // namespace velk
