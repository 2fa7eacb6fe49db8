// Log levels: the small numbers call sites pass, and the records (value and
// text) they print as. Thresholds compare the numbers, never the values.
#ifndef VELK_SDK_COMMON_LOG_LEVEL_H_
#define VELK_SDK_COMMON_LOG_LEVEL_H_

namespace g3log {

struct LogLevel {
  int value;
  const char* text;
};

// The record of a level number; any number outside 0..6 is WARNING.
const LogLevel& LevelOf(int level);

}  // namespace g3log

#endif  // VELK_SDK_COMMON_LOG_LEVEL_H_
