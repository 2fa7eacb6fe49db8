// What the remote storage asks of a save work beyond the public space-work
// interface: where its content lies and whether it changed. The library's
// space work implements it; the storage sits below the space works and
// reaches them only through this.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_SAVE_WORK_CONTENT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_SAVE_WORK_CONTENT_H_

#include <cstdint>

#include "sdk/public/velk_space_work.h"

namespace velk {

// Game thread, as the work itself.
class SaveWorkContent {
 public:
  // The folder the work's content files lie in (UTF-8, with a final
  // separator): the fixed content folder once one is set.
  virtual VelkResult GetContentFolder(VelkString* folder) = 0;
  virtual bool IsContentBackupMissing() = 0;
  virtual VelkResult SetFixedContentDownloadPath(const VelkString& path) = 0;
  virtual VelkResult SetContentFileList(const VelkString& base_dir,
                                        const VelkArray<VelkString>& paths) = 0;
  virtual bool IsLocalContentNotChanged() = 0;
  virtual uint32_t GetLastSyncActivityTick() = 0;

  // `work`'s content side; null for a work of another implementation.
  static SaveWorkContent* Of(IVelkSpaceWork* work) {
    return dynamic_cast<SaveWorkContent*>(work);
  }

 protected:
  ~SaveWorkContent() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_SAVE_WORK_CONTENT_H_
