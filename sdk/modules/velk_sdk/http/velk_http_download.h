// The HTTP download tasks of one download manager, kept under numeric ids.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_DOWNLOAD_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_DOWNLOAD_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "sdk/modules/velk_sdk/http/idl_event.h"
#include "sdk/modules/velk_sdk/http/velk_http_task.h"

namespace velk {

// Called by the download manager, one call at a time; the lock guards the id
// counter and the map all the same, since a call may come from another
// thread than the last. The listener outlives the component.
class VelkHttpDownload {
 public:
  static constexpr uint32_t kLastTaskId = 0xFFFFFFFE;
  // Ids run from 1 to kLastTaskId and then start again at 1.
  static constexpr uint32_t NextTaskIdAfter(uint32_t id) {
    return id >= kLastTaskId ? 1 : id + 1;
  }

  explicit VelkHttpDownload(IDLEvent* listener);
  ~VelkHttpDownload();
  VelkHttpDownload(const VelkHttpDownload&) = delete;
  VelkHttpDownload& operator=(const VelkHttpDownload&) = delete;

  // The new task's id (1 to kLastTaskId, then 1 again); the task is not
  // started.
  uint32_t AddTask(const char* url, const char* save_path);
  // False for an unknown id; otherwise the task's answer.
  bool StartTask(uint32_t task_id);
  // False for an unknown id.
  bool StopTask(uint32_t task_id);
  // Stops the task and forgets it; a running job still reports its result.
  bool DelTask(uint32_t task_id);

 private:
  std::shared_ptr<VelkHttpTask> Find(uint32_t task_id);

  IDLEvent* const listener_;
  std::mutex lock_;  // guards next_task_id_ and tasks_
  uint32_t next_task_id_ = 1;
  std::map<uint32_t, std::shared_ptr<VelkHttpTask>> tasks_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_DOWNLOAD_H_
