/*
 * Turns the platform mutex's answers into wait-style results, and lets a scoped holder remember
 * the thread that took it, so that only that thread's release reaches the mutex.
 */
#include "sdk/common/crash/named_mutex.h"

#include "platform/thread_id.h"

namespace velk::crash::CommonAppUtils {

NamedMutex::NamedMutex(const std::string& name) {
  mutex_.CreateOrOpen(name, nullptr);
}

uint32_t NamedMutex::Lock() {
  return mutex_.Lock() ? kWaitObject0 : kWaitFailed;
}

bool NamedMutex::TryLock() {
  bool abandoned = false;
  return mutex_.TryLock(&abandoned) && !abandoned;
}

bool NamedMutex::Unlock() { return mutex_.Unlock(); }

void NamedMutexLock::Take(NamedMutex* taken) {
  mutex = taken;
  held = true;
  holder = platform::CurrentThreadId();
}

void NamedMutexLock::Release() {
  if (mutex != nullptr && held) {
    // Cleared before the thread check, so a later Release does nothing even when this one left the
    // mutex alone.
    held = false;
    if (holder == platform::CurrentThreadId()) mutex->Unlock();
  }
}

}  // namespace velk::crash::CommonAppUtils
