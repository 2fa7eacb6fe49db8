#include "platform/sanitizer_reports/sanitizer_report_collector.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// The runtime of each sanitizer reads its own variable; log_path makes it
// write "<path>.<pid>" instead of standard error.
constexpr const char* kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS",
                                            "TSAN_OPTIONS"};

// Names the folder of the nearest collecting process above, for the ones it
// starts.
constexpr char kParentDirVariable[] = "VELK_SANITIZER_REPORT_DIR";

// A test program started by another one (a death test's child, a program
// run again with a filter) often ends through _exit, before its own removal:
// its folder is made inside its starter's, which removes it with its own.
std::string MakeReportDir() {
  std::error_code error;
  const char* parent = getenv(kParentDirVariable);
  std::string pattern;
  if (parent != nullptr && fs::is_directory(parent, error)) {
    pattern = (fs::path(parent) / "child-XXXXXX").string();
  } else {
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    pattern = (base / "velk-sanitizer-XXXXXX").string();
  }
  if (mkdtemp(pattern.data()) == nullptr) return {};
  setenv(kParentDirVariable, pattern.c_str(), 1);
  return pattern;
}

// The folder goes at the process's exit: also a run that lists the tests
// (CTest's discovery before each test) or ends through exit() before the
// test program's end. Only its maker removes it, not a forked child that
// ends through exit() while its parent still collects.
pid_t g_dir_owner = 0;
void RemoveOwnReportDir() {
  if (getpid() != g_dir_owner) return;
  std::error_code error;
  fs::remove_all(ChildSanitizerReportDir(), error);
}

// Set before any test runs, so every child of this process inherits it; the
// process's own reports still go to standard error, read by ctest.
std::string SetUpChildOptions() {
  std::string dir = MakeReportDir();
  if (dir.empty()) return dir;
  g_dir_owner = getpid();
  std::atexit(RemoveOwnReportDir);
  const std::string log_path = dir + "/report";
  for (const char* variable : kOptionVariables) {
    const char* old = getenv(variable);
    std::string value = old != nullptr ? old : "";
    if (!value.empty()) value += ":";
    setenv(variable, (value + "log_path=" + log_path).c_str(), 1);
  }
  return dir;
}

// Fails whatever gtest runs at the moment (a test, a suite's tear-down, the
// whole program) with each report found.
void FailOnReports(const std::string& starter) {
  for (const std::string& report : TakeChildSanitizerReports()) {
    ADD_FAILURE() << "a process started by " << starter << " reported:\n"
                  << report;
  }
}

class Collector : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override {
    FailOnReports(std::string(test.test_suite_name()) + "." + test.name());
  }
  // A child a suite's set-up started ends in its tear-down, after the
  // suite's last test has been checked.
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
    FailOnReports(std::string("the suite ") + suite.name());
  }
  // The last moment a failure still sets the program's exit code: children
  // of test environments, and those a test left to end on their own.
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest&) override {
    FailOnReports("the test program");
  }
};

const bool g_installed = [] {
  ChildSanitizerReportDir();
  ::testing::UnitTest::GetInstance()->listeners().Append(new Collector);
  return true;
}();

}  // namespace

const std::string& ChildSanitizerReportDir() {
  // Never destroyed: the removal at exit runs after the statics have gone.
  static const std::string* const dir = new std::string(SetUpChildOptions());
  return *dir;
}

std::vector<std::string> TakeChildSanitizerReports() {
  std::vector<std::string> reports;
  const std::string& dir = ChildSanitizerReportDir();
  if (dir.empty()) return reports;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    // The folders of the test programs this one started hold theirs.
    if (!entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    reports.push_back(entry.path().filename().string() + ":\n" + text.str());
    fs::remove(entry.path(), error);
  }
  return reports;
}

}  // namespace velk::platform
