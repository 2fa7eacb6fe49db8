#include "framework/lib_src/hoardr/pocket_lock.h"

#include <mutex>
#include <string>

#include "framework/lib_src/hoardr/pocket_data_path.h"
#include "platform/shared_file.h"

namespace {

// Guards `depth` and `file`; held for as long as any PocketLock of the
// process lives, so the file lock is taken by the outermost one only.
std::recursive_mutex& ProcessMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
int depth = 0;
velk::platform::SharedFile* file = nullptr;

}  // namespace

PocketLock::PocketLock() {
  ProcessMutex().lock();
  if (depth > 0) {
    ++depth;
    held_ = true;
    return;
  }
  std::string folder;
  auto* lock_file = new velk::platform::SharedFile();
  if (pocket_data_path(&folder) == 0 &&
      lock_file->OpenOrCreate(folder + "/pocket.lock", nullptr) &&
      lock_file->Lock()) {
    file = lock_file;
    depth = 1;
    held_ = true;
    return;
  }
  delete lock_file;
}

PocketLock::~PocketLock() {
  if (held_ && --depth == 0) {
    file->Unlock();
    delete file;
    file = nullptr;
  }
  ProcessMutex().unlock();
}
