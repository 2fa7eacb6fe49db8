/*
 * Holds lines from the deferred line writer against text made by other means: two tests compare
 * whole lines with AppendLogLine's, and two look for text spelled out in the test. A test pairs a
 * site with a DeferredStatement, then passes it to Write for a fixed block, to Append for a
 * growing string, or to both. One DeferredLineText serves a whole test, so its saved site texts,
 * date and thread id carry over from line to line, and the order of the lines matters.
 */
#include "sdk/common/deferred_line_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "sdk/common/log_level.h"
#include "sdk/common/log_record.h"

namespace g3log {
namespace {

// A deferred line must read exactly as the line written at once would:
// people and tools read both files. Each case's line is held against the
// plain line maker's, with the message the pattern should give.
TEST(DeferredLineTextTest, LinesMatchTheLinesWrittenAtOnce) {
  setenv("TZ", "UTC", 1);
  tzset();
  static constexpr velk::DeferredLogSite kSites[] = {
      {1, "C:\\src\\callback_mgr.cc", 135, "[Mgr]Fire, id = [{}]"},
      {1, "/sdk/common/callback_mgr.cc", 318,
       "[Mgr]Peek, id = [{}], tag = [{}]"},
      {5, "a(b.cc", -3, "[A]no fields"},
      {9, "plain.cc", 0, "{}"},
      {0, "x.cc", 7, "[A]{}{} and {}, then {} stays"},
      {6, "", 2147483647, "[A]brace { and }{}"},
  };
  // `file` is the name left once the site's path is cut: "a(b.cc" shows as "b.cc", and a backslash
  // cuts as a slash does. `values` may hold more than the pattern takes: the "[A]no fields" case
  // carries 5, 6 and 7 and prints none.
  struct Case {
    const velk::DeferredLogSite* site;
    LogTimePoint time;
    uint32_t thread_id;
    uint64_t values[3];
    const char* file;
    // Nanoseconds are cut to microseconds, not rounded: 999999999 prints 999999, while 500000 and
    // 500001 both print 000500.
    const char* message;
  } kCases[] = {
      {&kSites[0],
       {1614834367, 123456789},
       4242,
       {2001, 0, 0},
       "callback_mgr.cc",
       "[Mgr]Fire, id = [2001]"},
      {&kSites[1],
       {1614834367, 999999999},
       4242,
       {4294967295u, 3, 0},
       "callback_mgr.cc",
       "[Mgr]Peek, id = [4294967295], tag = [3]"},
      // A new second, a new thread, and back to the first thread.
      {&kSites[0],
       {1614834368, 0},
       7,
       {0, 0, 0},
       "callback_mgr.cc",
       "[Mgr]Fire, id = [0]"},
      {&kSites[2], {1614834368, 1000}, 4242, {5, 6, 7}, "b.cc", "[A]no fields"},
      {&kSites[3],
       {1614834368, 2000},
       0,
       {UINT64_MAX, 0, 0},
       "plain.cc",
       "18446744073709551615"},
      {&kSites[4],
       {1614834369, 500000},
       UINT32_MAX,
       {1, 0, 2},
       "x.cc",
       "[A]10 and 2, then {} stays"},
      {&kSites[5], {1614834369, 500001}, 1, {0, 9, 9}, "", "[A]brace { and }0"},
  };
  // Shared by all cases: a new one per case would make the date and thread id afresh and never
  // show a stale one.
  DeferredLineText texts;
  std::string appended;
  std::string expected_all;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    LogRecord record;
    record.time = c.time;
    record.thread_id = c.thread_id;
    record.file = c.file;
    record.line = c.site->line;
    record.level = &LevelOf(c.site->level);
    std::string expected;
    AppendLogLine(record, c.message, &expected);
    const DeferredStatement deferred{
        c.site, 0, c.thread_id, {c.values[0], c.values[1], c.values[2]}, false,
        false,  0};
    char block[512];
    char* end = texts.Write(deferred, c.time, block, sizeof(block));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string(block, end), expected);
    texts.Append(deferred, c.time, &appended);
    expected_all += expected;
  }
  // Append sizes the string to its upper bound, then trims it to the line's end; spare bytes left
  // between two lines would show here.
  EXPECT_EQ(appended, expected_all);
}

