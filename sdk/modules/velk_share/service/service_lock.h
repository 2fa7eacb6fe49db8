// The service layer's one lock primitive: a re-entrant critical section and
// the scoped lock that enters it for the life of a block.
#ifndef VELK_SHARE_SERVICE_SERVICE_LOCK_H_
#define VELK_SHARE_SERVICE_SERVICE_LOCK_H_

#include <mutex>

namespace velk::service {

using CriticalSection = std::recursive_mutex;

inline CriticalSection* CriticalSectionInit(CriticalSection* section) {
  return section;
}
inline void CriticalSectionDelete(CriticalSection* /*section*/) {}

class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* section) : section_(section) {
    section_->lock();
  }
  ~ScopedLock() { section_->unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* section_;
};

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SERVICE_LOCK_H_
