#include "platform/writable_mapped_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shared_view.h"

namespace velk::platform {
namespace {

// Opens the file and takes its exclusive lock; -1 when either fails, so that
// a second process of the same program falls back to memory.
int OpenLockedFile(const std::string& path, size_t size) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 &&
            S_ISREG(st.st_mode);
  if (ok && static_cast<size_t>(st.st_size) < size) {
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

WritableMappedFile::~WritableMappedFile() { Close(); }

bool WritableMappedFile::Map(int fd, size_t size) {
  int flags = fd >= 0 ? MAP_SHARED : (MAP_PRIVATE | MAP_ANONYMOUS);
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, fd, 0);
  if (address == MAP_FAILED) return false;
  address_ = address;
  size_ = size;
  return true;
}

bool WritableMappedFile::OpenExclusive(const std::string& path, size_t size) {
  Close();
  if (size == 0) return false;
  int fd = OpenLockedFile(path, size);
  if (fd >= 0 && Map(fd, size)) {
    fd_ = fd;
    return true;
  }
  if (fd >= 0) close(fd);
  return Map(-1, size);
}

void WritableMappedFile::Close() {
  if (address_ != nullptr) munmap(address_, WholePages(size_));
  address_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) close(fd_);  // Also drops the lock.
  fd_ = -1;
}

}  // namespace velk::platform
