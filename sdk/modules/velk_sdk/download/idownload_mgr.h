// The download manager's interface. The order of the operations is fixed.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_IDOWNLOAD_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_IDOWNLOAD_MGR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/download/idownload_mgr_event.h"

namespace velk::downloader {

// Result codes the manager reports besides the downloaders' own.
inline constexpr uint32_t kDownloadOk = 0;
inline constexpr uint32_t kDownloadStopFailed = 2001;
inline constexpr uint32_t kDownloadStartFailed = 2002;
inline constexpr uint32_t kDownloadDeleteFailed = 2003;
inline constexpr uint32_t kDownloadCreateFailed = 2004;
inline constexpr uint32_t kDownloadNoDownloader = 2008;

inline constexpr uint32_t kDownloadQueueCount = 5;

// Any thread may call; `update` belongs to the host thread, which receives
// the listeners' calls.
class IDownload_mgr {
 public:
  virtual ~IDownload_mgr() = default;
  virtual void add_listener(std::weak_ptr<IDownload_mgr_event> listener) = 0;
  // The task id, or -1. `download_type` is not used.
  virtual int32_t download(const char* url, const char* local_path,
                           uint64_t game_id, uint32_t queue_index,
                           uint32_t download_type) = 0;
  virtual bool cancel(uint32_t task_id) = 0;
  virtual bool pause(uint32_t task_id) = 0;
  virtual bool resume(uint32_t task_id) = 0;
  virtual bool reserved_check(uint32_t value) = 0;
  virtual bool SetSpeedLimit(int32_t limit) = 0;
  virtual bool SetTaskSpeedLimit(uint32_t task_id, int32_t limit) = 0;
  virtual void set_init_option(uint32_t option) = 0;
  virtual void add_upload_request() = 0;
  virtual void remove_upload_request() = 0;
  virtual uint32_t get_upload_open_time() = 0;
  virtual void update() = 0;
  virtual void uninitialize() = 0;
  virtual void SetFetchwellPath(const std::u16string& path) = 0;
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_IDOWNLOAD_MGR_H_
