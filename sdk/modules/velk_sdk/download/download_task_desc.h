// One download of the download manager, shared by its queues.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_TASK_DESC_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_TASK_DESC_H_

#include <cstdint>
#include <string>

namespace velk::downloader {

// Which downloader runs a task.
inline constexpr uint32_t kTaskKindLibrary = 0;
inline constexpr uint32_t kTaskKindHttp = 1;

// Read and written under the manager's lock only.
struct Download_task_desc {
  std::string url;         // UTF-8
  std::string local_path;  // UTF-8
  uint64_t game_id = 0;
  uint32_t id = 0;          // the manager's id; a retry keeps it
  int32_t library_id = -1;  // the downloader's id, -1 until it made the task
  bool paused = false;
  bool needs_create = true;
  uint64_t downloaded = 0;  // follows the progress reports
  bool canceled = false;
  uint32_t queue_index = 0;
  bool retried = false;
  uint32_t kind = kTaskKindLibrary;
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_TASK_DESC_H_
