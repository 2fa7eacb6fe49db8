// A lock held by one open handle at a time across the processes of one user:
// an flock'd file in a 0700 per-user folder. The lock goes with the handle,
// also when the holder dies, so a crashed process never leaves it taken.
#ifndef VELK_PLATFORM_SYNC_LOCK_FILE_H_
#define VELK_PLATFORM_SYNC_LOCK_FILE_H_

#include <memory>
#include <string>

namespace velk::platform {

// Not thread-safe; one owner.
class SyncLockFile {
 public:
  // Takes the lock `name` (letters, digits, "_" and "-" only) in `dir`
  // (created 0700 when missing) without waiting. Null when another handle,
  // in this process or another, holds it, or on any error (`*error` says).
  static std::unique_ptr<SyncLockFile> TryAcquire(const std::string& dir,
                                                  const std::string& name,
                                                  std::string* error);
  ~SyncLockFile();
  SyncLockFile(const SyncLockFile&) = delete;
  SyncLockFile& operator=(const SyncLockFile&) = delete;

 private:
  explicit SyncLockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SYNC_LOCK_FILE_H_
