// The listener of the download manager. The order of the operations is fixed;
// each does nothing unless overridden.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_IDOWNLOAD_MGR_EVENT_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_IDOWNLOAD_MGR_EVENT_H_

#include <cstdint>

namespace velk::downloader {

// Called on the manager's window thread (the thread that runs its update),
// never under the manager's lock: a listener may call the manager again and
// may wait for another thread that is calling it.
class IDownload_mgr_event {
 public:
  virtual ~IDownload_mgr_event() = default;
  virtual void OnDownloadProgress(uint32_t /*task_id*/, uint64_t /*game_id*/,
                                  uint64_t /*downloaded*/, uint64_t /*total*/,
                                  uint32_t /*speed*/) {}
  virtual void OnDownloadResult(uint32_t /*task_id*/, uint64_t /*game_id*/,
                                const char* /*url*/, const char* /*local_path*/,
                                uint32_t /*result*/, bool /*canceled*/,
                                uint64_t /*downloaded*/, uint64_t /*total*/) {}
  virtual void OnDownloadStart(uint32_t /*task_id*/, uint64_t /*game_id*/,
                               uint32_t /*queue_type*/) {}
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_IDOWNLOAD_MGR_EVENT_H_
