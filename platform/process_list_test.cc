#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process.h"

namespace velk::platform {
namespace {

TEST(ProcessListTest, ListsThisTestProgram) {
  std::vector<std::string> names;
  ASSERT_TRUE(RunningProcessNames(&names));
  EXPECT_NE(std::find(names.begin(), names.end(), "velk_platform_test"),
            names.end());
}

// A pid names a process only with its start time: once it has ended the
// pid reads as no process, so a pid reused later is never taken for it.
TEST(ProcessListTest, StartTimeNamesARunningProcessOnly) {
  const uint64_t own = ProcessStartTime(getpid());
  EXPECT_GT(own, 0u);
  EXPECT_EQ(ProcessStartTime(getpid()), own);
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sleep", {"5"}, &error)) << error;
  const pid_t pid = child.pid();
  EXPECT_GE(ProcessStartTime(pid), own);
  child.Kill();  // and reaped
  EXPECT_EQ(ProcessStartTime(pid), 0u);
  EXPECT_EQ(ProcessStartTime(0), 0u);
  EXPECT_EQ(ProcessStartTime(-1), 0u);
}

}  // namespace
}  // namespace velk::platform
