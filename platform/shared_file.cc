/*
 * Holds one descriptor of a file that processes map together. The ways to open a file all end in
 * Adopt, which checks the new descriptor before it replaces the one held; the other methods then
 * work on that descriptor. A mapping is not tracked here: it outlives Close, and the caller ends
 * it with UnmapShared and the size it was mapped with.
 */
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_handle.h"
#include "platform/shared_view.h"

namespace velk::platform {

SharedFile::~SharedFile() { Close(); }

SharedFile::SharedFile(SharedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_at_open_(std::exchange(other.size_at_open_, -1)) {}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_at_open_ = std::exchange(other.size_at_open_, -1);
  }
  return *this;
}

void SharedFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_at_open_ = -1;
}

// Takes over `fd`, which is either kept or closed here. A failed open arrives as a negative `fd`
// with errno still set by it. On failure the file held before stays open.
bool SharedFile::Adopt(int fd, int* error) {
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  // Only type, mode, owner and size: a stat that also asks for the change
  // times makes the kernel stamp the file's next write with a fine-grained
  // time, so the first store through a mapping of it (an attach count) would
  // dirty the inode and start a journal transaction on every open.
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE;
  struct statx st {};
  // Examines the descriptor rather than the path, so a rename cannot swap the file between check
  // and use. The mask test makes sure the kernel filled in each wanted field. Mode 0640 is
  // refused, as 0640 & 0077 is 0040.
  if (statx(fd, "", AT_EMPTY_PATH, kWanted, &st) != 0 ||
      (st.stx_mask & kWanted) != kWanted || !S_ISREG(st.stx_mode) ||
      st.stx_uid != getuid() || (st.stx_mode & 0077) != 0) {
    close(fd);
    if (error != nullptr) *error = EACCES;
    return false;
  }
  // Must come before the two assignments, since Close resets both fields.
  Close();
  fd_ = fd;
  size_at_open_ = static_cast<int64_t>(st.stx_size);
  return true;
}

bool SharedFile::CreateNew(const std::string& path, int* error) {
  return Adopt(open(path.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600),
               error);
}

bool SharedFile::OpenExisting(const std::string& path, int* error) {
  return Adopt(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC), error);
}

bool SharedFile::OpenOrCreate(const std::string& path, int* error) {
  int local_error = 0;
  if (CreateNew(path, &local_error)) return true;
  // Only EEXIST leads on to opening; another failure, such as a missing directory, is reported as
  // it is.
  if (local_error != EEXIST) {
    if (error != nullptr) *error = local_error;
    return false;
  }
  return OpenExisting(path, error);
}

bool SharedFile::ReadAt(uint64_t offset, void* out, size_t size) const {
  return ReadFileHandleAt(fd_, offset, out, size);
}

bool SharedFile::WriteAt(uint64_t offset, const void* in, size_t size) const {
  return WriteFileHandleAt(fd_, offset, in, size);
}

bool SharedFile::Resize(uint64_t size) const {
  return ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

int64_t SharedFile::Size() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void* SharedFile::Map(size_t size, bool writable, int* error) const {
  int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  void* address = mmap(nullptr, size, protection, MAP_SHARED, fd_, 0);
  if (address == MAP_FAILED) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  return address;
}

bool SharedFile::Lock() const {
  for (;;) {
    if (flock(fd_, LOCK_EX) == 0) return true;
    // A signal can interrupt the wait for the lock, so only EINTR is retried.
    if (errno != EINTR) return false;
  }
}

void SharedFile::Unlock() const { flock(fd_, LOCK_UN); }

bool UnmapShared(void* address, size_t size) {
  return munmap(address, WholePages(size)) == 0;
}

bool DeleteSharedFile(const std::string& path, int* error) {
  if (unlink(path.c_str()) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

}  // namespace velk::platform
