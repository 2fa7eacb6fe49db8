// Test support for a test that reads back the process logger's lines word
// for word: it runs in a process of its own, as the process logger and the
// statements' line budgets are the process's.
#ifndef VELK_SDK_COMMON_LOG_LINES_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_LOG_LINES_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "sdk/common/log_test_support.h"
#include "sdk/common/logger.h"

namespace velk::testing {

// Runs `steps` in a child that runs this test program afresh up to the
// calling test (the thread-safe death-test style), with the process logger
// started at `level` in a folder of its own. After the steps the logger is
// released and `check` gets its text file; the child ends with 0 when
// neither a step nor `check` failed an expectation (each printed by the
// child), which the calling test expects.
//
// Another test of the same process would see other lines: a released
// process logger never starts again, and a statement that earlier tests ran
// 200 times within 10 s writes no line of this test.
inline void ExpectLogLinesOfFreshProcess(
    int level, const std::function<void()>& steps,
    const std::function<void(const std::string& text)>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = false;
        {
          const ScopedTempDir dir;
          g3log::logger* log = g3log::logger::Instance();
          if (log->InitInFolder(dir.path(), "lines") && log->SetLevel(level)) {
            steps();
            const std::string path = log->LogFilePath();
            log->Release();
            check(ReadFile(path));
            ok = !::testing::Test::HasFailure();
          } else {
            std::fprintf(stderr, "the process logger did not start\n");
          }
        }
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace velk::testing

#endif  // VELK_SDK_COMMON_LOG_LINES_TEST_SUPPORT_H_
