// Test helper: runs a piece of a test in a forked child process, for the
// behaviour that needs a second process (named objects, robust mutexes).
#ifndef VELK_PLATFORM_CHILD_TEST_SUPPORT_H_
#define VELK_PLATFORM_CHILD_TEST_SUPPORT_H_

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace velk::platform {

// Answers the child's exit code (128 + the signal when one ended it). The
// child leaves through _exit, so no test state of the parent runs twice.
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_CHILD_TEST_SUPPORT_H_
