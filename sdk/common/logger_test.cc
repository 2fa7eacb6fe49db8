#include "sdk/common/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/deferred_line_ring.h"
#include "sdk/common/log_file_cleaner.h"
#include "sdk/common/log_line.h"
#include "sdk/common/log_lines_test_support.h"
#include "sdk/common/log_stamp_clock.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/log_time.h"
#include "sdk/common/mapped_log_ring.h"
#include "sdk/common/text_file_sink.h"
#include "sdk/common/velk_log.h"

namespace g3log {
namespace {

using velk::testing::ReadFile;
using velk::testing::ScopedTempDir;

void Log(logger* log, int level, const std::string& text) {
  if (log->IsEnabled(level)) {
    LogLine(log, level, "C:\\src\\game.cpp", 12, "fn") << text;
  }
}

// How often `part` stands in `text`.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

struct Files {
  std::string text;  // The text file after release, footer included.
  std::string ring;
};

class LoggerTest : public ::testing::Test {
 protected:
  logger* Start(const char* prefix = "game") {
    log_ = std::make_unique<logger>();
    EXPECT_TRUE(log_->InitInFolder(dir_.path(), prefix));
    return log_.get();
  }
  Files Finish() {
    std::string text_path = log_->LogFilePath();
    log_->Release();
    return {ReadFile(text_path), ReadFile(dir_.path() + "/velk.game.log")};
  }

