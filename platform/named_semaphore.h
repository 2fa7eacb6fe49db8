// A semaphore shared by name between processes (the stand-in for named
// events and semaphores): the POSIX named semaphore
// SharedMemoryObjectName(NAME), mode 0600. One of another owner or with a
// wider mode is refused.
#ifndef VELK_PLATFORM_NAMED_SEMAPHORE_H_
#define VELK_PLATFORM_NAMED_SEMAPHORE_H_

#include <cstdint>
#include <string>

#include "platform/sync_event.h"

namespace velk::platform {

// Any thread may post or wait.
class NamedSemaphore {
 public:
  NamedSemaphore() = default;
  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Creates the semaphore with `initial` counts, or opens an existing one.
  bool Create(const std::string& name, uint32_t initial, int* error);
  // Opens an existing semaphore only.
  bool Open(const std::string& name, int* error);
  // Creates or opens the semaphore as one of its users: the name lasts while
  // any user, in this process or another, has it open, and the last user's
  // Close removes it, as a named event goes with its last handle. A process
  // that dies keeps nothing open; the next last user removes the name. Those
  // that only Open (to post) are no users.
  bool CreateAsUser(const std::string& name, uint32_t initial, int* error);
  bool valid() const { return semaphore_ != nullptr; }
  // The sem_t*, for code that must poll it where nothing may allocate.
  void* native() const { return semaphore_; }

  bool Post();
  // True when a count was taken within `timeout_ms` (kInfinite: no limit).
  bool Wait(uint32_t timeout_ms);

  // Closes the semaphore; the last of its users also removes the name.
  void Close();
  static bool Unlink(const std::string& name);

 private:
  bool Finish(void* semaphore, int* error);
  bool TakeUserLock(int* error);

  void* semaphore_ = nullptr;  // sem_t*
  std::string object_name_;
  // CreateAsUser: the semaphore's file, shared-locked while this user has
  // it; -1 otherwise.
  int user_lock_ = -1;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_NAMED_SEMAPHORE_H_
