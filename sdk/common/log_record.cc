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
  // Written by hand into one reserve: every line pays for this head, and a
  // formatting library's pattern parse costs more than the digits.
  char micros[6];
  uint32_t fraction = static_cast<uint32_t>(record.time.nanoseconds) / 1000;
  for (int i = 5; i >= 0; --i) {
    micros[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  char tid[10];
  char* tid_end = fmt::format_to(tid, "{}", record.thread_id);
  char line[12];
  char* line_end = fmt::format_to(line, "{}", record.line);
  const std::string_view level =
      record.level != nullptr ? record.level->text : "WARNING";
  out->reserve(out->size() + 2 + cache.size + sizeof(micros) + 2 +
               (tid_end - tid) + 2 + level.size() + 2 + record.file.size() + 1 +
               (line_end - line) + 2 + record.function.size() + 1 +
               text.size());
  out->append("\n[");
  out->append(cache.text, cache.size);
  out->append(micros, sizeof(micros));
  out->append("][");
  out->append(tid, tid_end);
  out->append("][");
  out->append(level);
  out->append("][");
  out->append(record.file);
  out->append("(");
  out->append(line, line_end);
  out->append(")]");
  out->append(record.function);
  out->append("\t");
  out->append(text);
}

}  // namespace g3log