  // True once the ring file holds `text`, looking for up to 10 s.
  bool RingShows(const std::string& text) {
    const std::string path = dir_.path() + "/velk.game.log";
    for (int i = 0; i < 1000; ++i) {
      if (ReadFile(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ScopedTempDir dir_;
  std::unique_ptr<logger> log_;
};

TEST_F(LoggerTest, ThresholdsPickTheFiles) {
  struct Case {
    int threshold;
    int level;
    bool in_text;
    bool in_ring;
  } kCases[] = {
      {4, 1, false, true},   {1, 1, true, true},   {4, 5, true, true},
      {4, 9, true, true},    {3, 0, false, false}, {0, 0, true, false},
      {4, -1, false, false},
  };
  for (const Case& c : kCases) {
    ScopedTempDir dir;
    logger log;
    ASSERT_TRUE(log.InitInFolder(dir.path(), "game"));
    ASSERT_TRUE(log.SetLevel(c.threshold));
    Log(&log, c.level, "the message");
    std::string text_path = log.LogFilePath();
    log.Release();
    std::string text = ReadFile(text_path);
    std::string ring = ReadFile(dir.path() + "/velk.game.log");
    std::string expected_level = LevelOf(c.level).text;
    std::string tail = "][" + expected_level + "][game.cpp(12)]\tthe message";
    EXPECT_EQ(text.find(tail) != std::string::npos, c.in_text)
        << c.threshold << " " << c.level;
    EXPECT_EQ(ring.find(tail) != std::string::npos, c.in_ring)
        << c.threshold << " " << c.level;
  }
}

TEST_F(LoggerTest, StartsAtThresholdThreeAndStopsForGood) {
  logger* log = Start();
  int level = -1;
  EXPECT_TRUE(log->GetLevel(&level));
  EXPECT_EQ(level, 3);
  EXPECT_TRUE(log->IsEnabled(1));  // The ring takes it.
  EXPECT_FALSE(log->IsEnabled(0));
  log->Release();
  EXPECT_FALSE(log->IsEnabled(5));
  EXPECT_FALSE(log->SetLevel(4));
  EXPECT_FALSE(log->GetLevel(&level));
  EXPECT_EQ(log->LogFilePath(), "");
  Log(log, 5, "after release");  // Dropped, no crash.
}

TEST_F(LoggerTest, NothingIsEnabledBeforeInit) {
  logger log;
  EXPECT_FALSE(log.IsEnabled(6));
}

TEST_F(LoggerTest, ThresholdZeroEchoesTheMessageOnly) {
  logger* log = Start();
  log->SetLevel(0);
  ::testing::internal::CaptureStderr();
  Log(log, 0, "echo one");
  Log(log, 5, "echo two");
  log->SetLevel(4);
  Log(log, 5, "not echoed");
  // The echoes may wait for the writer's batch, which the release ends.
  Finish();
  std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(echoed, "echo one\necho two\n");
}

TEST_F(LoggerTest, MacrosReachTheProcessLogger) {
  logger* log = logger::Instance();
  // The process logger is released for good, so only the first test of a
  // process to take it finds it (ctest runs each test alone).
  if (!log->GetLevel(nullptr)) {
    GTEST_SKIP() << "the process logger was released earlier in this process";
  }
  ASSERT_TRUE(log->InitInFolder(dir_.path(), "game"));
  log->SetLevel(1);
  VELK_LOG_TRACE("[Cls]Op, value = [{}]", 5);
  VELK_LOGF_ERROR("[Cls]Op, code = [%d]", -3);
  VELK_LOGW_TRACE(L"[Cls]Op, wide = [%ls]", L"w");
  VELK_COMMON_LOG(velk::kLogError, "[CallbackMgr]Op, from below = [%d]", 9);
  std::string path = log->LogFilePath();
  log->Release();
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("[TRACE][logger_test.cc("), std::string::npos);
  EXPECT_NE(text.find(")]\t[Cls]Op, value = [5]"), std::string::npos);
  EXPECT_NE(text.find("[ERROR][logger_test.cc("), std::string::npos);
  EXPECT_NE(text.find(")]\t[Cls]Op, code = [-3]"), std::string::npos);
  EXPECT_NE(text.find(")]\t[Cls]Op, wide = [w]"), std::string::npos);
  EXPECT_NE(text.find(")]\t[CallbackMgr]Op, from below = [9]"),
            std::string::npos);
  VELK_LOG_ERROR("after release {}", 1);  // Dropped, no crash.
}

// The process logger's statements for the ring alone go straight into the
// maker's lane, those of more than three values too: each line whole, in the
// order made, also past a full lane (three lanes' worth, faster than the
// writer takes them).
TEST_F(LoggerTest, ProcessLoggerKeepsRingAloneStatementsWholeAndInOrder) {
  static constexpr velk::DeferredLogSite kShort{1, "mgr.cc", 7,
                                                "[P]short {} {} {}"};
  static constexpr velk::DeferredLogSite kEight{
      1, "path.cc", 9, "[P]eight %llu %d %u %u %u %u %u %llu",
      velk::DeferredForm::kPrintf};
  static constexpr velk::DeferredLogSite kThirteen{
      1, "path.cc", 11, "[P]thirteen %llu %u %u %u %u %u %u %u %u %u %u %u %u",
      velk::DeferredForm::kPrintf};
  logger* log = logger::Instance();
  if (!log->GetLevel(nullptr)) {
    GTEST_SKIP() << "the process logger was released earlier in this process";
  }
  ASSERT_TRUE(log->InitInFolder(dir_.path(), "game"));
  ASSERT_TRUE(log->SetLevel(4));
  constexpr uint64_t kRounds = DeferredLineRing::kSlots;
  for (uint64_t i = 0; i < kRounds; ++i) {
    const uint64_t eight[velk::kMaxDeferredValues] = {
        i, static_cast<uint64_t>(-2), 3, 4, 5, 6, 7, UINT64_MAX};
    const uint64_t thirteen[velk::kMaxDeferredValues] = {i, 1, 2, 3,  4,  5, 6,
                                                         7, 8, 9, 10, 11, 12};
    log->WriteLongDeferred(kEight, eight, 8);
    log->WriteDeferred(kShort, i, 1, 2);
    log->WriteLongDeferred(kThirteen, thirteen, velk::kMaxDeferredValues);
  }
  log->Release();
  const std::string ring = ReadFile(dir_.path() + "/velk.game.log");
  size_t at = 0;
  for (uint64_t i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& line :
         {"\t[P]eight " + n + " -2 3 4 5 6 7 18446744073709551615",
          "\t[P]short " + n + " 1 2",
          "\t[P]thirteen " + n + " 1 2 3 4 5 6 7 8 9 10 11 12"}) {
      const size_t found = ring.find(line, at);
      ASSERT_NE(found, std::string::npos) << line;
      at = found + line.size();
      ASSERT_TRUE(at == ring.size() || ring[at] == '\n' || ring[at] == '\0')
          << line;
    }
  }
  EXPECT_EQ(Occurrences(ring, "\t[P]eight "), kRounds);
  EXPECT_EQ(Occurrences(ring, "\t[P]thirteen "), kRounds);
}

// Ring-only statements over integers are formatted after the caller left:
// the ring still gets their lines whole, in the order they were made beside
// the lines written at once, and the text file takes them when its level
// does.
TEST_F(LoggerTest, DeferredLinesKeepTheirTextAndOrder) {
  static constexpr velk::DeferredLogSite kFired{1, "C:\\src\\callback_mgr.cc",
                                                40, "[Mgr]Fire, id = [{}]"};
  static constexpr velk::DeferredLogSite kPeeked{
      1, "callback_mgr.cc", 41, "[Mgr]Peek, id = [{}], handlers = [{}]"};
  struct Case {
    int threshold;
    bool in_text;
  } kCases[] = {{4, false}, {1, true}, {0, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.threshold);
    ScopedTempDir dir;
    logger log;
    ASSERT_TRUE(log.InitInFolder(dir.path(), "game"));
    ASSERT_TRUE(log.SetLevel(c.threshold));
    log.WriteDeferred(kFired, 2001, 0, 0);
    Log(&log, 1, "at once");
    log.WriteDeferred(kPeeked, 4294967295u, 3, 0);
    std::string text_path = log.LogFilePath();
    log.Release();
    std::string ring = ReadFile(dir.path() + "/velk.game.log");
    const std::string fired =
        "][TRACE][callback_mgr.cc(40)]\t[Mgr]Fire, id = [2001]";
    const std::string peeked =
        "][TRACE][callback_mgr.cc(41)]\t[Mgr]Peek, id = [4294967295], "
        "handlers = [3]";
    size_t first = ring.find(fired);
    size_t middle = ring.find("]\tat once");
    size_t last = ring.find(peeked);
    ASSERT_NE(first, std::string::npos) << ring.substr(0, 400);
    ASSERT_NE(middle, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, middle);
    EXPECT_LT(middle, last);
    std::string text = ReadFile(text_path);
    EXPECT_EQ(text.find(fired) != std::string::npos, c.in_text);
    EXPECT_EQ(text.find(peeked) != std::string::npos, c.in_text);
  }
}

// The values take the first three "{}" in order, whatever stands around them.
TEST_F(LoggerTest, DeferredPatternsTakeUpToThreeValues) {
  static constexpr velk::DeferredLogSite kSites[] = {
      {1, "a.cc", 1, "[A]no fields"},
      {1, "a.cc", 2, "{}"},
      {1, "a.cc", 3, "[A]{}{} and {}, then {} stays"},
      {1, "a.cc", 4, "[A]brace { and }{}"},
  };
  const char* const kTexts[] = {
      "]\t[A]no fields\n",
      "]\t18446744073709551615\n",
      "]\t[A]10 and 2, then {} stays\n",
      "]\t[A]brace { and }0",
  };
  logger* log = Start();
  log->SetLevel(4);
  log->WriteDeferred(kSites[0], 5, 6, 7);
  log->WriteDeferred(kSites[1], UINT64_MAX, 0, 0);
  log->WriteDeferred(kSites[2], 1, 0, 2);
  log->WriteDeferred(kSites[3], 0, 9, 9);
  const std::string ring = Finish().ring;
  for (const char* text : kTexts) {
    EXPECT_NE(ring.find(text), std::string::npos) << text;
  }
}

// A printf statement, of three values or of eight, reads in both files as
// the line its format makes at once, whichever file takes it.
TEST_F(LoggerTest, PrintfStatementsReadAsTheLinesWrittenAtOnce) {
  static constexpr velk::DeferredLogSite kLong{
      1, "/p2p/relay_run_mode.cc", 674,
      "[Mode]Received, from %s, mode=%d, sender=%llu, len=%u, flag=%u, "
      "conn=0x%p, seq=%u, id=%lld",
      velk::DeferredForm::kPrintf};
  static constexpr velk::DeferredLogSite kShort{
      1, "conn.cc", 5, "[Conn]Send, conn=0x%p, seq=%u, left=%d%%",
      velk::DeferredForm::kPrintf};
  int local = 0;
  const void* const conn = &local;
  const char* const from = "Original";
  const uint64_t values[velk::kMaxDeferredValues] = {
      reinterpret_cast<uintptr_t>(from),
      static_cast<uint64_t>(-1),
      UINT64_MAX,
      128,
      1,
      reinterpret_cast<uintptr_t>(conn),
      4000000000u,
      static_cast<uint64_t>(INT64_MIN)};
  char long_message[400];
  std::snprintf(long_message, sizeof(long_message), kLong.pattern, from, -1,
                static_cast<unsigned long long>(UINT64_MAX), 128u, 1u, conn,
                4000000000u, static_cast<long long>(INT64_MIN));
  char short_message[200];
  std::snprintf(short_message, sizeof(short_message), kShort.pattern, conn, 7u,
                -2);
  const std::string long_line =
      std::string("][TRACE][relay_run_mode.cc(674)]\t") + long_message;
  const std::string short_line =
      std::string("][TRACE][conn.cc(5)]\t") + short_message;
  for (int threshold : {4, 1, 0}) {
    SCOPED_TRACE(threshold);
    ScopedTempDir dir;
    logger log;
    ASSERT_TRUE(log.InitInFolder(dir.path(), "game"));
    ASSERT_TRUE(log.SetLevel(threshold));
    log.WriteLongDeferred(kLong, values, 8);
    log.WriteDeferred(kShort, reinterpret_cast<uintptr_t>(conn), 7,
                      static_cast<uint64_t>(-2));
    const std::string text_path = log.LogFilePath();
    log.Release();
    const std::string ring = ReadFile(dir.path() + "/velk.game.log");
    const size_t long_at = ring.find(long_line);
    const size_t short_at = ring.find(short_line);
    ASSERT_NE(long_at, std::string::npos) << ring.substr(0, 600);
    ASSERT_NE(short_at, std::string::npos) << ring.substr(0, 600);
    EXPECT_GT(short_at, long_at);
    const std::string text = ReadFile(text_path);
    EXPECT_EQ(text.find(long_line) != std::string::npos, threshold <= 1);
    EXPECT_EQ(text.find(short_line) != std::string::npos, threshold <= 1);
  }
}

// A thread that makes statements of thirteen values faster than the writer
// takes them fills its lane and formats the waiting ones itself: every line
// reaches the ring once, in the order made.
TEST_F(LoggerTest, LongStatementsPastAFullLaneAllReachTheRingInOrder) {
  static constexpr velk::DeferredLogSite kSite{
      1, "flood.cc", 3, "[F]n=%llu %u %u %u %u %u %u %u %u %u %u %u %u",
      velk::DeferredForm::kPrintf};
  constexpr uint64_t kLines = 3 * DeferredLineRing::kSlots;
  logger* log = Start();
  log->SetLevel(4);
  for (uint64_t i = 0; i < kLines; ++i) {
    const uint64_t values[velk::kMaxDeferredValues] = {i, 1, 2, 3,  4,  5, 6,
                                                       7, 8, 9, 10, 11, 12};
    log->WriteLongDeferred(kSite, values, velk::kMaxDeferredValues);
  }
  const std::string ring = Finish().ring;
  size_t at = 0;
  for (uint64_t i = 0; i < kLines; ++i) {
    // Each line's end: the next line's "\n", or the ring's written end.
    const std::string line =
        "\t[F]n=" + std::to_string(i) + " 1 2 3 4 5 6 7 8 9 10 11 12";
    const size_t found = ring.find(line, at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found + line.size();
    ASSERT_TRUE(at == ring.size() || ring[at] == '\n' || ring[at] == '\0') << i;
  }
  EXPECT_EQ(Occurrences(ring, "\t[F]n="), kLines);
}

// A deferred statement reaches the ring by the writer's next pass, without
// another line or a release to push it.
TEST_F(LoggerTest, DeferredLineReachesTheRingWithoutAnotherLine) {
  static constexpr velk::DeferredLogSite kSite{1, "mgr.cc", 7,
                                               "[Mgr]Alone, id = [{}]"};
  logger* log = Start();
  log->SetLevel(4);
  log->WriteDeferred(kSite, 17, 0, 0);
  EXPECT_TRUE(RingShows("[Mgr]Alone, id = [17]"));
  Finish();
}

// Past its quiet looks the writer sleeps; the next deferred statement must
// wake it, or it would wait for the release.
TEST_F(LoggerTest, DeferredLineWakesTheSleepingWriter) {
  static constexpr velk::DeferredLogSite kSite{1, "mgr.cc", 9,
                                               "[Mgr]Late, id = [{}]"};
  logger* log = Start();
  log->SetLevel(4);
  std::this_thread::sleep_for(kWriterQuietLook * (kWriterQuietLooks + 8));
  log->WriteDeferred(kSite, 18, 0, 0);
  EXPECT_TRUE(RingShows("[Mgr]Late, id = [18]"));
  Finish();
}

TEST_F(LoggerTest, ShutdownWritesEveryQueuedLine) {
  logger* log = Start();
  log->SetLevel(1);
  for (int i = 0; i < 1000; ++i) Log(log, 1, "line " + std::to_string(i));
  Files files = Finish();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NE(files.text.find("\tline " + std::to_string(i) + "\n"),
              std::string::npos)
        << i;
  }
  EXPECT_NE(files.text.find("\tline 999\nlog shutdown at: "),
            std::string::npos);
}

// Past the process's budget the text file takes no more lines in the
// window, whatever statements they come from; the ring still takes them.
TEST_F(LoggerTest, TextFileTakesTheProcessBudgetAndTheRingEverything) {
  logger* log = Start();
  log->SetLevel(1);
  const int offered = static_cast<int>(g3::kTextLinesPerWindow) + 500;
  for (int i = 0; i < offered; ++i) Log(log, 1, "flood " + std::to_string(i));
  Files files = Finish();
  auto count = [](const std::string& text) {
    return Occurrences(text, "\tflood ");
  };
  // A window that turns while the lines are written admits a few more.
  EXPECT_GE(count(files.text), size_t{g3::kTextLinesPerWindow});
  EXPECT_LT(count(files.text), static_cast<size_t>(offered));
  EXPECT_EQ(count(files.ring), static_cast<size_t>(offered));
}

// The deferred statement that floods the logger past the text budget, and a
// written line after every 1000th of them: `log` gets the statements
// numbered 0 to the answer (less one) with the marks "mark 999", "mark 1999"
// and so on among them.
constexpr velk::DeferredLogSite kFloodSite{1, "C:\\src\\mgr.cc", 30,
                                           "[Mgr]Flood, n = [{}]"};
constexpr int kFloodMarkEvery = 1000;
int FloodPastTheTextBudget(logger* log) {
  const int offered = static_cast<int>(g3::kTextLinesPerWindow) + 2000;
  for (int i = 0; i < offered; ++i) {
    log->WriteDeferred(kFloodSite, static_cast<uint64_t>(i), 0, 0);
    if (i % kFloodMarkEvery == kFloodMarkEvery - 1) {
      Log(log, 1, "mark " + std::to_string(i));
    }
  }
  return offered;
}

// Deferred statements the text file would take, past its budget: the ring
// still takes every one in order with its text, beside the lines written at
// once, and the text file no more than its budget (the window may turn once
// while the lines are written).
TEST_F(LoggerTest, DeferredLinesPastTheTextBudgetStillReachTheRing) {
  logger* log = Start();
  log->SetLevel(1);
  const int offered = FloodPastTheTextBudget(log);
  Files files = Finish();
  auto count = [](const std::string& text) {
    return Occurrences(text, "\t[Mgr]Flood");
  };
  // The budget counts the marks too; at most the five of them.
  EXPECT_GE(count(files.text) + 5, size_t{g3::kTextLinesPerWindow});
  EXPECT_LT(count(files.text), static_cast<size_t>(offered));
  EXPECT_EQ(count(files.ring), static_cast<size_t>(offered));
  size_t at = 0;
  for (int i = 0; i < offered; ++i) {
    const std::string line =
        "][TRACE][mgr.cc(30)]\t[Mgr]Flood, n = [" + std::to_string(i) + "]\n";
    at = files.ring.find(line, at);
    ASSERT_NE(at, std::string::npos) << i;
    if (i % kFloodMarkEvery == kFloodMarkEvery - 1) {
      at = files.ring.find("]\tmark " + std::to_string(i), at);
      ASSERT_NE(at, std::string::npos) << "mark " << i;
    }
  }
}

// The lines the budget left out, the deferred ones among them, are counted
// exactly, and the first line of the next window says how many.
TEST_F(LoggerTest, TheNextWindowCountsEveryLineTheBudgetLeftOut) {
  logger* log = Start();
  log->SetLevel(1);
  const int offered = FloodPastTheTextBudget(log);
  const int marks = offered / kFloodMarkEvery;
  std::this_thread::sleep_for(std::chrono::milliseconds(g3::kTextWindowMs) +
                              std::chrono::milliseconds(300));
  Log(log, 1, "next window");
  Files files = Finish();
  const std::string note =
      "\t[VelkLog]" +
      std::to_string(offered + marks -
                     static_cast<int>(g3::kTextLinesPerWindow)) +
      " lines were left out of the text log by the process budget";
  const size_t at = files.text.find(note);
  ASSERT_NE(at, std::string::npos) << files.text.substr(
      files.text.size() > 600 ? files.text.size() - 600 : 0);
  EXPECT_NE(files.text.find("\tnext window", at), std::string::npos);
}

// At threshold 0 a flood past the text budget is echoed by whoever formats
// it: every message once, in the order made, the written lines among them in
// their places, and nothing of the line around the message.
TEST_F(LoggerTest, ThresholdZeroEchoesDeferredLinesInOrder) {
  logger* log = Start();
  log->SetLevel(0);
  ::testing::internal::CaptureStderr();
  const int offered = FloodPastTheTextBudget(log);
  Finish();
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  std::string expected;
  for (int i = 0; i < offered; ++i) {
    expected += "[Mgr]Flood, n = [" + std::to_string(i) + "]\n";
    if (i % kFloodMarkEvery == kFloodMarkEvery - 1) {
      expected += "mark " + std::to_string(i) + "\n";
    }
  }
  EXPECT_EQ(echoed, expected);
}

// Standard error into a file for a scope, read while the logger still runs.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : path_(path) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  std::string Read() const { return ReadFile(path_); }

 private:
  std::string path_;
  int saved_ = -1;
};

constexpr velk::DeferredLogSite kEchoSite{1, "C:\\src\\mgr.cc", 40,
                                          "[Mgr]Echo, thread = [{}], n = [{}]"};

// At threshold 0 several threads flood statements, each more than its lane
// holds: deferred ones, so makers format behind a busy writer and leave their
// echoes to it, or lines written whole (past the text file's budget too),
// whose echoes wait for the writer's batch. With the logger still running
// (no release flushes them), every message reaches the debugger output
// once, each thread's in the order it made them, and nothing but the
// messages.
struct EchoFloodCase {
  const char* name;
  bool whole_lines;
};
void PrintTo(const EchoFloodCase& c, std::ostream* os) { *os << c.name; }

class LoggerEchoFloodTest
    : public LoggerTest,
      public ::testing::WithParamInterface<EchoFloodCase> {};

TEST_P(LoggerEchoFloodTest, ThresholdZeroEchoesOfAFloodAllArriveWhileRunning) {
  constexpr int kThreads = 3;
  constexpr int kPerThread = 3 * static_cast<int>(DeferredLineRing::kSlots);
  logger* log = Start();
  log->SetLevel(0);
  StderrToFile output(dir_.path() + "/stderr.txt");
  std::vector<std::thread> makers;
  const bool whole_lines = GetParam().whole_lines;
  for (int t = 0; t < kThreads; ++t) {
    makers.emplace_back([log, t, whole_lines] {
      for (int i = 0; i < kPerThread; ++i) {
        if (whole_lines) {
          Log(log, 3,
              "[Mgr]Echo, thread = [" + std::to_string(t) + "], n = [" +
                  std::to_string(i) + "]");
          continue;
        }
        log->WriteDeferred(kEchoSite, static_cast<uint64_t>(t),
                           static_cast<uint64_t>(i), 0);
      }
    });
  }
  for (std::thread& maker : makers) maker.join();
  auto count = [](const std::string& text) {
    return Occurrences(text, "[Mgr]Echo");
  };
  std::string echoed;
  for (int i = 0; i < 1000; ++i) {
    echoed = output.Read();
    if (count(echoed) >= size_t{kThreads} * kPerThread) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream lines(echoed);
  std::string line;
  int next[kThreads] = {};
  size_t other = 0;
  while (std::getline(lines, line)) {
    int thread = -1;
    int n = -1;
    if (std::sscanf(line.c_str(), "[Mgr]Echo, thread = [%d], n = [%d]", &thread,
                    &n) != 2 ||
        thread < 0 || thread >= kThreads) {
      ++other;
      continue;
    }
    ASSERT_EQ(n, next[thread]) << "thread " << thread;
    ++next[thread];
  }
  EXPECT_EQ(other, 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << t;
  Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoggerEchoFloodTest,
    ::testing::Values(EchoFloodCase{"Deferred", false},
                      EchoFloodCase{"WholeLines", true}),
    [](const ::testing::TestParamInfo<EchoFloodCase>& info) {
      return std::string(info.param.name);
    });

// The debugger output refuses a text of 0x4FFF UTF-16 units or more: at
// threshold 0 such a message is not echoed, one a unit shorter is, whether
// its characters take one byte each or two (one unit still).
TEST_F(LoggerTest, ThresholdZeroEchoesTextsBelowTheDebuggerBound) {
  struct Case {
    std::string piece;
    size_t count;
    bool echoed;
  };
  const Case cases[] = {{"a", 0x4FFE, true},
                        {"a", 0x4FFF, false},
                        {"\xC3\xA9", 0x4FFE, true},
                        {"\xC3\xA9", 0x4FFF, false}};
  logger* log = Start();
  log->SetLevel(0);
  // A mark after each case tells the cases apart; the echoes may wait for
  // the writer's batch, which the release ends.
  ::testing::internal::CaptureStderr();
  std::string expected;
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.count; ++i) text += c.piece;
    Log(log, 3, text);
    const std::string mark = "case " + std::to_string(c.piece.size()) +
                             " bytes x " + std::to_string(c.count);
    Log(log, 3, mark);
    if (c.echoed) expected += text + "\n";
    expected += mark + "\n";
  }
  Finish();
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(echoed.size(), expected.size());
  EXPECT_TRUE(echoed == expected);
}

// Every line of both files must be one whole line of one thread.
void ExpectWholeLines(const std::string& content, size_t* count) {
  static const std::regex kLine(
      R"(\[\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.\d{6}\]\[\d+\]\[TRACE\]\[game\.cpp\(12\)\]\tthread \d+ line \d+ x+)");
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("thread ") == std::string::npos) continue;
    line.erase(line.find_last_not_of(" \0", std::string::npos, 2) + 1);
    ASSERT_TRUE(std::regex_match(line, kLine)) << line;
    ++*count;
  }
}

TEST_F(LoggerTest, ThreadsNeverInterleaveTheirLines) {
  logger* log = Start();
  log->SetLevel(1);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([log, t] {
      for (int i = 0; i < kLines; ++i) {
        Log(log, 1,
            "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                std::string(40 + (i % 30), 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Files files = Finish();
  size_t text_lines = 0;
  size_t ring_lines = 0;
  ExpectWholeLines(files.text, &text_lines);
  ExpectWholeLines(files.ring, &ring_lines);
  EXPECT_EQ(text_lines, size_t{kThreads * kLines});
  EXPECT_EQ(ring_lines, size_t{kThreads * kLines});
}

TEST_F(LoggerTest, LateThreadsDuringReleaseNeitherCrashNorCorrupt) {
  logger* log = Start();
  log->SetLevel(1);
  std::atomic<bool> go{true};
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; go.load(); ++i) {
        Log(log, 1,
            "thread " + std::to_string(t) + " line " + std::to_string(i) +
                " xxxx");
        written.fetch_add(1);
      }
    });
  }
  while (written.load() < 2000) std::this_thread::yield();
  std::string text_path = log->LogFilePath();
  log->Release();
  int after_release = written.load();
  while (written.load() < after_release + 2000) std::this_thread::yield();
  go = false;
  for (auto& thread : threads) thread.join();
  std::string text = ReadFile(text_path);
  size_t lines = 0;
  ExpectWholeLines(text, &lines);
  EXPECT_GT(lines, 0u);
  // The footer is the last thing in the file: nothing landed after it.
  size_t footer = text.rfind("\nlog shutdown at: ");
  ASSERT_NE(footer, std::string::npos);
  EXPECT_EQ(text.find('\n', footer + 1), std::string::npos);
}

TEST_F(LoggerTest, TextFileStartsWithTheHeader) {
  Start();
  Files files = Finish();
  EXPECT_EQ(files.text.rfind("\xEF\xBB\xBFlog created at: ", 0), 0u);
  EXPECT_NE(files.text.find("\nLOG format: [YYYY-MM-DD_hh:mm:ss.xxxxxxx]"
                            "[tid][LEVEL][FILE(LINE)]FUNCTION\tmessage"),
            std::string::npos);
  EXPECT_EQ(files.ring.size(), MappedLogRing::kSize);
}

// The writer thread opens the text file: the path asked for at once after the
// start is the one it opened, the current folder's where the log folder
// refuses the file, and the file is there with its header by then.
TEST_F(LoggerTest, PathAfterTheStartIsTheFileTheWriterOpened) {
  const std::string blocked = dir_.path() + "/not_a_folder";
  velk::testing::WriteFile(blocked, "a file where the folder should be");
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  logger log;
  ASSERT_TRUE(log.InitInFolder(blocked + "/", "game"));
  const std::string path = log.LogFilePath();
  EXPECT_EQ(path.rfind("./velk.game.", 0), 0u) << path;
  EXPECT_EQ(ReadFile(path).rfind("\xEF\xBB\xBFlog created at: ", 0), 0u);
  log.Release();
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// A game installed in a read-only folder sends its logs elsewhere.
TEST_F(LoggerTest, LogFolderSettingTakesTheFilesAndIsMadeWhenMissing) {
  std::string folder = dir_.path() + "/game logs";
  setenv("VELK_LOG_DIR", folder.c_str(), 1);
  logger log;
  bool started = log.Init("game");
  unsetenv("VELK_LOG_DIR");
  ASSERT_TRUE(started);
  EXPECT_EQ(log.LogFilePath().rfind(folder + "/velk.game.", 0), 0u)
      << log.LogFilePath();
  log.Release();
  EXPECT_FALSE(ReadFile(folder + "/velk.game.log").empty());
}

TEST_F(LoggerTest, FileNamesFollowThePrefix) {
  struct Case {
    const char* prefix;
    const char* ring_name;
    const char* text_pattern;
  } kCases[] = {
      {"game", "velk.game.log", R"(velk\.game\.\d{8}-\d{6}-\d{6}\.log)"},
      {"my game", "velk.my game.log",
       R"(velk\.my game\.\d{8}-\d{6}-\d{6}\.log)"},
      {"", "velk.log", R"(velk\.\d{8}-\d{6}-\d{6}\.log)"},
      {nullptr, "velk.sdk.log", R"(velk\.\d{8}-\d{6}-\d{6}\.log)"},
  };
  for (const Case& c : kCases) {
    ScopedTempDir dir;
    logger log;
    ASSERT_TRUE(log.InitInFolder(dir.path() + "/", c.prefix));
    std::string text_path = log.LogFilePath();
    log.Release();
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + c.ring_name))
        << c.ring_name;
    std::string folder = text_path.substr(0, text_path.rfind('/'));
    EXPECT_EQ(folder, dir.path());
    std::string name = text_path.substr(text_path.rfind('/') + 1);
    EXPECT_TRUE(std::regex_match(name, std::regex(c.text_pattern))) << name;
  }
}

