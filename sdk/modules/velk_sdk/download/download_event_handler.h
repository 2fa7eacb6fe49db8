// The download manager's callback for the outside downloader library: turns
// each call into a report posted to the manager's host thread.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_EVENT_HANDLER_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_EVENT_HANDLER_H_

#include <memory>

#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/download/fetchwell_downloader.h"

namespace velk::downloader {

// Called on the library's threads; touches no queue, only posts.
class Download_event_handler : public IDownloadCallBack {
 public:
  explicit Download_event_handler(std::weak_ptr<Download_mgr::Pimpl> manager)
      : manager_(std::move(manager)) {}
  virtual ~Download_event_handler() = default;

  void OnDownloadTaskProgress(int32_t task_id, uint32_t status,
                              const uint32_t* values) override;
  void OnDownloadTaskFail(int32_t task_id, uint32_t error_code) override;
  void OnDownloadTaskSwitch(uint32_t first, uint32_t second) override;

 private:
  std::weak_ptr<Download_mgr::Pimpl> manager_;
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_EVENT_HANDLER_H_
