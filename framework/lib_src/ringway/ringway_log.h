// The bus's own log category, written only when ringway_init_log has set it
// up; the window is tested before anything is formatted.
#ifndef VELK_FRAMEWORK_RINGWAY_RINGWAY_LOG_H_
#define VELK_FRAMEWORK_RINGWAY_RINGWAY_LOG_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framework/lib_src/chronik/chronik_conf.h"

// The widest priority any window takes (below every priority until the log is
// set up): the macros test it inline, so a line outside every window costs
// one load and no call, on paths that pass many such lines a package.
extern std::atomic<int32_t> ringway_log_widest;
bool ringway_log_enabled(int32_t priority);
inline bool ringway_log_may_take(int32_t priority) {
  return priority <= ringway_log_widest.load(std::memory_order_relaxed) &&
         ringway_log_enabled(priority);
}
void ringway_log(int32_t priority, const char* file, int line,
                 const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// `length` bytes as hexadecimal text, in one line.
void ringway_log_hex(int32_t priority, const char* file, int line,
                     const char* function, const void* data, size_t length);

// Each line names the operation it comes from: helpers pass their caller's.
#define RINGWAY_LOG_AT(function, priority, file, ...)               \
  do {                                                              \
    if (ringway_log_may_take(priority)) {                           \
      ringway_log(priority, file, __LINE__, function, __VA_ARGS__); \
    }                                                               \
  } while (0)

#define RINGWAY_LOG_HEX_AT(function, priority, file, data, length)       \
  do {                                                                   \
    if (ringway_log_may_take(priority)) {                                \
      ringway_log_hex(priority, file, __LINE__, function, data, length); \
    }                                                                    \
  } while (0)

#define RINGWAY_LOG(priority, file, ...) \
  RINGWAY_LOG_AT(__func__, priority, file, __VA_ARGS__)
#define RINGWAY_LOG_HEX(priority, file, data, length) \
  RINGWAY_LOG_HEX_AT(__func__, priority, file, data, length)
#endif  // VELK_FRAMEWORK_RINGWAY_RINGWAY_LOG_H_
