// The download manager's callback for the outside downloader library: turns
// each call into a report posted to the manager's host thread.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_EVENT_HANDLER_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_EVENT_HANDLER_H_

#include <memory>
#include <mutex>

#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/download/fetchwell_downloader.h"

namespace velk::downloader {

// Called on the library's threads; touches no queue, only posts. It never
// holds the manager alive: a callback that took the last reference would end
// the manager on the library's own thread, which then shuts the library down
// from inside its callback. `lock_` guards `manager_` and is held while a
// report is posted, so Detach waits for a callback under way.
class Download_event_handler : public IDownloadCallBack {
 public:
  explicit Download_event_handler(Download_mgr::Pimpl* manager)
      : manager_(manager) {}
  virtual ~Download_event_handler() = default;

  // From the manager's destructor: later callbacks do nothing.
  void Detach();

  void OnDownloadTaskProgress(int32_t task_id, uint32_t status,
                              const uint32_t* values) override;
  void OnDownloadTaskFail(int32_t task_id, uint32_t error_code) override;
  void OnDownloadTaskSwitch(uint32_t first, uint32_t second) override;

 private:
  std::mutex lock_;
  Download_mgr::Pimpl* manager_;
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_EVENT_HANDLER_H_
