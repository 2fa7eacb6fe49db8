#include "platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace velk::platform {

uint32_t CurrentThreadId() {
  // gettid() is cheap but still a system call; log lines ask for it often.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

bool ThreadOfThisProcessExists(uint32_t thread_id) {
  // Signal 0 is only checked for, never sent.
  return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread_id), 0) == 0 ||
         errno != ESRCH;
}

}  // namespace velk::platform
