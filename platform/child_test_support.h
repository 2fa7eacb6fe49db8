// Test helper: runs a piece of a test in a forked child process, for the
// behaviour that needs a second process (named objects, robust mutexes).
#ifndef VELK_PLATFORM_CHILD_TEST_SUPPORT_H_
#define VELK_PLATFORM_CHILD_TEST_SUPPORT_H_

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace velk::platform {

// Long enough for a short body on a loaded machine under a sanitizer.
inline constexpr int kChildBodyLimitMs = 60000;

// Answers the child's exit code (128 + the signal when one ended it). The
// child leaves through _exit, so no test state of the parent runs twice.
// The child is a copy of a process whose other threads did not come along:
// a lock one of them held at the fork stays held in it, so a test that
// already runs threads (servers, pools) starts a program instead. A child
// still running after `limit_ms` is killed (128 + SIGKILL) and said so on
// standard error, so a stuck one fails its test instead of hanging it.
inline int RunInChild(const std::function<int()>& body,
                      int limit_ms = kChildBodyLimitMs) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  int status = 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole nanoseconds first: a nanosecond part that is behind the start's
    // would round toward zero on its own and end the child up to a
    // millisecond before its limit.
    const int64_t waited_ms = ((now.tv_sec - start.tv_sec) * 1000000000LL +
                               (now.tv_nsec - start.tv_nsec)) /
                              1000000LL;
    if (waited_ms >= limit_ms) {
      std::fprintf(stderr, "child %d still running after %d ms; killed\n",
                   static_cast<int>(pid), limit_ms);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_CHILD_TEST_SUPPORT_H_
