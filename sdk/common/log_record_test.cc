#include "sdk/common/log_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <thread>

namespace g3log {
namespace {

TEST(LogLevelTest, NumbersMapToRecords) {
  struct Case {
    int level;
    int value;
    const char* text;
  } kCases[] = {
      {0, 0, "DEBUG"},      {1, 50, "TRACE"},    {2, 100, "INFO"},
      {3, 200, "NOTICE"},   {4, 500, "WARNING"}, {5, 600, "ERROR"},
      {6, 1000, "FATAL"},   {7, 500, "WARNING"}, {9, 500, "WARNING"},
      {-1, 500, "WARNING"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LevelOf(c.level).value, c.value) << c.level;
    EXPECT_STREQ(LevelOf(c.level).text, c.text) << c.level;
  }
}

TEST(LogRecordTest, SourceFileIsCutAfterTheLastSeparator) {
  struct Case {
    const char* file;
    const char* cut;
  } kCases[] = {
      {"C:\\a\\b\\c.cpp", "c.cpp"},
      {"x(y", "y"},
      {"/src/sdk/common/logger.cc", "logger.cc"},
      {"plain.cc", "plain.cc"},
      {"a/b\\c(d", "d"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CutSourceFileName(c.file), c.cut) << c.file;
  }
}

TEST(LogRecordTest, LineHasTheExactLayout) {
  setenv("TZ", "UTC", 1);
  tzset();
  LogRecord record;
  record.time = {1614834367, 123456789};
  record.thread_id = 4242;
  record.file = "c.cpp";
  record.line = 17;
  record.level = &LevelOf(5);
  std::string line;
  AppendLogLine(record, "[Cls]Op, failed", &line);
  EXPECT_EQ(line,
            "\n[2021-03-04_05-06-07.123456][4242][ERROR][c.cpp(17)]\t"
            "[Cls]Op, failed");
}

// A thread's objects that log from their destructors (a reporter stopping at
// exit) run after other per-thread objects are gone: the line must still
// come out whole. (Built with AddressSanitizer this also catches a stale
// per-thread cache.)
TEST(LogRecordTest, LinesFromPerThreadDestructorsKeepTheirStamp) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct LogsWhenDestroyed {
    std::string* out;
    ~LogsWhenDestroyed() {
      LogRecord record;
      record.time = {1614834368, 0};
      record.level = &LevelOf(5);
      AppendLogLine(record, "late", out);
    }
  };
  std::string line;
  std::thread([&line] {
    // Made before the thread's first line, so destroyed after its cache.
    thread_local LogsWhenDestroyed late{&line};
    LogRecord record;
    record.time = {1614834367, 0};
    std::string first;
    AppendLogLine(record, "first", &first);
    (void)late;
  }).join();
  EXPECT_EQ(line.substr(0, 22), "\n[2021-03-04_05-06-08.");
}

}  // namespace
}  // namespace g3log
