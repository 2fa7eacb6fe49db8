#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace velk::platform {
namespace {

int CreationFlags(FileCreation creation) {
  switch (creation) {
    case FileCreation::kCreateNew:
      return O_CREAT | O_EXCL;
    case FileCreation::kCreateAlways:
      return O_CREAT | O_TRUNC;
    case FileCreation::kOpenAlways:
      return O_CREAT;
    case FileCreation::kTruncateExisting:
      return O_TRUNC;
    case FileCreation::kOpenExisting:
      return 0;
  }
  return 0;
}

}  // namespace

FileHandle OpenFileHandle(const std::string& path, bool read, bool write,
                          FileCreation creation, int* error) {
  int access = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  int fd = ::open(NormalizeSeparators(path).c_str(),
                  access | CreationFlags(creation) | O_CLOEXEC | O_DSYNC, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return kInvalidFile;
  }
  return fd;
}

long ReadFileHandle(FileHandle file, void* buffer, size_t size, int* error) {
  ssize_t n = ::read(file, buffer, size);
  if (n < 0 && error != nullptr) *error = errno;
  return n;
}

long WriteFileHandle(FileHandle file, const void* data, size_t size,
                     int* error) {
  ssize_t n = ::write(file, data, size);
  if (n < 0 && error != nullptr) *error = errno;
  return n;
}

bool CloseFileHandle(FileHandle file) { return ::close(file) == 0; }

bool StatPath(const std::string& path, FileStatus* status, int* error) {
  struct stat st {};
  if (::stat(NormalizeSeparators(path).c_str(), &st) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  status->size = static_cast<uint64_t>(st.st_size);
  status->modified_seconds = st.st_mtime;
  status->directory = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace velk::platform
