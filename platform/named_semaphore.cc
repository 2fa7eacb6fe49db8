#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <semaphore.h>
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
bool SemaphoreIsPrivate(const std::string& object_name) {
  struct stat st {};
  std::string path = "/dev/shm/sem." + object_name.substr(1);
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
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
  if (semaphore_ != nullptr) sem_close(static_cast<sem_t*>(semaphore_));
  semaphore_ = nullptr;
}

bool NamedSemaphore::Unlink(const std::string& name) {
  return sem_unlink(SharedMemoryObjectName(name).c_str()) == 0;
}

}  // namespace velk::platform
