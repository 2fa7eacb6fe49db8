/*
 * Checks the two formatting writers by capturing the debug output: silence before CrashLogInit,
 * the threshold, the prefix, the cut at the line length and freedom from allocation. The last
 * rests on global operator new replacements that count while a flag is set. The log state outlives
 * a test, so order matters: the silent case runs first, and later tests call CrashLogInit again to
 * set their own threshold.
 */
#include "sdk/common/crash/crash_log.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/thread_id.h"
#include "sdk/common/crash/crash_test_support.h"

namespace {

// Counts operator new calls while a write runs: a crash handler's log line
// must not allocate.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

}  // namespace

// The replacements pair malloc with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  if (g_counting.load()) g_allocations.fetch_add(1);
  // malloc(0) may return null, which would be taken for exhaustion below, so an empty request asks
  // for one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace velk::crash {
namespace {

std::string Prefix(int level) {
  return "[VelkCrashSender][" + std::to_string(platform::CurrentThreadId()) +
         "][" + std::to_string(level) + "]";
}

// Must stay the first test of this program: the log state is per process.
TEST(CrashLogTest, NothingIsWrittenBeforeInit) {
  // The threshold starts at 0, so levels 4 and 100 would pass it; only the missing CrashLogInit
  // holds them back.
  EXPECT_FALSE(CrashLogIsOn(4));
  EXPECT_EQ(CaptureDebugOutput([] {
              CrashLogWrite(4, "early %d", 1);
              CrashLogWriteW(100, u"early %s", u"wide");
            }),
            "");
}

TEST(CrashLogTest, ThresholdDropsLowerLevelsAndPrefixesTheLine) {
  CrashLogInit(4);
  EXPECT_FALSE(CrashLogIsOn(0));
  EXPECT_TRUE(CrashLogIsOn(4));
  EXPECT_EQ(CaptureDebugOutput([] { CrashLogWrite(0, "dropped"); }), "");
  EXPECT_EQ(
      CaptureDebugOutput([] { CrashLogWrite(4, "kept %s=%d", "flags", 7); }),
      Prefix(4) + "kept flags=7\n");
  EXPECT_EQ(CaptureDebugOutput([] {
              // The single UTF-16 unit 00e4 must arrive as the two UTF-8 bytes c3 a4.
              CrashLogWriteW(4, u"path [%s] %d", u"C:/sp\u00e4ter", 12);
            }),
            Prefix(4) + "path [C:/sp\xc3\xa4ter] 12\n");
}

TEST(CrashLogTest, LongMessageIsCutAt5119Characters) {
  CrashLogInit(0);
  std::string long_text(6000, 'a');
  std::u16string long_wide(6000, u'b');
  std::string narrow =
      CaptureDebugOutput([&] { CrashLogWrite(0, "%s", long_text.c_str()); });
  std::string wide =
      CaptureDebugOutput([&] { CrashLogWriteW(0, u"%s", long_wide.c_str()); });
  // The line is cut at 5119 characters; the debug output then ends it.
  ASSERT_EQ(narrow.size(), 5120u);
  EXPECT_EQ(narrow.substr(0, Prefix(0).size()), Prefix(0));
  // Index 5118 is the last kept character, 5119 the line break.
  EXPECT_EQ(narrow.substr(5118), "a\n");
  ASSERT_EQ(wide.size(), 5120u);
  EXPECT_EQ(wide.substr(5118), "b\n");
}

TEST(CrashLogTest, WriteAllocatesNothing) {
  CrashLogInit(0);
  std::string out = CaptureDebugOutput([] {
    // Counting starts and stops inside the callback, so allocations the capture makes around it
    // stay out.
    g_allocations.store(0);
    g_counting.store(true);
    CrashLogWrite(4, "crash at %p code %08X %s", static_cast<void*>(nullptr),
                  0xC0000005u, "text");
    CrashLogWriteW(4, u"file %s line %u %lld", u"a.cc", 12u, -5LL);
    g_counting.store(false);
  });
  EXPECT_EQ(g_allocations.load(), 0);
  // Zero allocations would also hold if nothing were written, so the text must be there too.
  EXPECT_NE(out.find("line 12 -5"), std::string::npos) << out;
}

}  // namespace
}  // namespace velk::crash
