#include "sdk/common/log_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/thread_id.h"

namespace g3log {

std::string_view CutSourceFileName(std::string_view source_file) {
  // One backward pass: every line, deferred ones on the writer, cuts its
  // file name, and a search for any of three characters asks for each.
  for (size_t i = source_file.size(); i > 0; --i) {
    const char c = source_file[i - 1];
    if (c == '/' || c == '\\' || c == '(') return source_file.substr(i);
  }
  return source_file;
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
  // Digits without a pattern: a "{}" is parsed anew at every call.
  const fmt::format_int tid(record.thread_id);
  const fmt::format_int line(record.line);
  const std::string_view level =
      record.level != nullptr ? record.level->text : "WARNING";
  const std::string_view parts[] = {
      "\n[",
      std::string_view(cache.text, cache.size),
      std::string_view(micros, sizeof(micros)),
      "][",
      std::string_view(tid.data(), tid.size()),
      "][",
      level,
      "][",
      record.file,
      "(",
      std::string_view(line.data(), line.size()),
      ")]",
      record.function,
      "\t",
      text,
  };
  // One resize and plain copies: a string append per part costs more than
  // the bytes it moves.
  size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  const size_t start = out->size();
  out->resize(start + total);
  char* to = out->data() + start;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    std::memcpy(to, part.data(), part.size());
    to += part.size();
  }
}

}  // namespace g3log
