/*
 * Checks that RunInChild folds both ways a child can end, returning a value or dying from a
 * signal, into one exit code, and that its time limit holds.
 */
#include "platform/child_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace velk::platform {
namespace {

TEST(RunInChildTest, AnswersHowTheChildEnded) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int expected;
  } kCases[] = {
      {"returns", [] { return 7; }, 7},
      {"signal", [] { return raise(SIGTERM) == 0 ? 0 : 99; }, 128 + SIGTERM},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunInChild(c.body), c.expected);
  }
}

TEST(RunInChildTest, ChildThatNeverEndsIsKilledAtTheLimit) {
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  int code = RunInChild(
      [] {
        // pause() comes back after a handled signal, so the loop keeps the child from reaching the
        // return.
        for (;;) pause();
        return 0;
      },
      200);
  auto waited = std::chrono::steady_clock::now() - start;
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 128 + SIGKILL);
  // `start` is taken before the fork, so the wait measured here includes the whole limit.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_NE(said.find("still running after 200 ms; killed"), std::string::npos)
      << said;
}

}  // namespace
}  // namespace velk::platform
