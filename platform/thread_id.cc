#include "platform/thread_id.h"

#include <pthread.h>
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

namespace {

using EndCall = void (*)();

// The key's value on a thread is its end call; the system clears it before
// the destructor runs, so the call comes once unless the thread asks again.
void RunEndCall(void* value) { reinterpret_cast<EndCall>(value)(); }

struct EndKey {
  EndKey() { created = pthread_key_create(&key, &RunEndCall) == 0; }
  // A library unloaded while threads still run must not leave them a
  // destructor in code that is gone.
  ~EndKey() {
    if (created) pthread_key_delete(key);
  }
  pthread_key_t key{};
  bool created = false;
};

}  // namespace

bool RunAtThreadEnd(void (*on_end)()) {
  static EndKey end_key;
  if (!end_key.created) return false;
  void* const value = reinterpret_cast<void*>(on_end);
  if (pthread_getspecific(end_key.key) == value) return true;
  return pthread_setspecific(end_key.key, value) == 0;
}

bool RunAroundFork(void (*before)(), void (*in_parent)(), void (*in_child)()) {
  return pthread_atfork(before, in_parent, in_child) == 0;
}

}  // namespace velk::platform
