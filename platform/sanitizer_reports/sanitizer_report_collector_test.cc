#include "platform/sanitizer_reports/sanitizer_report_collector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/process.h"

namespace velk::platform {
namespace {

// The children's options reach a faulty child, whose report lands in the
// folder the collector reads instead of in the child's standard error.
TEST(SanitizerReportCollectorTest, FaultyChildsReportIsCollected) {
  ASSERT_FALSE(ChildSanitizerReportDir().empty());
  const char* bin = getenv("VELK_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(
      child.Start(std::string(bin) + "/velk_sanitizer_fault_child", {}, &error))
      << error;
  int exit_code = 0;
  ASSERT_TRUE(child.Wait(60000, &exit_code));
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

}  // namespace
}  // namespace velk::platform