// The start-up clean-up runs right after the files are opened: a ring file
// that an earlier run last wrote six days ago is this run's ring by then,
// and what it holds at exit is what a crash of this run leaves behind.
TEST_F(LoggerTest, StartUpCleanUpSparesTheRingJustMapped) {
  namespace fs = std::filesystem;
  const std::string ring = dir_.path() + "/velk.game.log";
  velk::testing::WriteFile(ring, "earlier run");
  fs::last_write_time(
      ring, fs::file_time_type::clock::now() - std::chrono::hours(6 * 24));
  logger* log = Start("game");
  velk::ClearOldLogFiles(
      log->LogFilePath(), "velk.game.log",
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  Log(log, 1, "after the clean-up");
  Files files = Finish();
  ASSERT_TRUE(fs::exists(ring));
  EXPECT_NE(files.ring.find("after the clean-up"), std::string::npos);
}

// Housekeeping handed to the writer runs on its thread, and at the latest
// while Release drains the queue; a logger with no writer takes none.
TEST_F(LoggerTest, WriterThreadTasksRunOffTheCallerBeforeRelease) {
  logger idle;
  EXPECT_FALSE(idle.RunOnWriterThread([] {}));

  logger* log = Start("game");
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> on_caller{false};
  auto task = [&] {
    if (std::this_thread::get_id() == caller) on_caller = true;
    ++ran;
  };
  ASSERT_TRUE(log->RunOnWriterThread([&] {
    task();
    Log(log_.get(), 1, "from the writer's task");
  }));
  EXPECT_TRUE(RingShows("from the writer's task"));
  // Handed over just before the release: still run by the time it returns.
  ASSERT_TRUE(log->RunOnWriterThread(task));
  ASSERT_TRUE(log->RunOnWriterThread(task));
  Finish();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_FALSE(on_caller.load());
  EXPECT_FALSE(log->RunOnWriterThread(task));
  EXPECT_EQ(ran.load(), 3);
}

// The time a line's text shows, "2026-12-29_02-40-00.123456" (the lead of
// "[" date "][" tid ...), or empty when the line is missing or not alone.
std::string TimeOfOnlyLine(const std::string& ring, const std::string& text) {
  const size_t at = ring.find(text);
  if (at == std::string::npos || ring.find(text, at + 1) != std::string::npos) {
    return {};
  }
  const size_t start = ring.rfind("\n[", at);
  if (start == std::string::npos) return {};
  const size_t end = ring.find(']', start);
  return ring.substr(start + 2, end - start - 2);
}

// `time` moved by `micros` microseconds, in a line's text form: of the same
// width, so that such texts order as the times do.
std::string TimeText(LogTimePoint time, int micros) {
  int64_t ns = time.seconds * 1000000000 + time.nanoseconds + micros * 1000;
  return FormatLogTime({ns / 1000000000, static_cast<int32_t>(ns % 1000000000)},
                       kDefaultTimeSpec);
}

struct EventLineWindow {
  std::string text;
  LogTimePoint from;
  LogTimePoint to;
};

// Each window's line is in `ring` once, shows a time within the window (the
// texts truncate to the microsecond), and comes after the window before's.
void ExpectLinesWithinTheirWindowsInOrder(
    const std::string& ring, const std::vector<EventLineWindow>& windows) {
  size_t last_at = 0;
  for (const EventLineWindow& window : windows) {
    SCOPED_TRACE(window.text);
    const std::string time = TimeOfOnlyLine(ring, window.text);
    ASSERT_FALSE(time.empty()) << "missing or repeated";
    EXPECT_GE(time, TimeText(window.from, -1));
    EXPECT_LE(time, TimeText(window.to, 1));
    const size_t at = ring.find(window.text);
    EXPECT_GT(at, last_at) << "out of the order logged";
    last_at = at;
  }
}

// The ring file of the process logger of ExpectLogLinesOfFreshProcess.
std::string FreshProcessRingPath() {
  return std::filesystem::path(logger::Instance()->LogFilePath())
             .parent_path()
             .string() +
         "/velk.lines.log";
}

std::string PeekedLine(int32_t id) {
  return "[CallbackMgr]PeekEvents, event_id = [" + std::to_string(id) +
         "], event_handlers = [1], param_list = [1]";
}

class TimedHandler : public velk::IVelkEvent {
 public:
  explicit TimedHandler(std::chrono::microseconds busy) : busy_(busy) {}
  void OnVelkEvent(int32_t, velk::EventBase*) override {
    start = LogClockNow();
    const auto until = std::chrono::steady_clock::now() + busy_;
    while (std::chrono::steady_clock::now() < until) {
    }
    end = LogClockNow();
    ++count;
  }
  LogTimePoint start;
  LogTimePoint end;
  int count = 0;

 private:
  std::chrono::microseconds busy_;
};

struct LineEvent : velk::VelkEvent<velk::kVelkEventStatsPlayerStatsReceived> {};

// A manager with two ids of their own handlers: 2001's runs 300 us, 2002's
// returns at once.
struct SlowThenQuickIds {
  SlowThenQuickIds() {
    mgr.AddCallback(2001, &slow);
    mgr.AddCallback(2002, &quick);
  }
  velk::CallbackMgr mgr;
  TimedHandler slow{std::chrono::microseconds(300)};
  TimedHandler quick{std::chrono::microseconds(0)};
};

// Each line of the event path shows the time it was logged, to the
// microsecond, whenever the thread logged before: after a quiet spell, on a
// service thread, and after a handler that ran a while in the same pass (a
// time kept from before the handler would date the next id's line too
// early). The ring keeps the lines in the order logged, each once.
TEST(LoggerEventPathTest, EveryEventLineShowsTheMicrosecondItWasLogged) {
  for (const int threshold : {1, 4}) {
    SCOPED_TRACE(threshold);
    std::vector<EventLineWindow> windows;
    std::string ring_path;
    auto steps = [&windows, &ring_path] {
      ring_path = FreshProcessRingPath();
      SlowThenQuickIds ids;
      velk::CallbackMgr& mgr = ids.mgr;
      TimedHandler& slow = ids.slow;
      TimedHandler& quick = ids.quick;
      TimedHandler service_handler(std::chrono::microseconds(0));
      mgr.AddCallback(2003, &service_handler);
      auto fire = [&mgr](int32_t id) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const LogTimePoint from = LogClockNow();
        mgr.FireEvent(id, new LineEvent);
        return EventLineWindow{
            "[CallbackMgr]FireEvent, event_id = [" + std::to_string(id) + "]",
            from, LogClockNow()};
      };
      windows.push_back(fire(2001));
      windows.push_back(fire(2002));
      std::thread service([&] { windows.push_back(fire(2003)); });
      service.join();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const LogTimePoint pass_from = LogClockNow();
      mgr.PeekEvents();
      const LogTimePoint pass_to = LogClockNow();
      windows.push_back({PeekedLine(2001), pass_from, slow.start});
      windows.push_back({PeekedLine(2002), slow.end, quick.start});
      windows.push_back({PeekedLine(2003), quick.end, pass_to});
      EXPECT_EQ(slow.count, 1);
      EXPECT_EQ(quick.count, 1);
      EXPECT_EQ(service_handler.count, 1);
    };
    auto check = [&windows, &ring_path](const std::string&) {
      ExpectLinesWithinTheirWindowsInOrder(ReadFile(ring_path), windows);
    };
    velk::testing::ExpectLogLinesOfFreshProcess(threshold, steps, check);
  }
}

