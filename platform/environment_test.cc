/*
 * Runs the lookup over an unset, an empty and a set variable, changing the test process's own
 * environment.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace velk::platform {
namespace {

TEST(EnvironmentTest, UnsetOrEmptyGivesTheFallback) {
  struct Case {
    const char* value;  // null: unset
    std::string expected;
  } cases[] = {{nullptr, "default"}, {"", "default"}, {"set", "set"}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("VELK_ENVIRONMENT_TEST");
    } else {
      // The 1 asks for overwriting: the empty case leaves the variable defined when the "set" case
      // follows.
      setenv("VELK_ENVIRONMENT_TEST", c.value, 1);
    }
    EXPECT_EQ(EnvironmentOr("VELK_ENVIRONMENT_TEST", "default"), c.expected);
  }
  unsetenv("VELK_ENVIRONMENT_TEST");
}

}  // namespace
}  // namespace velk::platform
