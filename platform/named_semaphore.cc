#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/shared_memory.h"

namespace velk::platform {
namespace {

bool Fail(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

// glibc keeps a named semaphore "/X" as the file /dev/shm/sem.X; its owner
// and mode are those of the semaphore.
std::string SemaphorePath(const std::string& object_name) {
  return "/dev/shm/sem." + object_name.substr(1);
}

bool SemaphoreIsPrivate(const std::string& object_name) {
  struct stat st {};
  return lstat(SemaphorePath(object_name).c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 0077) == 0;
}

// The name still refers to the file `fd` holds.
bool NameIsFileOf(int fd, const std::string& object_name) {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 &&
         lstat(SemaphorePath(object_name).c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int FlockRetrying(int fd, int operation) {
  int result = 0;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

NamedSemaphore::~NamedSemaphore() { Close(); }

bool NamedSemaphore::Finish(void* semaphore, int* error) {
  if (semaphore == SEM_FAILED) return Fail(error, errno);
  if (!SemaphoreIsPrivate(object_name_)) {
    sem_close(static_cast<sem_t*>(semaphore));
    return Fail(error, EACCES);
  }
  semaphore_ = semaphore;
  return true;
}

bool NamedSemaphore::Create(const std::string& name, uint32_t initial,
                            int* error) {
  Close();
  object_name_ = SharedMemoryObjectName(name);
  return Finish(sem_open(object_name_.c_str(), O_CREAT, 0600, initial), error);
}

bool NamedSemaphore::Open(const std::string& name, int* error) {
  Close();
  object_name_ = SharedMemoryObjectName(name);
  return Finish(sem_open(object_name_.c_str(), 0), error);
}

bool NamedSemaphore::CreateAsUser(const std::string& name, uint32_t initial,
                                  int* error) {
  Close();
  object_name_ = SharedMemoryObjectName(name);
  const std::string path = SemaphorePath(object_name_);
  // The last user removes the name under the exclusive lock. One that made
  // or opened the name just before finds, once its shared lock is granted,
  // the name gone or another file's, and starts again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    sem_t* made = sem_open(object_name_.c_str(), O_CREAT, 0600, initial);
    if (made == SEM_FAILED) return Fail(error, errno);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      int open_error = errno;
      sem_close(made);
      if (open_error == ENOENT) continue;
      return Fail(error, open_error);
    }
    if (FlockRetrying(fd, LOCK_SH) != 0) {
      int lock_error = errno;
      close(fd);
      sem_close(made);
      return Fail(error, lock_error);
    }
    if (!NameIsFileOf(fd, object_name_)) {
      close(fd);
      sem_close(made);
      continue;
    }
    // While the lock is held the name stays this file: opened again now,
    // the semaphore is the one every later post by name reaches.
    sem_t* held = sem_open(object_name_.c_str(), 0);
    int open_error = errno;
    sem_close(made);
    errno = open_error;
    if (!Finish(held, error)) {
      close(fd);
      return false;
    }
    user_lock_ = fd;
    return true;
  }
  return Fail(error, EAGAIN);
}

bool NamedSemaphore::Post() {
  return semaphore_ != nullptr &&
         sem_post(static_cast<sem_t*>(semaphore_)) == 0;
}

bool NamedSemaphore::Wait(uint32_t timeout_ms) {
  if (semaphore_ == nullptr) return false;
  auto* semaphore = static_cast<sem_t*>(semaphore_);
  if (timeout_ms == kInfinite) {
    while (sem_wait(semaphore) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(semaphore, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void NamedSemaphore::Close() {
  if (user_lock_ >= 0) {
    // Granted to the last user only: every other holds its shared lock.
    if (FlockRetrying(user_lock_, LOCK_EX | LOCK_NB) == 0 &&
        NameIsFileOf(user_lock_, object_name_)) {
      sem_unlink(object_name_.c_str());
    }
    close(user_lock_);
    user_lock_ = -1;
  }
  if (semaphore_ != nullptr) sem_close(static_cast<sem_t*>(semaphore_));
  semaphore_ = nullptr;
}

bool NamedSemaphore::Unlink(const std::string& name) {
  return sem_unlink(SharedMemoryObjectName(name).c_str()) == 0;
}

}  // namespace velk::platform
