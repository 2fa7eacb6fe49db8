// A mutex shared by name between processes: a robust, process-shared,
// recursive pthread mutex in the shared-memory object
// SharedMemoryObjectName(NAME) + ".mutex", mode 0600. Recursive because the
// system mutex it stands in for can be re-entered by its owner; robust so that
// a holder that dies never leaves it locked for good.
#ifndef VELK_PLATFORM_NAMED_MUTEX_H_
#define VELK_PLATFORM_NAMED_MUTEX_H_

#include <cstdint>
#include <string>

namespace velk::platform {

// Any thread may lock it; the kernel object is the only state shared.
class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex or opens the one of that name. An object of another
  // owner or with a wider mode is refused (EACCES in `*error`).
  bool CreateOrOpen(const std::string& name, int* error);
  bool valid() const { return state_ != nullptr; }

  // Both take a mutex whose holder died, make it consistent again and count
  // it as acquired, so it is never left held by no one.
  bool Lock();
  bool TryLock();
  // The same, and `*abandoned` tells whether the mutex was taken over from a
  // holder (a thread or process) that ended holding it.
  bool TryLock(bool* abandoned);
  bool Unlock();

  void Close();
  static bool Unlink(const std::string& name);

 private:
  struct State;
  State* state_ = nullptr;
  bool created_ = false;
  std::string object_name_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_NAMED_MUTEX_H_
