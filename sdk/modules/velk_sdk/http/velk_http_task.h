// One HTTP download into a local file, run on a task-pool worker with up to
// three attempts, reporting progress and the outcome to its listener.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_TASK_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_TASK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/exclusive_file.h"
#include "sdk/modules/velk_sdk/http/idl_event.h"

namespace velk {

// `Starts` and `Stop` come from the owner's thread, `Execute` and the
// libcurl callbacks from the one worker of the job. The state is the only
// word both write; the file and the sizes belong to the worker.
class VelkHttpTask : public std::enable_shared_from_this<VelkHttpTask> {
 public:
  enum State : uint32_t {
    kNew = 0,
    kRunning = 1,
    kStopped = 2,
    kFinished = 4,
  };

  // A URL without "http:" or "https:" gets "http:" in front.
  VelkHttpTask(uint32_t task_id, const char* url, const char* save_path,
               IDLEvent* listener);
  virtual ~VelkHttpTask();
  VelkHttpTask(const VelkHttpTask&) = delete;
  VelkHttpTask& operator=(const VelkHttpTask&) = delete;

  // Posts the job of a new task; true for a task already running or
  // finished, false for a stopped one.
  bool Starts();
  // Unless finished, the task becomes stopped; a running transfer aborts at
  // its next progress call. Waits 100 ms.
  void Stop();

  uint32_t task_id() const { return task_id_; }
  const std::string& url() const { return url_; }
  uint32_t state() const { return state_.load(); }

 protected:
  virtual void Execute();

 private:
  static int OnProgress(void* task, int64_t total, int64_t downloaded,
                        int64_t upload_total, int64_t uploaded);
  static size_t OnWriteFile(char* data, size_t size, size_t count, void* task);

  void ChangeHostIP(void* curl);
  int NotifyStep(uint64_t downloaded, uint64_t total);
  size_t SaveData(const char* data, size_t size);
  bool CheckFile();
  void NotifyRlt(int32_t result);
  uint32_t ElapsedMs() const;

  const uint32_t task_id_;
  std::string url_;
  std::string save_path_;
  IDLEvent* const listener_;
  std::atomic<uint32_t> state_{kNew};
  // A second start before the job begins must not post a second job.
  std::atomic<bool> posted_{false};
  uint32_t start_tick_ = 0;
  std::optional<platform::ExclusiveFile> file_;
  // Whether this job made the file, so a failure removes only its own.
  bool file_created_ = false;
  uint64_t file_size_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_TASK_H_
