// The lock of the run-mode switch's tables and of the relay manager's
// operation queue: a re-entrant section with a mark that says whether it may
// be used at all.
#ifndef VELK_P2P_P2SP_CRITICAL_SECTION_HOLDER_H_
#define VELK_P2P_P2SP_CRITICAL_SECTION_HOLDER_H_

#include <atomic>

#include "platform/critical_section.h"

namespace velk::service {

// Any thread. A holder whose mark is clear refuses every Lock at once.
class CriticalSectionHolder {
 public:
  CriticalSectionHolder() { valid_ = true; }
  ~CriticalSectionHolder() { valid_ = false; }
  CriticalSectionHolder(const CriticalSectionHolder&) = delete;
  CriticalSectionHolder& operator=(const CriticalSectionHolder&) = delete;

  // Blocks on the section until it is entered (no spinning); false without
  // waiting when the holder is not valid.
  bool Lock() {
    if (!valid_) return false;
    section_.Enter();
    return true;
  }
  void Unlock() { section_.Leave(); }

  bool valid() const { return valid_; }
  // A holder that may no longer be entered (its owner is going away).
  void Invalidate() { valid_ = false; }

 private:
  std::atomic<bool> valid_{false};
  platform::CriticalSection section_;
};

// Leaves the section at the end of the scope only when it was entered and
// the holder is still valid.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSectionHolder* holder)
      : holder_(holder), locked_(holder != nullptr && holder->Lock()) {}
  ~CriticalSectionGuard() {
    if (locked_ && holder_->valid()) holder_->Unlock();
  }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

  bool locked() const { return locked_; }

 private:
  CriticalSectionHolder* holder_;
  bool locked_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_CRITICAL_SECTION_HOLDER_H_
