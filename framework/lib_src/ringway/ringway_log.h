// The bus's own log category, written only when ringway_init_log has set it
// up; the window is tested before anything is formatted.
#ifndef VELK_FRAMEWORK_RINGWAY_RINGWAY_LOG_H_
#define VELK_FRAMEWORK_RINGWAY_RINGWAY_LOG_H_

#include <cstdint>

#include "framework/lib_src/chronik/chronik_conf.h"

bool ringway_log_enabled(int32_t priority);
void ringway_log(int32_t priority, const char* file, int line,
                 const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define RINGWAY_LOG(priority, file, ...)                            \
  do {                                                              \
    if (ringway_log_enabled(priority)) {                            \
      ringway_log(priority, file, __LINE__, __func__, __VA_ARGS__); \
    }                                                               \
  } while (0)

#endif  // VELK_FRAMEWORK_RINGWAY_RINGWAY_LOG_H_