// A pass handed a stamp (the frame's reading of the counter) dates its first
// line by it, and only that one: the line after the slow handler shows its
// own, later time. The stamp is read here 3 ms before the pass so that its
// use shows; a game's loop hands one read just before. Trace lines reach the
// ring alone, as they do by default.
TEST(LoggerEventPathTest, APassDatesOnlyItsFirstLineByTheStampItIsHanded) {
  std::vector<EventLineWindow> windows;
  std::string ring_path;
  auto steps = [&windows, &ring_path] {
    ring_path = FreshProcessRingPath();
    SlowThenQuickIds ids;
    ids.mgr.FireEvent(2001, new LineEvent);
    ids.mgr.FireEvent(2002, new LineEvent);
    const LogTimePoint stamp_from = LogClockNow();
    const uint64_t stamp = LogStampNow();
    const LogTimePoint stamp_to = LogClockNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ids.mgr.PeekEvents(stamp);
    const LogTimePoint pass_to = LogClockNow();
    windows.push_back({PeekedLine(2001), stamp_from, stamp_to});
    windows.push_back({PeekedLine(2002), ids.slow.end, pass_to});
    EXPECT_EQ(ids.slow.count, 1);
    EXPECT_EQ(ids.quick.count, 1);
  };
  auto check = [&windows, &ring_path](const std::string&) {
    ExpectLinesWithinTheirWindowsInOrder(ReadFile(ring_path), windows);
  };
  velk::testing::ExpectLogLinesOfFreshProcess(4, steps, check);
}

}  // namespace
}  // namespace g3log
