#include "platform/sync_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_dir.h"

namespace velk::platform {

std::unique_ptr<SyncLockFile> SyncLockFile::TryAcquire(const std::string& dir,
                                                       const std::string& name,
                                                       std::string* error) {
  std::string why;
  if (name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
          std::string::npos) {
    why = "invalid lock name";
  } else if (!EnsurePrivateDir(dir, &why)) {
  } else {
    const std::string path = dir + "/" + name + ".lock";
    // A new open file description each time: flock then tells two handles
    // of one process apart as well as two processes, and a forked child
    // that opens it anew does not share the parent's hold.
    int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      why = std::string("open: ") + std::strerror(errno);
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      why = errno == EWOULDBLOCK ? "held" : std::strerror(errno);
      ::close(fd);
    } else {
      return std::unique_ptr<SyncLockFile>(new SyncLockFile(fd));
    }
  }
  if (error != nullptr) *error = why;
  return nullptr;
}

SyncLockFile::~SyncLockFile() {
  // Closing, not unlocking: a forked child that still holds a copy of the
  // handle must not drop the parent's lock by ending.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velk::platform
