/*
 * Puts POSIX descriptor calls behind integer handles. Opening turns the creation mode into open
 * flags; the plain read and write then make one system call at the file's own position, while the
 * positioned pair shares a loop that runs until the full size has moved. Where a function takes an
 * error pointer it may be null, and it is written only on failure. The caller owns the handle and
 * must close it.
 */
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
  // Reached only by a value outside the enumerators, which then behaves like kOpenExisting.
  return 0;
}

// pread or pwrite until every byte has moved; a short transfer is a failure.
template <typename Bytes, typename Transfer>
bool TransferAll(Bytes* bytes, size_t size, uint64_t offset,
                 Transfer transfer) {
  // With 10 bytes at offset 100, a first transfer of 6 leaves 4 to move at offset 106. A false
  // result can follow a partial transfer, so the buffer or file may already be changed.
  while (size > 0) {
    ssize_t n = transfer(bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means no progress, such as the end of the file; looping on it would never finish.
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FileHandle OpenFileHandle(const std::string& path, bool read, bool write,
                          FileCreation creation, int* error) {
  int access = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  // O_DSYNC makes each write wait for the disk. The mode 0644 counts only when the file is
  // created, and the umask still narrows it.
  int fd = ::open(NormalizeSeparators(path).c_str(),
                  access | CreationFlags(creation) | O_CLOEXEC | O_DSYNC, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return kInvalidFile;
  }
  return fd;
}

long ReadFileHandle(FileHandle file, void* buffer, size_t size, int* error) {
  // A short count is passed on as it is, and 0 means the end of the file.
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

bool ReadFileHandleAt(FileHandle file, uint64_t offset, void* buffer,
                      size_t size) {
  return TransferAll(static_cast<char*>(buffer), size, offset,
                     [file](char* at, size_t n, off_t from) {
                       return pread(file, at, n, from);
                     });
}

bool WriteFileHandleAt(FileHandle file, uint64_t offset, const void* data,
                       size_t size) {
  return TransferAll(static_cast<const char*>(data), size, offset,
                     [file](const char* at, size_t n, off_t from) {
                       return pwrite(file, at, n, from);
                     });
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
