#include "sdk/common/log_site_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/log_test_support.h"
#include "sdk/common/velk_log.h"

namespace velk {
namespace {

constexpr uint32_t kBudget = LogSiteBudget::kLinesPerWindow;
constexpr uint64_t kWindow = LogSiteBudget::kWindowMs;

// Offers `count` lines at `now_ms` and answers how many were admitted; the
// last admitted line's left-out count goes to `*left_out`.
uint32_t Offer(LogSiteBudget& budget, uint64_t now_ms, uint32_t count,
               uint64_t* left_out) {
  uint32_t admitted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t n = 0;
    if (budget.Admit(now_ms, &n)) {
      ++admitted;
      *left_out = n;
    }
  }
  return admitted;
}

TEST(LogSiteBudgetTest, FloodIsCutAndCountedUntilTheWindowTurns) {
  struct Step {
    uint64_t now_ms;
    uint32_t offered;
    uint32_t admitted;
    uint64_t left_out;  // as reported with the last admitted line
  } kSteps[] = {
      {5, kBudget, kBudget, 0},     // the whole budget, nothing lost
      {6, 1000, 0, 0},              // over it: all counted
      {5 + kWindow - 1, 10, 0, 0},  // still the same window
      {5 + kWindow, 1, 1, 1010},    // a new window reports the 1010
      {5 + kWindow, kBudget - 1, kBudget - 1, 0},
      {5 + 3 * kWindow, 3, 3, 0},  // a quiet site starts afresh
  };
  LogSiteBudget budget;
  for (const Step& s : kSteps) {
    uint64_t left_out = 0;
    EXPECT_EQ(Offer(budget, s.now_ms, s.offered, &left_out), s.admitted)
        << "at " << s.now_ms;
    EXPECT_EQ(left_out, s.left_out) << "at " << s.now_ms;
  }
}

TEST(LogSiteBudgetTest, StartOfTheClockIsAWindowLikeAnyOther) {
  LogSiteBudget budget;
  uint64_t left_out = 0;
  EXPECT_EQ(Offer(budget, 0, kBudget + 5, &left_out), kBudget);
  EXPECT_EQ(Offer(budget, kWindow + 1, 1, &left_out), 1u);
  EXPECT_EQ(left_out, 5u);
}

// Past its budget a statement decides on the time another statement saw
// last; when that time is stale (nothing else logged since its window
// ended), the statement's own clock reads still end the window within a
// bounded number of lines, and those lines are counted, not lost.
TEST(LogSiteBudgetTest, StaleSharedTimeHoldsAnEndedWindowOnlyBriefly) {
  const uint64_t now = platform::GetCoarseTickCount64();
  ASSERT_GT(now, 3 * kWindow) << "the clock counts from boot";
  const uint64_t window_start = now - 2 * kWindow;
  LogSiteBudget budget;
  uint64_t left_out = 0;
  ASSERT_EQ(Offer(budget, window_start, kBudget + 3, &left_out), kBudget);
  log_site_budget_internal::g_seen_ms.store(window_start);
  uint32_t dropped = 0;
  for (;;) {
    uint64_t n = 0;
    if (budget.Admit(&n)) {
      EXPECT_EQ(n, 3u + dropped);
      break;
    }
    ++dropped;
    ASSERT_LT(dropped, LogSiteBudget::kDropsPerClockRead)
        << "the ended window held on";
  }
  // The clock read that ended it is what the next statement decides on.
  EXPECT_GE(log_site_budget_internal::g_seen_ms.load(), now);
}

// Threads flooding one statement share its budget: past it their lines are
// counted without an atomic add, but the lines written stay within it.
TEST(LogSiteBudgetTest, ThreadsFloodingOneStatementShareItsBudget) {
  constexpr int kThreads = 4;
  constexpr uint32_t kOffered = 20000;
  LogSiteBudget budget;
  // The window is opened first: threads that open one together may share
  // out a line or two more, which is not what this test is about.
  uint64_t first_left_out = 0;
  ASSERT_EQ(Offer(budget, 5, 1, &first_left_out), 1u);
  std::atomic<uint32_t> admitted{1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      uint64_t left_out = 0;
      admitted += Offer(budget, 5, kOffered, &left_out);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), kBudget);
  uint64_t left_out = 0;
  ASSERT_EQ(Offer(budget, 5 + kWindow, 1, &left_out), 1u);
  EXPECT_GT(left_out, 0u);
  EXPECT_LE(left_out, uint64_t{kThreads} * kOffered - (kBudget - 1));
}

// A peer that sends bad data without end gets a bounded log: one statement
// repeated 20,000 times writes its budget and one count line, while another
// statement in between is still written.
TEST(LogSiteBudgetTest, RepeatedStatementCannotFillTheLogFile) {
  testing::ScopedTempDir dir;
  g3log::logger* log = g3log::logger::Instance();
  // The process logger is released for good, so only the first test of a
  // process to take it finds it (ctest runs each test alone).
  if (!log->GetLevel(nullptr)) {
    GTEST_SKIP() << "the process logger was released earlier in this process";
  }
  ASSERT_TRUE(log->InitInFolder(dir.path(), "flood"));
  log->SetLevel(1);
  auto flood = [](int n) {
    for (int i = 0; i < n; ++i) VELK_LOG_ERROR("[Peer]Read, bad frame {}", i);
  };
  flood(10000);
  VELK_LOG_ERROR("[Peer]Read, a different statement");
  flood(10000);
  std::string path = log->LogFilePath();
  log->Release();
  std::string text = testing::ReadFile(path);
  size_t lines = 0;
  for (size_t at = text.find("bad frame"); at != std::string::npos;
       at = text.find("bad frame", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, kBudget);
  EXPECT_NE(text.find("a different statement"), std::string::npos);
  EXPECT_LT(text.size(), 64u * 1024);
}

// The integers' deferred statement of a per-package path keeps the budget
// of every statement: a steady flood of it neither fills the ring nor keeps
// the writer waking.
std::vector<std::string> g_hook_lines;

void CaptureHookLine(int, const char*, int, const char* text) {
  g_hook_lines.emplace_back(text);
}

TEST(LogSiteBudgetTest, DeferredIntegerStatementKeepsItsBudget) {
  g_hook_lines.clear();
  SetLogHook(&CaptureHookLine);
  for (uint64_t i = 0; i < 3 * kBudget; ++i) {
    VELK_LOGI_TRACE("[Path]Send, seq={}, size={}", i, 128);
  }
  VELK_LOGI_TRACE("[Path]Other, seq={}", 7);
  SetLogHook(nullptr);
  ASSERT_EQ(g_hook_lines.size(), kBudget + 1u);
  EXPECT_EQ(g_hook_lines[0], "[Path]Send, seq=0, size=128");
  EXPECT_EQ(g_hook_lines[kBudget - 1],
            "[Path]Send, seq=" + std::to_string(kBudget - 1) + ", size=128");
  EXPECT_EQ(g_hook_lines.back(), "[Path]Other, seq=7");
}

}  // namespace
}  // namespace velk
