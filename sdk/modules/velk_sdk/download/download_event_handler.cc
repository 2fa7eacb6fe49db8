/*
 * Carries the reports of the outside library and of the HTTP tasks to the download manager, which
 * posts them on as messages. Both classes hold a plain pointer to the manager and test it under
 * their own lock before each use. Detach clears it under the same lock, so once Detach returns no
 * callback can reach the manager.
 */
#include "sdk/modules/velk_sdk/download/download_event_handler.h"

#include "sdk/modules/velk_share/service/service_log.h"

namespace velk::downloader {

void Download_event_handler::OnDownloadTaskProgress(int32_t task_id,
                                                    uint32_t status,
                                                    const uint32_t* values) {
  // The library may pass no values, and the counts then read as zero. Otherwise the array must
  // hold three entries: bytes done, total and speed.
  uint32_t downloaded = values != nullptr ? values[0] : 0;
  uint32_t total = values != nullptr ? values[1] : 0;
  uint32_t speed = values != nullptr ? values[2] : 0;
  VELK_SERVICE_TRACE(
      "[Download_mgr]download progress event from fetchw dl: task (%d), status "
      "(%u), download size (%u), total (%u), speed (%u)",
      task_id, status, downloaded, total, speed);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (manager_ != nullptr && status == kFetchwellStatusProgress) {
      manager_->PostProgress(task_id, kTaskKindLibrary, downloaded, total,
                             speed);
    } else if (manager_ != nullptr && status == kFetchwellStatusFinished) {
      // Code 0 marks success, and the byte count travels with the result so the task's last figure
      // is exact. Any other status posts nothing.
      manager_->PostLibraryResult(task_id, kTaskKindLibrary, 0, total,
                                  downloaded);
    }
  }
  VELK_SERVICE_TRACE("[Download_mgr]download progress event handled");
}

void Download_event_handler::OnDownloadTaskFail(int32_t task_id,
                                                uint32_t error_code) {
  VELK_SERVICE_ERROR(
      "[Download_mgr]download fail event from fetchw dl: task (%d), err (%u)",
      task_id, error_code);
  std::lock_guard<std::mutex> hold(lock_);
  if (manager_ != nullptr) {
    // With no byte count given, the task keeps the one from its last progress report, so listeners
    // still learn how far it got.
    manager_->PostLibraryResult(task_id, kTaskKindLibrary, error_code, 0,
                                std::nullopt);
  }
}

void Download_event_handler::Detach() {
  std::lock_guard<std::mutex> hold(lock_);
  manager_ = nullptr;
}

void Download_event_handler::OnDownloadTaskSwitch(uint32_t, uint32_t) {
  VELK_SERVICE_TRACE("[Download_mgr]download switch event from fetchw dl");
}

void Http_event_sink::Detach() {
  std::lock_guard<std::mutex> hold(lock_);
  manager_ = nullptr;
}

void Http_event_sink::OnStep(uint32_t task_id, uint32_t downloaded,
                             uint32_t total, uint32_t speed) {
  std::lock_guard<std::mutex> hold(lock_);
  if (manager_ != nullptr) manager_->OnStep(task_id, downloaded, total, speed);
}

void Http_event_sink::OnResult(uint32_t task_id, int32_t result,
                               uint32_t file_size) {
  std::lock_guard<std::mutex> hold(lock_);
  if (manager_ != nullptr) manager_->OnResult(task_id, result, file_size);
}

}  // namespace velk::downloader
