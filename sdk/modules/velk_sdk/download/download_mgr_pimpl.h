// The download manager's state and work. Reports from the downloaders'
// threads become records posted to the manager's hidden window; `update`, on
// the window's thread, delivers them, so queue changes from reports and every
// listener call happen there. `lock_` (recursive) guards the queues, the
// tasks' fields and the deferred deletion lists, and is the only lock under
// which the library module is used; `listeners_lock_` guards the listener
// list alone. Neither is held while a listener runs: a listener that sends
// to a pipe waits for the pipe manager's lock, whose holder (the pump,
// dispatching a request) may be waiting for `lock_` on another thread.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_MGR_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_MGR_PIMPL_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/common/wnd_msg_receiver.h"
#include "sdk/modules/velk_sdk/download/download_mgr.h"
#include "sdk/modules/velk_sdk/download/download_task_desc.h"
#include "sdk/modules/velk_sdk/download/fetchwell_module.h"
#include "sdk/modules/velk_sdk/http/idl_event.h"
#include "sdk/modules/velk_sdk/http/velk_http_download.h"

namespace velk::downloader {

class Download_event_handler;
class Http_event_sink;

class Download_mgr::Pimpl final : public std::enable_shared_from_this<Pimpl>,
                                  public WndMsgReceiver,
                                  public IDLEvent {
 public:
  static constexpr uint32_t kMsgStarted = 1124;
  static constexpr uint32_t kMsgResult = 1125;
  static constexpr uint32_t kMsgProgress = 1126;
  static constexpr uint32_t kUpdateIntervalMs = 30;
  static constexpr uint32_t kDeletionIntervalMs = 10000;
  static constexpr uint32_t kLibraryConcurrency = 10;

  // What the manager asks of the rest of the process; tests hand in their
  // own.
  struct Outside {
    // The 32-bit millisecond tick.
    std::function<uint32_t()> tick;
    Fetchwell_module::Outside module;
    // The task id counter; the process-wide one unless a test brings one.
    std::atomic<uint32_t>* next_task_id = nullptr;
    // Test seam: which downloader runs a new task (kind 0 when unset).
    std::function<uint32_t(const std::string& url)> kind_for_testing;
  };
  static Outside LibraryOutside();

  explicit Pimpl(Outside outside);
  ~Pimpl();

  // Creates the window (on the calling thread), the library module and the
  // HTTP download component. Run once, right after construction.
  void init();

  void add_listener(std::weak_ptr<IDownload_mgr_event> listener);
  int32_t download(const char* url, const char* local_path, uint64_t game_id,
                   uint32_t queue_index, uint32_t download_type);
  bool cancel(uint32_t task_id);
  bool pause(uint32_t task_id);
  bool resume(uint32_t task_id);
  bool SetSpeedLimit(int32_t limit);
  bool SetTaskSpeedLimit(uint32_t task_id, int32_t limit);
  void set_init_option(uint32_t option);
  void add_upload_request();
  void remove_upload_request();
  void update();
  void uninitialize();
  void SetFetchwellPath(const std::u16string& path);

  // From the downloaders' threads. `downloaded` comes with a finished
  // transfer's last report.
  void PostProgress(int32_t library_id, uint32_t kind, uint64_t downloaded,
                    uint64_t total, uint32_t speed);
  void PostLibraryResult(int32_t library_id, uint32_t kind, uint32_t code,
                         uint64_t total, std::optional<uint64_t> downloaded);

  // IDLEvent, from the HTTP tasks' workers.
  void OnStep(uint32_t task_id, uint32_t downloaded, uint32_t total,
              uint32_t speed) override;
  void OnResult(uint32_t task_id, int32_t result, uint32_t file_size) override;

  intptr_t OnMessage(platform::WindowHandle window, uint32_t message,
                     uintptr_t wparam, intptr_t lparam) override;

 private:
  using TaskPtr = std::shared_ptr<Download_task_desc>;
  using TaskList = std::deque<TaskPtr>;

  struct Queue {
    uint32_t type = 0;
    size_t max_running = 0;
    TaskList waiting;
    TaskList running;
  };

  // The records behind the three messages.
  struct StartedRecord {
    uint32_t task_id;
    uint64_t game_id;
    uint32_t queue_type;
  };
  struct ResultRecord {
    TaskPtr task;  // set for a manager failure
    uint32_t code = 0;
    int32_t library_id = -1;
    uint32_t kind = 0;
    uint64_t total = 0;
    std::optional<uint64_t> downloaded;
  };
  struct ProgressRecord {
    int32_t library_id;
    uint32_t kind;
    uint64_t downloaded;
    uint64_t total;
    uint32_t speed;
  };

  template <typename Record>
  void Post(uint32_t message, Record* record);
  void ReportFailure(const TaskPtr& task, uint32_t code);

  void schedule(Queue& queue);
  // Creates and starts the first waiting task; false when it is gone.
  bool StartLibraryTask(const TaskPtr& task);
  bool StartHttpTask(const TaskPtr& task);
  bool StopInDownloader(const TaskPtr& task);
  // A task that left the queues for good, as its listeners hear of it.
  struct Finished {
    Download_task_desc task;
    uint32_t code;
    uint64_t total;
  };
  // Under `lock_`; what it finished goes to the listeners after the lock is
  // given back.
  void handle_result_event(const ResultRecord& record,
                           std::vector<Finished>* finished);
  bool QueueRetry(const Download_task_desc& failed);
  void DeferredDeletion();
  bool AllQueuesEmpty() const;
  void DiscardPending();
  TaskPtr FindRunning(int32_t library_id, uint32_t kind);

  std::vector<std::shared_ptr<IDownload_mgr_event>> LiveListeners();
  void NotifyResult(const Download_task_desc& task, uint32_t code,
                    uint64_t total);

  Outside outside_;
  std::recursive_mutex lock_;
  std::array<Queue, kDownloadQueueCount> queues_;
  std::shared_ptr<Download_event_handler> handler_;
  std::unique_ptr<Fetchwell_module> module_;
  Http_event_sink* http_sink_ = nullptr;  // kept by the process
  std::unique_ptr<VelkHttpDownload> http_;
  std::vector<int32_t> library_deletions_;
  std::vector<int32_t> http_deletions_;

  std::mutex listeners_lock_;
  std::vector<std::weak_ptr<IDownload_mgr_event>> listeners_;

  // Host thread only.
  bool discarding_ = false;
  bool updated_once_ = false;
  uint64_t last_update_ = 0;
  uint64_t last_deletion_ = 0;
  std::atomic<int32_t> upload_requests_{0};
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_MGR_PIMPL_H_
