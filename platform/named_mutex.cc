/*
 * Puts a pthread mutex in a named shared-memory object and maps it into each process that uses it.
 * In CreateOrOpen the process that created the object sizes it, initialises the mutex and then
 * sets the ready flag; the others wait for the size and then for the flag before they touch the
 * mutex. The lock calls pass their result through Acquired, which repairs a mutex left by a dead
 * holder.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file_mapping.h"
#include "platform/shared_memory.h"
#include "platform/shared_view.h"

namespace velk::platform {

// The layout is shared by every process that maps the object. A newly sized object reads as zeros,
// so `ready` starts at 0.
struct NamedMutex::State {
  // Set by the creator once the mutex is initialised; an opener that comes
  // first waits for it.
  std::atomic<uint32_t> ready;
  pthread_mutex_t mutex;
};

namespace {

std::string MutexObjectName(const std::string& name) {
  return SharedMemoryObjectName(name) + ".mutex";
}

bool Fail(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

// A robust mutex whose holder died is handed over with EOWNERDEAD; marking
// it consistent makes the caller its regular owner.
bool Acquired(pthread_mutex_t* mutex, int result) {
  // Without this call, the next unlock would make the mutex permanently unusable.
  if (result == EOWNERDEAD) return pthread_mutex_consistent(mutex) == 0;
  return result == 0;
}

}  // namespace

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::CreateOrOpen(const std::string& name, int* error) {
  // Must come before the name is overwritten: Close removes the old object by `object_name_`.
  Close();
  object_name_ = MutexObjectName(name);
  bool created = false;
  int fd = CreateOrOpenPrivateObject(object_name_, &created, error);
  if (fd < 0) return false;
  if (created && ftruncate(fd, sizeof(State)) != 0) {
    // Saved first, as close and shm_unlink may change errno.
    int e = errno;
    close(fd);
    shm_unlink(object_name_.c_str());
    return Fail(error, e);
  }
  if (!created) {
    // The creator may still be between shm_open and ftruncate.
    struct stat st {};
    // Waits up to about a second, 1000 sleeps of 1 ms. Mapping sooner would succeed, but touching
    // memory beyond the object's end raises SIGBUS.
    for (int i = 0; i < 1000; ++i) {
      if (fstat(fd, &st) == 0 &&
          st.st_size >= static_cast<off_t>(sizeof(State)))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (st.st_size < static_cast<off_t>(sizeof(State))) {
      close(fd);
      return Fail(error, ETIMEDOUT);
    }
  }
  void* address =
      mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  if (address == MAP_FAILED) {
    int e = errno;
    if (created) shm_unlink(object_name_.c_str());
    return Fail(error, e);
  }
  auto* state = static_cast<State*>(address);
  if (created) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    // Needed because the mutex is locked through mappings in different processes.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    int result = pthread_mutex_init(&state->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (result != 0) {
      munmap(address, WholePages(sizeof(State)));
      shm_unlink(object_name_.c_str());
      return Fail(error, result);
    }
    // Release pairs with the opener's acquire load: whoever reads 1 also sees the initialised
    // mutex.
    state->ready.store(1, std::memory_order_release);
  } else {
    int i = 0;
    while (state->ready.load(std::memory_order_acquire) != 1 && i++ < 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (state->ready.load(std::memory_order_acquire) != 1) {
      munmap(address, WholePages(sizeof(State)));
      return Fail(error, ETIMEDOUT);
    }
  }
  // Set only after every step has succeeded, so after a failed call valid() is false and the lock
  // calls return false.
  state_ = state;
  created_ = created;
  return true;
}

bool NamedMutex::Lock() {
  return state_ != nullptr &&
         Acquired(&state_->mutex, pthread_mutex_lock(&state_->mutex));
}

bool NamedMutex::TryLock() {
  return state_ != nullptr &&
         Acquired(&state_->mutex, pthread_mutex_trylock(&state_->mutex));
}

bool NamedMutex::TryLock(bool* abandoned) {
  *abandoned = false;
  if (state_ == nullptr) return false;
  // The raw result is kept because Acquired hides the difference: EOWNERDEAD gives true with
  // `*abandoned` set, 0 gives true without it, and EBUSY gives false for both.
  int result = pthread_mutex_trylock(&state_->mutex);
  *abandoned = result == EOWNERDEAD;
  return Acquired(&state_->mutex, result);
}

bool NamedMutex::Unlock() {
  return state_ != nullptr && pthread_mutex_unlock(&state_->mutex) == 0;
}

void NamedMutex::Close() {
  if (state_ != nullptr) {
    munmap(state_, WholePages(sizeof(State)));
    // Only the creator removes the name; mappings that other processes hold remain usable. A
    // second Close finds `state_` null and does nothing, so the destructor may follow an explicit
    // Close.
    if (created_) shm_unlink(object_name_.c_str());
  }
  state_ = nullptr;
  created_ = false;
}

bool NamedMutex::Unlink(const std::string& name) {
  return shm_unlink(MutexObjectName(name).c_str()) == 0;
}

}  // namespace velk::platform
