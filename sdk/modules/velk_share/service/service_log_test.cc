#include "sdk/modules/velk_share/service/service_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sdk/common/process_log_reader.h"

namespace velk::service {
namespace {

// The line of `text` in the log, or empty.
std::string LineOf(const std::string& log, const std::string& text) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

// Without a sink of its own the service layer's lines reach the process
// logger stamped with the statement that wrote them, at its level, not with
// the layer's own logging file.
TEST(ServiceLogTest, LinesCarryTheCallersPlace) {
  velk::testing::ProcessLogReader reader;
  ASSERT_TRUE(reader.started());
  const int error_line = __LINE__ + 1;
  VELK_SERVICE_ERROR("[ServiceLogTest]an error %d", 1);
  VELK_SERVICE_TRACE("[ServiceLogTest]a trace %d", 2);
  const std::string log = reader.ReadThrough("[ServiceLogTest]end");
  const std::string error = LineOf(log, "[ServiceLogTest]an error 1");
  const std::string trace = LineOf(log, "[ServiceLogTest]a trace 2");
  EXPECT_NE(error.find("[ERROR][service_log_test.cc(" +
                       std::to_string(error_line) + ")]"),
            std::string::npos)
      << error;
  EXPECT_NE(trace.find("service_log_test.cc("), std::string::npos) << trace;
  EXPECT_EQ(log.find("service_log.cc("), std::string::npos);
}

}  // namespace
}  // namespace velk::service
