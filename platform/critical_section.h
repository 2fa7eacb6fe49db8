// The lock of every object that more than one thread touches. Like the
// critical section it stands in for, it is re-entrant for the thread that
// holds it.
#ifndef VELK_PLATFORM_CRITICAL_SECTION_H_
#define VELK_PLATFORM_CRITICAL_SECTION_H_

#include <mutex>

namespace velk::platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

  // So that standard guards and condition variables can hold it too.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_CRITICAL_SECTION_H_
