// The lock that every change to pocket's shared state is made under: attach
// counts, table rows and hash links. It is an advisory lock on the data
// folder's lock file, so it spans processes and the kernel drops it when its
// holder dies; inside the process a recursive mutex makes it re-entrant.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_LOCK_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_LOCK_H_

#include <string>

// Any thread; held for the scope of one pocket call.
class PocketLock {
 public:
  PocketLock();
  ~PocketLock();
  PocketLock(const PocketLock&) = delete;
  PocketLock& operator=(const PocketLock&) = delete;

  // False when the lock file could not be opened or locked; the caller then
  // changes nothing.
  bool held() const { return held_; }
  // The data folder whose lock file this hold took: the folder every path
  // built under the hold lies in. Empty when the lock is not held.
  const std::string& folder() const;

 private:
  bool held_ = false;
};

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_LOCK_H_
