#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk::platform {
namespace {

// The id is kept after the first question: a forked child must still answer
// with its own, also when the parent asked before the fork, and keep it.
TEST(ProcessTest, ForkedChildAnswersItsOwnId) {
  ASSERT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool own = CurrentProcessId() == static_cast<uint32_t>(getpid()) &&
                     CurrentProcessId() == static_cast<uint32_t>(getpid());
    _exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
}

}  // namespace
}  // namespace velk::platform
