// One finished log line and its one text form, shared by both log files:
// "\n[" time "][" tid "][" LEVEL "][" file "(" line ")]" function "\t" message.
#ifndef VELK_SDK_COMMON_LOG_RECORD_H_
#define VELK_SDK_COMMON_LOG_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/common/log_level.h"
#include "sdk/common/log_time.h"

namespace g3log {

struct LogRecord {
  LogTimePoint time;
  uint32_t thread_id = 0;
  std::string file;
  int32_t line = 0;
  std::string function;  // Always empty in this library.
  const LogLevel* level = nullptr;
  std::string message;
};

// A record stamped now on the calling thread; the file name is cut.
LogRecord MakeLogRecord(int level, const char* source_file, int32_t line);

// The part of a source file name after its last "(", "/" or "\".
std::string_view CutSourceFileName(std::string_view source_file);

// Appends the line of `record` with `text` as its message to `out`.
void AppendLogLine(const LogRecord& record, std::string_view text,
                   std::string* out);

}  // namespace g3log

#endif  // VELK_SDK_COMMON_LOG_RECORD_H_
