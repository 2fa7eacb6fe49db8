// The lock of every object that more than one thread touches, and its scoped
// guard. The section is re-entrant, so a handler may re-enter the lock of the
// object that called it on the same thread.
#ifndef VELK_SDK_COMMON_SCOPED_LOCK_H_
#define VELK_SDK_COMMON_SCOPED_LOCK_H_

#include "platform/critical_section.h"

namespace velk {

using CriticalSection = platform::CriticalSection;

// The section is ready from its construction; these keep the set-up and
// tear-down points visible in the objects that own one.
inline CriticalSection* InitCriticalSection(CriticalSection* section) {
  return section;
}
inline void DeleteCriticalSectionWrap(CriticalSection*) {}

class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* section) : section_(section) {
    section_->Enter();
  }
  ~ScopedLock() { section_->Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* section_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_SCOPED_LOCK_H_
