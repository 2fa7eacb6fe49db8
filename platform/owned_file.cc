/*
 * Reads a whole file into memory only if it is a regular file of the effective user within a size
 * limit, and removes files by path. The checks run on the open descriptor, so they hold for the
 * very file that is read.
 */
#include "platform/owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velk::platform {

OwnedFileStatus ReadOwnedRegularFile(const std::string& path, size_t max_bytes,
                                     std::string* content, int* error) {
  content->clear();
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOFOLLOW makes a symlink
  // as the last path component fail with ELOOP.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    int saved = errno;
    if (error != nullptr) *error = saved;
    return saved == ELOOP ? OwnedFileStatus::kNotRegular
                          : OwnedFileStatus::kCannotOpen;
  }
  struct stat info {};
  OwnedFileStatus status = OwnedFileStatus::kOk;
  if (::fstat(fd, &info) != 0) {
    if (error != nullptr) *error = errno;
    status = OwnedFileStatus::kReadFailed;
  } else if (!S_ISREG(info.st_mode)) {
    status = OwnedFileStatus::kNotRegular;
  } else if (info.st_uid != ::geteuid()) {
    status = OwnedFileStatus::kOtherOwner;
  } else if (static_cast<size_t>(info.st_size) > max_bytes) {
    status = OwnedFileStatus::kTooLarge;
  }
  char buffer[64 * 1024];
  while (status == OwnedFileStatus::kOk) {
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (error != nullptr) *error = errno;
      status = OwnedFileStatus::kReadFailed;
    } else if (got == 0) {
      // The limit is checked again here because the file can grow after fstat; exactly max_bytes
      // still passes.
      break;
    } else if (content->size() + static_cast<size_t>(got) > max_bytes) {
      status = OwnedFileStatus::kTooLarge;
    } else {
      content->append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  // A failure midway leaves no partial content.
  if (status != OwnedFileStatus::kOk) content->clear();
  return status;
}

bool RemoveFile(const std::string& path, int* error) {
  if (::unlink(path.c_str()) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

}  // namespace velk::platform
