#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velk::platform {
namespace {

TEST(ProcessListTest, ListsThisTestProgram) {
  std::vector<std::string> names;
  ASSERT_TRUE(RunningProcessNames(&names));
  EXPECT_NE(std::find(names.begin(), names.end(), "velk_platform_test"),
            names.end());
}

}  // namespace
}  // namespace velk::platform
