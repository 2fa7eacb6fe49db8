// The named mutex that serialises the per-process records of the crash
// component and elects one library copy to fetch the configuration, and the
// scoped holder the winner keeps it in.
#ifndef VELK_SDK_COMMON_CRASH_NAMED_MUTEX_H_
#define VELK_SDK_COMMON_CRASH_NAMED_MUTEX_H_

#include <cstdint>
#include <string>

#include "platform/named_mutex.h"

namespace velk::crash::CommonAppUtils {

inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

// Shared through a std::shared_ptr by its users; any thread may lock it, and
// the thread that holds it may lock it again.
class NamedMutex {
 public:
  // Creates or opens the mutex; a failure (another owner's object, say)
  // leaves it invalid: every wait and release then fails at once.
  explicit NamedMutex(const std::string& name);
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool valid() const { return mutex_.valid(); }
  // kWaitObject0 once held; a holder that died hands it over as held.
  uint32_t Lock();
  // True only for a mutex no one held. One whose holder ended holding it is
  // taken over but answers false, as an abandoned wait does: a holder that
  // ended still counts as the one that won it.
  bool TryLock();
  bool Unlock();

 private:
  platform::NamedMutex mutex_;
};

// Holds a mutex that its owner took with TryLock, until Release or the end
// of its life.
struct NamedMutexLock {
  NamedMutexLock() = default;
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;
  ~NamedMutexLock() { Release(); }
  void Release();

  // Marks the mutex held by the calling thread.
  void Take(NamedMutex* taken);
  NamedMutex* mutex = nullptr;
  bool held = false;
  // A mutex belongs to the thread that took it, and only that thread can
  // release it; a release asked on another thread leaves it held, so that
  // once the holder has ended it reads as abandoned (still won) to the
  // copies that try it later.
  uint32_t holder = 0;
};

}  // namespace velk::crash::CommonAppUtils

#endif  // VELK_SDK_COMMON_CRASH_NAMED_MUTEX_H_
