#include "sdk/common/log_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/thread_id.h"

namespace g3log {

std::string_view CutSourceFileName(std::string_view source_file) {
  size_t cut = source_file.find_last_of("(/\\");
  return cut == std::string_view::npos ? source_file
                                       : source_file.substr(cut + 1);
}

LogRecord MakeLogRecord(int level, const char* source_file, int32_t line) {
  LogRecord record;
  record.time = LogClockNow();
  record.thread_id = velk::platform::CurrentThreadId();
  record.file = CutSourceFileName(source_file ? source_file : "");
  record.line = line;
  record.level = &LevelOf(level);
  return record;
}

void AppendLogLine(const LogRecord& record, std::string_view text,
                   std::string* out) {
  // Converting to local time costs more than the rest of the line; it
  // changes once a second. The cache is plain bytes: lines logged from
  // destructors at exit run after a thread's objects are destroyed.
  struct StampCache {
    int64_t seconds = -1;
    size_t size = 0;
    char text[32];
  };
  thread_local StampCache cache;
  if (record.time.seconds != cache.seconds) {
    std::string stamp =
        FormatLogTime({record.time.seconds, 0}, "%Y-%m-%d_%H-%M-%S.");
    cache.size = std::min(stamp.size(), sizeof(cache.text));
    std::memcpy(cache.text, stamp.data(), cache.size);
    cache.seconds = record.time.seconds;
  }
  // Formatted on the stack and appended once: growing the string through
  // an inserter costs more than the formatting.
  fmt::memory_buffer head;
  fmt::format_to(fmt::appender(head), "{:06}][{}][{}][{}({})]{}\t",
                 record.time.nanoseconds / 1000, record.thread_id,
                 record.level != nullptr ? record.level->text : "WARNING",
                 record.file, record.line, record.function);
  out->reserve(out->size() + 2 + cache.size + head.size() + text.size());
  out->append("\n[");
  out->append(cache.text, cache.size);
  out->append(head.data(), head.size());
  out->append(text);
}

}  // namespace g3log
