#include "platform/sanitizer_reports/sanitizer_report_collector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/scoped_env_test_support.h"

namespace velk::platform {
namespace {

std::string BinDir() {
  const char* bin = getenv("VELK_TEST_BIN_DIR");
  return bin != nullptr ? bin : "";
}

int RunToEnd(const std::string& path, const std::vector<std::string>& args) {
  ChildProcess child;
  std::string error;
  EXPECT_TRUE(child.Start(path, args, &error)) << error;
  int exit_code = -1;
  EXPECT_TRUE(child.Wait(120000, &exit_code));
  return exit_code;
}

// The children's options reach a faulty child, whose report lands in the
// folder the collector reads instead of in the child's standard error.
TEST(SanitizerReportCollectorTest, FaultyChildsReportIsCollected) {
  ASSERT_FALSE(ChildSanitizerReportDir().empty());
  ASSERT_FALSE(BinDir().empty());
  RunToEnd(BinDir() + "/velk_sanitizer_fault_child", {});
  std::vector<std::string> reports = TakeChildSanitizerReports();
  ASSERT_EQ(reports.size(), 1u);
#if defined(__SANITIZE_THREAD__)
  EXPECT_NE(reports[0].find("data race"), std::string::npos) << reports[0];
#else
  EXPECT_NE(reports[0].find("misaligned address"), std::string::npos)
      << reports[0];
#endif
  // Taken: nothing is left for the collector to fail this test with.
  EXPECT_TRUE(TakeChildSanitizerReports().empty());
}

// A child that ends after the program's last test (in a suite's tear-down,
// in a test environment's) still fails the program, though every test
// passed.
TEST(SanitizerReportCollectorTest, ReportAfterTheLastTestFailsTheProgram) {
  struct Case {
    const char* mode;
    int exit_code;
  } const kCases[] = {{"none", 0}, {"suite", 1}, {"environment", 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(RunToEnd(BinDir() + "/velk_sanitizer_late_fault_program",
                       {c.mode, "--gtest_brief=1"}),
              c.exit_code);
  }
  // The program kept its children's reports to itself.
  EXPECT_TRUE(TakeChildSanitizerReports().empty());
}

// A test program this one starts leaves no report folder behind in the
// temporary folder: not when it ends through _exit, as a death test's child
// does (its folder lies inside this program's, which goes at this one's
// end), nor when it only lists its tests, as CTest's discovery runs it
// without a collecting parent.
TEST(SanitizerReportCollectorTest, AChildTestProgramLeavesNoFolderBehind) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool under_this_program;
  } const kCases[] = {
      {"ends through _exit", {"exit", "--gtest_brief=1"}, true},
      {"lists its tests", {"--gtest_list_tests"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    char pattern[] = "/tmp/velk-collector-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string temp = pattern;
    ScopedEnv tmpdir("TMPDIR", temp);
    // Empty: no collecting parent, as under CTest's discovery.
    ScopedEnv parent("VELK_SANITIZER_REPORT_DIR",
                     c.under_this_program ? ChildSanitizerReportDir() : "");
    EXPECT_EQ(RunToEnd(BinDir() + "/velk_sanitizer_late_fault_program", c.args),
              0);
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(temp, error)) << temp;
    std::filesystem::remove_all(temp, error);
  }
  EXPECT_TRUE(TakeChildSanitizerReports().empty());
}

// A script test runs under the wrapper: a report from a process it starts
// fails it, and without one the command's own exit code stands.
TEST(SanitizerReportCollectorTest, WrapperFailsACommandWhoseChildReported) {
  const std::string fault_child = BinDir() + "/velk_sanitizer_fault_child";
  struct Case {
    std::vector<std::string> command;
    int exit_code;
  } const kCases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "\"$0\"; exit 0", fault_child}, 1},
      {{"/bin/sh", "-c", "\"$0\"; exit 4", fault_child}, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command[2]);
    std::vector<std::string> args = {VELK_COLLECT_CHILD_REPORTS};
    args.insert(args.end(), c.command.begin(), c.command.end());
    EXPECT_EQ(RunToEnd("/bin/bash", args), c.exit_code);
  }
  EXPECT_TRUE(TakeChildSanitizerReports().empty());
}

}  // namespace
}  // namespace velk::platform
