#include "platform/thread_id.h"

#include <unistd.h>

namespace velk::platform {

uint32_t CurrentThreadId() {
  // gettid() is cheap but still a system call; log lines ask for it often.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

}  // namespace velk::platform
