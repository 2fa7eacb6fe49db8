/*
 * Hands out ids for download tasks and passes start, stop and delete calls on to the task behind
 * an id. The lock covers only the counter and the map: Find copies the shared pointer under it,
 * and the task is then called without it. That copy keeps the task alive through the call even if
 * it is erased meanwhile. AddTask only stores a task, so StartTask has to follow before anything
 * is transferred.
 */
#include "sdk/modules/velk_sdk/http/velk_http_download.h"

#include "sdk/modules/velk_share/service/service_log.h"

namespace velk {

VelkHttpDownload::VelkHttpDownload(IDLEvent* listener) : listener_(listener) {}

VelkHttpDownload::~VelkHttpDownload() = default;

uint32_t VelkHttpDownload::AddTask(const char* url, const char* save_path) {
  std::shared_ptr<VelkHttpTask> task;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    id = next_task_id_;
    // Advanced under the same lock that read it, so two callers cannot receive the same number.
    next_task_id_ = NextTaskIdAfter(id);
    task = std::make_shared<VelkHttpTask>(id, url, save_path, listener_);
    tasks_[id] = task;
  }
  VELK_SERVICE_TRACE("[VelkHttpDownload][AddTask]URL: %s, file: %s ID: %u.",
                     service::UrlForLog(task->url()).c_str(),
                     save_path != nullptr ? save_path : "", id);
  return id;
}

std::shared_ptr<VelkHttpTask> VelkHttpDownload::Find(uint32_t task_id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = tasks_.find(task_id);
  return found == tasks_.end() ? nullptr : found->second;
}

bool VelkHttpDownload::StartTask(uint32_t task_id) {
  VELK_SERVICE_TRACE("[VelkHttpDownload][StartTask]task_id:%u.", task_id);
  std::shared_ptr<VelkHttpTask> task = Find(task_id);
  if (!task) return false;
  VELK_SERVICE_TRACE("[VelkHttpDownload][StartTask]Start task, task_id:%u.",
                     task_id);
  return task->Starts();
}

bool VelkHttpDownload::StopTask(uint32_t task_id) {
  VELK_SERVICE_TRACE("[VelkHttpDownload][StopTask]Call, task_id:%u.", task_id);
  std::shared_ptr<VelkHttpTask> task = Find(task_id);
  if (!task) return false;
  VELK_SERVICE_TRACE("[VelkHttpDownload][StopTask]Stop task, task_id:%u.",
                     task_id);
  task->Stop();
  return true;
}

bool VelkHttpDownload::DelTask(uint32_t task_id) {
  VELK_SERVICE_TRACE("[VelkHttpDownload][DelTask]Call, task_id:%u.", task_id);
  std::shared_ptr<VelkHttpTask> task = Find(task_id);
  if (!task) return false;
  VELK_SERVICE_TRACE("[VelkHttpDownload][DelTask]Delete task, task_id:%u.",
                     task_id);
  // Stopped before it is erased, because afterwards its id no longer leads to it and StopTask
  // would answer false.
  task->Stop();
  std::lock_guard<std::mutex> hold(lock_);
  tasks_.erase(task_id);
  return true;
}

}  // namespace velk
