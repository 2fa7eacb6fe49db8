/*
 * Shares memory between processes through named POSIX shared memory objects. Create and Open first
 * drop whatever the mapping held, then keep one descriptor, from which MapView maps ranges.
 * Closing removes the name only if this mapping created it. Views are separate: they stay valid
 * after Close until UnmapView is called.
 */
#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shared_memory.h"
#include "platform/shared_view.h"

namespace velk::platform {

// Mode 0600 passes and 0640 does not; a failed fstat counts as not private.
bool IsPrivateToThisUser(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
         (st.st_mode & 0077) == 0;
}

namespace {

bool Fail(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

void* FailNull(int* error, int value) {
  Fail(error, value);
  return nullptr;
}

}  // namespace

int CreateOrOpenPrivateObject(const std::string& object_name, bool* created,
                              int* error) {
  *created = true;
  // Trying exclusive creation first settles who made the object, which later decides who unlinks
  // the name.
  int fd = shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    0600);
  if (fd < 0 && errno == EEXIST) {
    *created = false;
    fd = shm_open(object_name.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    Fail(error, errno);
    return -1;
  }
  // An object found under the name may come from another user or have wider permissions, so it is
  // checked before use.
  if (!*created && !IsPrivateToThisUser(fd)) {
    close(fd);
    Fail(error, EACCES);
    return -1;
  }
  return fd;
}

FileMapping::~FileMapping() { Close(); }

bool FileMapping::Create(const std::string& name, uint64_t size, bool* existed,
                         int* error) {
  // Must come before `object_name_` changes, since Close unlinks by the stored name.
  Close();
  if (size == 0) return Fail(error, EINVAL);
  object_name_ = SharedMemoryObjectName(name);
  bool created = false;
  int fd = CreateOrOpenPrivateObject(object_name_, &created, error);
  if (fd < 0) return false;
  struct stat st {};
  // The object only ever grows here: asked for 8192 bytes, one of 4096 is extended, one of 16384
  // keeps its size.
  if (fstat(fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) < size &&
                              ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    // Saved first because close and shm_unlink may overwrite errno.
    int e = errno;
    close(fd);
    if (created) shm_unlink(object_name_.c_str());
    return Fail(error, e);
  }
  fd_ = fd;
  writable_ = true;
  created_ = created;
  if (existed != nullptr) *existed = !created;
  return true;
}

bool FileMapping::Open(const std::string& name, bool writable, int* error) {
  Close();
  object_name_ = SharedMemoryObjectName(name);
  int fd = shm_open(object_name_.c_str(),
                    (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
  if (fd < 0) return Fail(error, errno);
  if (!IsPrivateToThisUser(fd)) {
    close(fd);
    return Fail(error, EACCES);
  }
  fd_ = fd;
  writable_ = writable;
  created_ = false;
  return true;
}

uint64_t FileMapping::Size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void* FileMapping::MapView(uint64_t offset, size_t length, bool writable,
                           int* error) const {
  if (fd_ < 0) return FailNull(error, EBADF);
  if (writable && !writable_) return FailNull(error, EACCES);
  uint64_t size = Size();
  // Comparing with `size - offset` avoids the overflow that `offset + length` could have. With
  // size 8192 and offset 4096, a length of 4096 passes and 4097 fails.
  if (length == 0 || offset % AllocationGranularity() != 0 || offset > size ||
      length > size - offset) {
    return FailNull(error, EINVAL);
  }
  void* address =
      mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
           MAP_SHARED, fd_, static_cast<off_t>(offset));
  if (address == MAP_FAILED) return FailNull(error, errno);
  return address;
}

void FileMapping::UnmapView(void* address, size_t length) {
  if (address != nullptr) munmap(address, WholePages(length));
}

uint32_t FileMapping::AllocationGranularity() {
  static const uint32_t kGranularity =
      static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  return kGranularity;
}

void FileMapping::Close() {
  // The check makes a repeated Close harmless, so the destructor can follow an explicit call.
  if (fd_ >= 0) {
    close(fd_);
    if (created_) shm_unlink(object_name_.c_str());
  }
  fd_ = -1;
  writable_ = false;
  created_ = false;
}

bool FileMapping::Unlink(const std::string& name) {
  return shm_unlink(SharedMemoryObjectName(name).c_str()) == 0;
}

}  // namespace velk::platform
