#include "framework/lib_src/hoardr/pocket_lock.h"

#include <mutex>
#include <string>
#include <utility>

#include "framework/lib_src/hoardr/pocket_data_path.h"
#include "platform/process.h"
#include "platform/shared_file.h"

namespace {

// Guards `depth` and the lock file; held for as long as any PocketLock of the
// process lives, so the file lock is taken by the outermost one only. The
// thread that holds it counts its own PocketLocks, so a nested one takes no
// mutex at all.
std::mutex& ProcessMutex() {
  static std::mutex mutex;
  return mutex;
}
thread_local int alive_here = 0;
int depth = 0;

// The lock file stays open between holds: opening it costs more than the
// lock itself. It is opened afresh for another data folder, and in a forked
// child, whose inherited descriptor would share the parent's lock instead of
// contending for it.
struct LockFile {
  velk::platform::SharedFile file;
  std::string folder;
  // Where the setting that named `folder` was read: while it is unchanged,
  // so is the folder, and a hold asks for nothing more.
  PocketDataPathMark mark;
  uint32_t pid = 0;
};
LockFile* lock_file = nullptr;

velk::platform::SharedFile* OpenLockFile() {
  uint32_t pid = velk::platform::CurrentProcessId();
  if (lock_file != nullptr && lock_file->pid == pid &&
      lock_file->mark.Unchanged()) {
    return &lock_file->file;
  }
  std::string folder;
  PocketDataPathMark mark;
  if (pocket_data_path_marked(&folder, &mark) != 0) return nullptr;
  if (lock_file != nullptr && lock_file->folder == folder &&
      lock_file->pid == pid) {
    lock_file->mark = std::move(mark);
    return &lock_file->file;
  }
  if (lock_file != nullptr && lock_file->pid != pid) {
    // Closing the inherited descriptor leaves the parent's lock alone.
    lock_file->file.Close();
  }
  auto* fresh = new LockFile();
  if (!fresh->file.OpenOrCreate(folder + "/pocket.lock", nullptr)) {
    delete fresh;
    return nullptr;
  }
  fresh->folder = std::move(folder);
  fresh->mark = std::move(mark);
  fresh->pid = pid;
  delete lock_file;
  lock_file = fresh;
  return &lock_file->file;
}

}  // namespace

PocketLock::PocketLock() {
  if (alive_here++ == 0) ProcessMutex().lock();
  if (depth > 0) {
    ++depth;
    held_ = true;
    return;
  }
  velk::platform::SharedFile* file = OpenLockFile();
  if (file != nullptr && file->Lock()) {
    depth = 1;
    held_ = true;
  }
}

const std::string& PocketLock::folder() const {
  static const std::string* none = new std::string();
  return held_ ? lock_file->folder : *none;
}

PocketLock::~PocketLock() {
  if (held_ && --depth == 0) lock_file->file.Unlock();
  if (--alive_here == 0) ProcessMutex().unlock();
}
