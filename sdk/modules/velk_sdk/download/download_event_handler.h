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

// The HTTP download tasks' listener in front of the manager. A task's job
// may report after the manager is gone (a stopped task still reports its
// result once it wakes), and jobs hold their listener by plain pointer, so
// the process keeps every sink: the manager detaches its own, which then
// answers nothing. `lock_` guards `manager_` as above.
class Http_event_sink final : public IDLEvent {
 public:
  explicit Http_event_sink(IDLEvent* manager) : manager_(manager) {}

  void Detach();
  void OnStep(uint32_t task_id, uint32_t downloaded, uint32_t total,
              uint32_t speed) override;
  void OnResult(uint32_t task_id, int32_t result, uint32_t file_size) override;

 private:
  std::mutex lock_;
  IDLEvent* manager_;
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_EVENT_HANDLER_H_
