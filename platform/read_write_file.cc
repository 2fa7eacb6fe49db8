#include "platform/read_write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace velk::platform {
namespace {

void Report(int* error) {
  if (error != nullptr) *error = errno;
}

}  // namespace

ReadWriteFile::~ReadWriteFile() { Close(); }

bool ReadWriteFile::Open(const std::string& path, bool create, int* error) {
  Close();
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(NormalizeSeparators(path).c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Report(error);
    return false;
  }
  fd_ = fd;
  return true;
}

long ReadWriteFile::Read(void* buffer, size_t size, int* error) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Report(error);
  return static_cast<long>(n);
}

long ReadWriteFile::Write(const void* data, size_t size, int* error) {
  // A regular file takes the whole write unless the disk is full; a short
  // write is reported by its count.
  size_t done = 0;
  const char* bytes = static_cast<const char*>(data);
  while (done < size) {
    ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Report(error);
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool ReadWriteFile::TruncateAtPosition(int* error) {
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(fd_, position) != 0) {
    Report(error);
    return false;
  }
  return true;
}

bool ReadWriteFile::Size(uint64_t* size, int* error) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Report(error);
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadWriteFile::Position(uint64_t* position, int* error) const {
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    Report(error);
    return false;
  }
  *position = static_cast<uint64_t>(at);
  return true;
}

void ReadWriteFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace velk::platform