// A printf site's line reads as the line of its format made at once: each
// conversion applied, "%%" a '%', eight values and a text among them.
TEST(DeferredLineTextTest, PrintfLinesMatchTheLinesWrittenAtOnce) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Takes both ways of writing a value: "%x" and "%5u" go through snprintf, the others are written
  // directly. "%p" brings its own "0x", so the text reads "conn=0x0x...".
  static constexpr velk::DeferredLogSite kSite{
      1, "/p2p/relay_run_mode.cc", 674,
      "[Mode]Received, from %s, mode=%d, sender=%llu, len=%u, 100%%, "
      "conn=0x%p, seq=%x, type=%5u, id=%lld",
      velk::DeferredForm::kPrintf};
  int local = 0;
  const void* const conn = &local;
  const char* const from = "P2SP";
  // Values as a statement carries them: -3 is widened with its sign, and "%d" reads back the low
  // 32 bits. INT64_MIN has no positive counterpart, so its digits come from unsigned negation.
  const uint64_t values[velk::kMaxDeferredValues] = {
      reinterpret_cast<uintptr_t>(from),
      static_cast<uint64_t>(-3),
      UINT64_MAX,
      128,
      reinterpret_cast<uintptr_t>(conn),
      0xBEEF,
      4,
      static_cast<uint64_t>(INT64_MIN)};
  char message[512];
  std::snprintf(message, sizeof(message), kSite.pattern, from, -3,
                static_cast<unsigned long long>(UINT64_MAX), 128u, conn,
                0xBEEFu, 4u, static_cast<long long>(INT64_MIN));
  const LogTimePoint time{1614834367, 123456789};
  LogRecord record;
  record.time = time;
  record.thread_id = 77;
  record.file = "relay_run_mode.cc";
  record.line = kSite.line;
  record.level = &LevelOf(kSite.level);
  std::string expected;
  AppendLogLine(record, message, &expected);
  DeferredStatement deferred{&kSite, 0, 77, {}, false, false, 0};
  std::copy(std::begin(values), std::end(values), deferred.values);
  deferred.continuations = ContinuationsFor(8);
  DeferredLineText texts;
  char block[512];
  char* message_at = nullptr;
  char* end = texts.Write(deferred, time, block, sizeof(block), &message_at);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::string(block, end), expected);
  EXPECT_EQ(std::string(message_at, end), message);
  std::string appended;
  texts.Append(deferred, time, &appended);
  EXPECT_EQ(appended, expected);
}

// A block too small for a line is left as it was, so the caller can write
// what it holds and try again in an empty one.
TEST(DeferredLineTextTest, LineThatMightNotFitIsRefused) {
  // The bound is 52 for the lead, 20 for the level and file part, 18 for the pattern's pieces, 20
  // for the value and 16 spare: 126 bytes against a block of 64. The line itself takes 71.
  static constexpr velk::DeferredLogSite kSite{1, "mgr.cc", 9,
                                               "[Mgr]Late, id = [{}]"};
  DeferredLineText texts;
  const DeferredStatement deferred{&kSite, 0, 3, {18, 0, 0}, false, false, 0};
  char block[64];
  std::fill(std::begin(block), std::end(block), 'x');
  EXPECT_EQ(texts.Write(deferred, {1614834367, 0}, block, sizeof(block)),
            nullptr);
  EXPECT_EQ(std::string(block, sizeof(block)), std::string(64, 'x'));
  std::string line;
  texts.Append(deferred, {1614834367, 0}, &line);
  // The search starts after the date, which depends on a time zone this test does not set.
  EXPECT_NE(line.find("][3][TRACE][mgr.cc(9)]\t[Mgr]Late, id = [18]"),
            std::string::npos)
      << line;
}

// Many sites, more than the first table holds: each keeps its own text.
TEST(DeferredLineTextTest, EverySiteKeepsItsOwnText) {
  static velk::DeferredLogSite sites[300];
  static std::string patterns[300];
  for (int i = 0; i < 300; ++i) {
    patterns[i] = "[S" + std::to_string(i) + "]n = [{}]";
    sites[i] = {1, "s.cc", i, patterns[i].c_str()};
  }
  DeferredLineText texts;
  // The table starts at 64 entries and doubles at the 33rd, 65th, 129th and 257th site, ending at
  // 1024. The second round finds the sites after all those moves, and its new value shows that
  // only the site's text is kept.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      std::string line;
      texts.Append({&sites[i],
                    0,
                    1,
                    {static_cast<uint64_t>(round), 0, 0},
                    false,
                    false,
                    0},
                   {1614834367, 0}, &line);
      const std::string tail = "[s.cc(" + std::to_string(i) + ")]\t[S" +
                               std::to_string(i) + "]n = [" +
                               std::to_string(round) + "]";
      ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    }
  }
}

}  // namespace
}  // namespace g3log
