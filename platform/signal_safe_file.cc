/*
 * Builds a folder path level by level and writes a whole file, with system calls and a fixed stack
 * buffer. The two functions share no state; the write does not create folders, so a caller that
 * needs them makes them first.
 */
#include "platform/signal_safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velk::platform {

bool MakeFoldersSignalSafe(const char* folder) {
  char path[kSignalSafePathMax];
  size_t length = 0;
  while (folder[length] != '\0') {
    // Keeps one byte for the terminator; a longer path is refused before any folder is made.
    if (length + 1 >= sizeof(path)) return false;
    path[length] = folder[length];
    ++length;
  }
  path[length] = '\0';
  // For "/a/b" the text is cut at index 2 and then at its end, so mkdir sees "/a" and "/a/b".
  // Starting at 1 skips a leading slash.
  for (size_t i = 1; i <= length; ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    char kept = path[i];
    path[i] = '\0';
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) {
      path[i] = kept;
      return false;
    }
    path[i] = kept;
  }
  struct stat st {};
  // EEXIST also comes back for a plain file, so only this check proves the last level is a folder.
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteFileSignalSafe(const char* path, const char* data, size_t size,
                         int* error) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    // A signal before any byte went out moved nothing, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error != nullptr) *error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

}  // namespace velk::platform
