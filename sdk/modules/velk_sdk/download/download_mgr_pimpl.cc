/*
 * Runs downloads through five queues: download() appends to a waiting list, and update() moves
 * tasks to running and starts them in the library or the HTTP downloader. Reports come back as
 * window messages whose heap records the poster hands over and OnMessage frees. OnMessage matches
 * a report to its task under lock_, then calls the listeners with that lock released. Ended
 * transfers are stopped at once but deleted later by DeferredDeletion. init() must run before the
 * other calls, since it makes the library module they use.
 */
#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"

#include <algorithm>
#include <cctype>

#include "platform/file_system.h"
#include "platform/private_dir.h"
#include "platform/tick.h"
#include "sdk/modules/velk_sdk/download/download_event_handler.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk::downloader {

using Pimpl = Download_mgr::Pimpl;

namespace {

// The fixed part of a queue: max_running caps its running list, and type is the number listeners
// get when one of its tasks starts.
struct QueueShape {
  uint32_t type;
  size_t max_running;
};
// The position in this table is the queue_index given to download(). Type equals position here, so
// listeners see the number the caller used. Queues 0 and 1 run up to six tasks at once, the others
// one after another.
constexpr QueueShape kQueueShapes[kDownloadQueueCount] = {
    {0, 6}, {1, 6}, {2, 1}, {3, 1}, {4, 1}};

// Codes of the manager's own; never retried.
bool IsFinalCode(uint32_t code) {
  // Both ends of the range are included: 2000 and 2008 are final, while 2009 goes on to
  // QueueRetry.
  return code == kDownloadOk || (code >= 2000 && code <= 2008);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

// Gives end() when no task has the id. The caller holds lock_ for as long as it uses the iterator.
template <typename List>
typename List::iterator FindTask(List& list, uint32_t task_id) {
  return std::find_if(list.begin(), list.end(),
                      [task_id](const auto& t) { return t->id == task_id; });
}

// Every HTTP sink a manager of this process made, detached or not: HTTP jobs
// may still call one after its manager is gone.
Http_event_sink* KeepHttpSink(std::unique_ptr<Http_event_sink> sink) {
  static std::mutex lock;
  // Allocated and never freed, so no destructor at process exit can take a sink away from a job
  // that still calls it.
  static auto* kept = new std::vector<std::unique_ptr<Http_event_sink>>;
  std::lock_guard<std::mutex> hold(lock);
  kept->push_back(std::move(sink));
  // The vector may move its entries when it grows, but each sink stays where it was allocated, so
  // this pointer remains good.
  return kept->back().get();
}

// One counter for the whole process keeps the ids of several managers apart. It starts at 0, so 0
// is a real task id and not a sign of failure.
std::atomic<uint32_t>& ProcessTaskIds() {
  static std::atomic<uint32_t> next{0};
  return next;
}

}  // namespace

Pimpl::Outside Pimpl::LibraryOutside() {
  Outside outside;
  outside.tick = [] { return platform::GetTickCount(); };
  outside.module = Fetchwell_module::LibraryOutside();
  outside.next_task_id = &ProcessTaskIds();
  return outside;
}

Pimpl::Pimpl(Outside outside) : outside_(std::move(outside)) {
  // Without a counter of its own a manager shares the process's one, so download() can use the
  // pointer untested.
  if (outside_.next_task_id == nullptr) {
    outside_.next_task_id = &ProcessTaskIds();
  }
  for (size_t i = 0; i < kDownloadQueueCount; ++i) {
    queues_[i].type = kQueueShapes[i].type;
    queues_[i].max_running = kQueueShapes[i].max_running;
  }
}

Pimpl::~Pimpl() {
  // Detaching comes first: it waits for a callback under way, and afterwards neither sink posts a
  // message carrying this object's address. DiscardPending can then free the records already
  // queued without new ones arriving behind it.
  if (handler_) handler_->Detach();
  if (http_sink_ != nullptr) http_sink_->Detach();
  DiscardPending();
  // The library's threads end inside the module's shut-down, before the
  // handler they call goes.
  module_.reset();
  http_.reset();
  handler_.reset();
}

void Pimpl::init() {
  VELK_SERVICE_TRACE("Download_mgr::Pimpl init");
  // Having no window does not stop init. Post then frees each record instead of sending it.
  if (!Create()) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl init, no window: reports cannot reach the "
        "listeners");
  }
  // The handler has to exist before the module, which is given it as the library's callback.
  handler_ = std::make_shared<Download_event_handler>(this);
  module_ = std::make_unique<Fetchwell_module>(kLibraryConcurrency, handler_,
                                               outside_.module);
  http_sink_ = KeepHttpSink(std::make_unique<Http_event_sink>(this));
  http_ = std::make_unique<VelkHttpDownload>(http_sink_);
}

void Pimpl::add_listener(std::weak_ptr<IDownload_mgr_event> listener) {
  std::lock_guard<std::mutex> hold(listeners_lock_);
  listeners_.push_back(std::move(listener));
}

// Takes strong references under the lock and returns them, so listeners are called without
// listeners_lock_ held, cannot vanish during the round, and may themselves call add_listener.
// Listeners that are gone are skipped.
std::vector<std::shared_ptr<IDownload_mgr_event>> Pimpl::LiveListeners() {
  std::vector<std::shared_ptr<IDownload_mgr_event>> live;
  std::lock_guard<std::mutex> hold(listeners_lock_);
  for (const auto& weak : listeners_) {
    if (auto listener = weak.lock()) live.push_back(std::move(listener));
  }
  return live;
}

// Only queues the task and returns its id, or -1 if it was refused; the transfer starts in a later
// update().
int32_t Pimpl::download(const char* url, const char* local_path,
                        uint64_t game_id, uint32_t queue_index,
                        uint32_t /*download_type*/) {
  if (url == nullptr || local_path == nullptr) {
    VELK_SERVICE_TRACE("Download_mgr::download, url or local_path is NULL");
    return -1;
  }
  VELK_SERVICE_TRACE("Download_mgr::Pimpl download, download_type:%d", 0);
  if (url[0] == '\0' || local_path[0] == '\0') {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl download, url or local_path is empty");
    return -1;
  }
  if (queue_index >= kDownloadQueueCount) {
    VELK_SERVICE_ERROR("Download_mgr::Pimpl download, no queue %u",
                       queue_index);
    return -1;
  }
  std::string path = local_path;
  size_t slash = path.find_last_of('/');
  // For "/data/a/f.zip" the parent is "/data/a". A bare file name, or one directly under the root
  // such as "/f.zip", has no folder to create.
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    std::string error;
    if (platform::KindOf(parent) != platform::PathKind::kDirectory &&
        !platform::CreateMissingFolders(parent, &error)) {
      VELK_SERVICE_ERROR(
          "Download_mgr::Pimpl download, create parent dir failed, %s",
          error.c_str());
      return -1;
    }
  }
  auto task = std::make_shared<Download_task_desc>();
  task->url = url;
  task->local_path = path;
  task->game_id = game_id;
  task->queue_index = queue_index;
  task->kind = outside_.kind_for_testing ? outside_.kind_for_testing(task->url)
                                         : kTaskKindLibrary;
  task->id = outside_.next_task_id->fetch_add(1);
  // Read now, because the move into the queue below empties the pointer.
  uint32_t id = task->id;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    queues_[queue_index].waiting.push_back(std::move(task));
  }
  return static_cast<int32_t>(id);
}

// Takes over the record: after a successful post OnMessage frees it, otherwise it is deleted here.
// The record type must be the one OnMessage casts to for this message number, as nothing checks
// the pair.
template <typename Record>
void Pimpl::Post(uint32_t message, Record* record) {
  platform::WindowHandle window = GetHwnd();
  if (window == 0 || !platform::PostWindowMessage(
                         window, message, reinterpret_cast<uintptr_t>(this),
                         reinterpret_cast<intptr_t>(record))) {
    VELK_SERVICE_ERROR("Download_mgr::Pimpl post %u failed, report lost",
                       message);
    delete record;
  }
}

// The record carries the task itself, because callers have already taken it out of the queues and
// a search by library id would find nothing.
void Pimpl::ReportFailure(const TaskPtr& task, uint32_t code) {
  auto* record = new ResultRecord;
  record->task = task;
  record->code = code;
  Post(kMsgResult, record);
}

void Pimpl::PostProgress(int32_t library_id, uint32_t kind, uint64_t downloaded,
                         uint64_t total, uint32_t speed) {
  Post(kMsgProgress,
       new ProgressRecord{library_id, kind, downloaded, total, speed});
}

// Leaves the record's task empty, which tells OnMessage to look it up by library id and kind. An
// empty byte count means the task keeps its last known one.
void Pimpl::PostLibraryResult(int32_t library_id, uint32_t kind, uint32_t code,
                              uint64_t total,
                              std::optional<uint64_t> downloaded) {
  auto* record = new ResultRecord;
  record->code = code;
  record->library_id = library_id;
  record->kind = kind;
  record->total = total;
  record->downloaded = downloaded;
  Post(kMsgResult, record);
}

void Pimpl::OnStep(uint32_t task_id, uint32_t downloaded, uint32_t total,
                   uint32_t speed) {
  PostProgress(static_cast<int32_t>(task_id), kTaskKindHttp, downloaded, total,
               speed);
}

void Pimpl::OnResult(uint32_t task_id, int32_t result, uint32_t file_size) {
  // The file size serves as both total and bytes done. A negative result turns into a large code:
  // -1 becomes 4294967295, which lies outside the final codes and so may lead to a retry.
  PostLibraryResult(static_cast<int32_t>(task_id), kTaskKindHttp,
                    static_cast<uint32_t>(result), file_size, file_size);
}

// Has to be called again and again on the host thread. Scheduling and deletion wait for the
// interval, but the messages are pumped on every call, so reports are not held back by it.
void Pimpl::update() {
  uint64_t now = outside_.tick();
  // A tick below the last one is a wrap, and counts as elapsed.
  bool due = !updated_once_ || now < last_update_ ||
             now - last_update_ >= kUpdateIntervalMs;
  if (due) {
    // The first pass starts the deletion clock, so the first clean-up comes a full interval later
    // and not at once.
    if (!updated_once_) last_deletion_ = now;
    updated_once_ = true;
    last_update_ = now;
    for (Queue& queue : queues_) {
      // Taken anew for each queue, so calls from other threads can get in between.
      std::lock_guard<std::recursive_mutex> hold(lock_);
      schedule(queue);
    }
    if (now < last_deletion_ || now - last_deletion_ > kDeletionIntervalMs) {
      last_deletion_ = now;
      DeferredDeletion();
    }
  }
  // The reports of this call and of the downloaders' threads reach the
  // listeners here, on the host thread.
  platform::PumpWindowMessagesOf(GetHwnd());
}

// Starts at most one task per call, so an empty queue with six places needs six due updates to
// fill. The caller holds lock_.
void Pimpl::schedule(Queue& queue) {
  if (queue.running.size() >= queue.max_running) return;
  // A paused task is passed over without blocking those behind it; the rest start in list order.
  auto it = std::find_if(queue.waiting.begin(), queue.waiting.end(),
                         [](const TaskPtr& t) { return !t->paused; });
  if (it == queue.waiting.end()) return;
  TaskPtr task = *it;
  // Leaves the waiting list before the start is tried, so a task whose start fails is in no list
  // when its failure is reported.
  queue.waiting.erase(it);
  bool started = task->kind == kTaskKindHttp ? StartHttpTask(task)
                                             : StartLibraryTask(task);
  if (!started) return;  // reported, and out of every list
  // A task that was paused and resumed, or is being retried, passes here again, so listeners can
  // hear of several starts for one id.
  Post(kMsgStarted, new StartedRecord{task->id, task->game_id, queue.type});
  VELK_SERVICE_TRACE("Download_mgr::Pimpl schedule - %d from wa to ra",
                     task->library_id);
  // lock_ has been held since before the start, so the report of a very quick transfer cannot be
  // looked up until the task is in this list.
  queue.running.push_back(std::move(task));
}

bool Pimpl::StartLibraryTask(const TaskPtr& task) {
  // Already false for a task that ran and was paused: it keeps its library id, and StartTask goes
  // on with that one instead of making a second.
  if (task->needs_create) {
    if (!module_->is_ready()) {
      VELK_SERVICE_ERROR("Download_mgr::Pimpl schedule - cannot load dl");
      ReportFailure(task, kDownloadNoDownloader);
      return false;
    }
    task->library_id = module_->get_downloader()->CreateTask(
        task->url.c_str(), task->local_path.c_str());
    VELK_SERVICE_TRACE(
        "Download_mgr::Pimpl schedule - create a new download task : %d, from "
        "%s, to %s",
        task->library_id, service::UrlForLog(task->url).c_str(),
        task->local_path.c_str());
    // No task was made in the library, so unlike the failed start below there is no id to queue
    // for deletion.
    if (task->library_id == -1) {
      VELK_SERVICE_ERROR(
          "Download_mgr::Pimpl schedule - cannot create download task");
      ReportFailure(task, kDownloadCreateFailed);
      return false;
    }
    task->needs_create = false;
  }
  // The library answers 0 for failure here, as it does for StopTask and DelTask.
  if (module_->is_ready() &&
      module_->get_downloader()->StartTask(task->library_id) == 0) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl update - start - cannot start download task");
    // The library still holds the task it made.
    library_deletions_.push_back(task->library_id);
    ReportFailure(task, kDownloadStartFailed);
    return false;
  }
  return true;
}

bool Pimpl::StartHttpTask(const TaskPtr& task) {
  if (!http_) {
    VELK_SERVICE_ERROR("Download_mgr::Pimpl schedule - http download null");
    ReportFailure(task, kDownloadNoDownloader);
    return false;
  }
  if (task->needs_create) {
    task->library_id = static_cast<int32_t>(
        http_->AddTask(task->url.c_str(), task->local_path.c_str()));
    VELK_SERVICE_TRACE(
        "Download_mgr::Pimpl schedule - create a new http download task : %d, "
        "from %s, to %s",
        task->library_id, service::UrlForLog(task->url).c_str(),
        task->local_path.c_str());
    task->needs_create = false;
  }
  if (!http_->StartTask(static_cast<uint32_t>(task->library_id))) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl update - start - cannot start http download "
        "task");
    ReportFailure(task, kDownloadStartFailed);
    return false;
  }
  return true;
}

// Stops first, then deletes, and is true only if both worked. A refused step sends its own code
// through ReportFailure, so the task must already be out of the queues. A library that is not
// ready gives false with no report.
bool Pimpl::StopInDownloader(const TaskPtr& task) {
  if (task->kind == kTaskKindHttp) {
    uint32_t id = static_cast<uint32_t>(task->library_id);
    if (!http_ || !http_->StopTask(id)) {
      VELK_SERVICE_ERROR(
          "Download_mgr::Pimpl cancel - stop - cannot cancel http download "
          "task");
      ReportFailure(task, kDownloadStopFailed);
      return false;
    }
    if (!http_->DelTask(id)) {
      VELK_SERVICE_ERROR(
          "Download_mgr::Pimpl cancel - del - cannot cancel http download "
          "task");
      ReportFailure(task, kDownloadDeleteFailed);
      return false;
    }
    return true;
  }
  if (!module_->is_ready()) return false;
  IFetchwellDownloader* library = module_->get_downloader();
  if (library->StopTask(task->library_id) == 0) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl cancel - stop - cannot cancel download task");
    ReportFailure(task, kDownloadStopFailed);
    return false;
  }
  if (library->DelTask(task->library_id) == 0) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl cancel - del - cannot cancel download task");
    ReportFailure(task, kDownloadDeleteFailed);
    return false;
  }
  return true;
}

// A successful cancel is told by the return value alone: the task is in no list any more, so a
// late result for it matches nothing and no listener is called. A refused stop or delete does
// reach the listeners, as a failed result.
bool Pimpl::cancel(uint32_t task_id) {
  VELK_SERVICE_TRACE("Download_mgr::Pimpl cancel");
  bool canceled = false;
  for (Queue& queue : queues_) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (auto it = FindTask(queue.waiting, task_id); it != queue.waiting.end()) {
      TaskPtr task = *it;
      queue.waiting.erase(it);
      // Set before the downloader is asked, because a failure report passes this flag on to the
      // listeners.
      task->canceled = true;
      // A task the downloader never made needs nobody's consent.
      canceled |= task->needs_create || StopInDownloader(task);
    } else if (auto run = FindTask(queue.running, task_id);
               run != queue.running.end()) {
      // This copy keeps the task alive once its list entry is erased.
      TaskPtr task = *run;
      queue.running.erase(run);
      VELK_SERVICE_TRACE(
          "[gl][downloader]Stop task with id=%d, url=%s, dest=%s",
          task->library_id, service::UrlForLog(task->url).c_str(),
          task->local_path.c_str());
      task->canceled = true;
      canceled |= StopInDownloader(task);
    }
  }
  if (!canceled) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl cancel - cannot cancel download task");
  }
  return canceled;
}

// A waiting task is only flagged and keeps its place; a running one is stopped in the library and
// goes back to waiting. Running HTTP tasks are not matched, so pausing one returns false.
bool Pimpl::pause(uint32_t task_id) {
  VELK_SERVICE_TRACE("Download_mgr::Pimpl pause");
  bool paused = false;
  for (Queue& queue : queues_) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (auto it = FindTask(queue.waiting, task_id); it != queue.waiting.end()) {
      (*it)->paused = true;
      paused = true;
      continue;
    }
    auto run = std::find_if(
        queue.running.begin(), queue.running.end(), [&](const TaskPtr& t) {
          return t->id == task_id && t->kind == kTaskKindLibrary;
        });
    if (run == queue.running.end()) continue;
    TaskPtr task = *run;
    if (module_->is_ready() &&
        module_->get_downloader()->StopTask(task->library_id) == 0) {
      // The transfer goes on, so the task stays running and unpaused.
      VELK_SERVICE_ERROR(
          "Download_mgr::Pimpl pause - stop - cannot pause download task");
      continue;
    }
    task->paused = true;
    queue.running.erase(run);
    // Ahead of the tasks that never started, behind those that did.
    auto place = std::find_if(queue.waiting.begin(), queue.waiting.end(),
                              [](const TaskPtr& t) { return t->needs_create; });
    // With A already started once and B and C new, the waiting list A, B, C becomes A, R, B, C
    // when R is paused. Once resumed, R is therefore picked before B and C.
    queue.waiting.insert(place, std::move(task));
    paused = true;
  }
  if (!paused) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl pause - cannot pause download task");
  }
  return paused;
}

// Only clears the flag: update() restarts the task when its queue has a free place. An id that is
// unknown, running or waiting unpaused gives false.
bool Pimpl::resume(uint32_t task_id) {
  VELK_SERVICE_ERROR("Download_mgr::Pimpl resume");
  bool resumed = false;
  for (Queue& queue : queues_) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const TaskPtr& task : queue.waiting) {
      if (task->id == task_id && task->paused) {
        task->paused = false;
        resumed = true;
      }
    }
  }
  if (!resumed) {
    VELK_SERVICE_ERROR(
        "Download_mgr::Pimpl resume - cannot resume download task");
  }
  return resumed;
}

bool Pimpl::SetTaskSpeedLimit(uint32_t task_id, int32_t limit) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!module_->is_ready()) return false;
  TaskPtr task;
  for (Queue& queue : queues_) {
    // Walks pointers to the two lists, so neither is copied.
    for (const TaskList* list : {&queue.waiting, &queue.running}) {
      for (const TaskPtr& t : *list) {
        if (!task && t->id == task_id) task = t;
      }
    }
  }
  // The task needs a library id, so one the library has not yet made gives false. The limit is not
  // stored in the task, and a retry, which makes a new library task, does not inherit it. Here
  // only 1 counts as success.
  bool ok = task && task->kind == kTaskKindLibrary && task->library_id != -1 &&
            module_->get_downloader()->SetTaskSpeedLimit(task->library_id,
                                                         limit) == 1;
  VELK_SERVICE_TRACE(
      "[Download_mgr]SetTaskSpeedLimit, task_id:%u, speed_limit:%d, ret=%s",
      task_id, limit, ok ? "success" : "failed");
  return ok;
}

bool Pimpl::SetSpeedLimit(int32_t limit) {
  VELK_SERVICE_TRACE("[Download_mgr]SetSpeedLimit, speed_limit:%d", limit);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The limit is not kept on this side: when the library is not ready the answer is false and the
  // caller has to set it again.
  return module_->is_ready() && module_->get_downloader()->SetOption(
                                    kFetchwellOptionSpeedLimit, limit) == 1;
}

void Pimpl::set_init_option(uint32_t option) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  module_->set_init_option(option);
}

void Pimpl::SetFetchwellPath(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  module_->SetFetchwellPath(path);
}

void Pimpl::add_upload_request() { ++upload_requests_; }

void Pimpl::remove_upload_request() {
  int32_t count = upload_requests_.load();
  // A failed exchange reloads count, so the test runs again on the fresh value and the counter
  // never drops below zero. If two threads remove the last request, one takes it from 1 to 0, and
  // the other fails, reads 0 and stops.
  while (count > 0 &&
         !upload_requests_.compare_exchange_weak(count, count - 1)) {
  }
}

// The order counts: the library shuts down first, so its last reports are already queued when
// DiscardPending frees them, and the window goes last because the pump needs it.
void Pimpl::uninitialize() {
  VELK_SERVICE_TRACE("[Download_mgr]Pimpl::uninitialize");
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The library's callbacks post without taking this lock, so holding it does not keep its
    // threads from ending.
    module_->uninit();
    // Their ids belonged to the object just given back; the next one would
    // take them for its own tasks.
    library_deletions_.clear();
  }
  DiscardPending();
  Destroy();
}

void Pimpl::DiscardPending() {
  // Records still queued are ours to free; their listeners hear nothing.
  discarding_ = true;
  // Runs OnMessage for each queued record; with the flag set it frees the record and leaves before
  // it looks up a task.
  platform::PumpWindowMessagesOf(GetHwnd());
  discarding_ = false;
}

// Both id and kind must match, since the two downloaders number their tasks separately. The caller
// holds lock_; the returned pointer keeps the task alive after that.
Pimpl::TaskPtr Pimpl::FindRunning(int32_t library_id, uint32_t kind) {
  for (Queue& queue : queues_) {
    for (const TaskPtr& task : queue.running) {
      if (task->library_id == library_id && task->kind == kind) return task;
    }
  }
  return nullptr;
}

// Called without lock_, on a task that is in no list or on a copy. The text pointers given to
// listeners belong to that task and are good only during the call.
void Pimpl::NotifyResult(const Download_task_desc& task, uint32_t code,
                         uint64_t total) {
  for (const auto& listener : LiveListeners()) {
    listener->OnDownloadResult(task.id, task.game_id, task.url.c_str(),
                               task.local_path.c_str(), code, task.canceled,
                               task.downloaded, total);
  }
}

bool Pimpl::QueueRetry(const Download_task_desc& failed) {
  // Only towards TLS: a failed https transfer is never retried in the clear.
  if (failed.retried || !StartsWithNoCase(failed.url, "http://")) return false;
  auto task = std::make_shared<Download_task_desc>();
  task->url = "https://" + failed.url.substr(7);
  task->local_path = failed.local_path;
  task->game_id = failed.game_id;
  // The same id lets the caller pause or cancel the retry as before. The library id and byte count
  // are not copied, so the transfer begins anew.
  task->id = failed.id;
  task->kind = failed.kind;
  task->queue_index = failed.queue_index;
  // Allows one retry only; the next failure is reported to the listeners.
  task->retried = true;
  queues_[failed.queue_index].waiting.push_back(std::move(task));
  return true;
}

// Takes the ended task out of running and either queues a retry or puts a copy in finished, for
// the caller to report after releasing lock_. The caller holds lock_ during this call.
void Pimpl::handle_result_event(const ResultRecord& record,
                                std::vector<Finished>* finished) {
  for (Queue& queue : queues_) {
    auto it = std::find_if(
        queue.running.begin(), queue.running.end(), [&](const TaskPtr& t) {
          return t->library_id == record.library_id && t->kind == record.kind;
        });
    if (it == queue.running.end()) continue;
    TaskPtr task = *it;
    queue.running.erase(it);
    if (record.downloaded) task->downloaded = *record.downloaded;
    // QueueRetry is reached only for codes that are not final, and when it returns true it has
    // already queued the new task. Listeners are not told of the failure that led to it.
    if (IsFinalCode(record.code) || !QueueRetry(*task)) {
      finished->push_back({*task, record.code, record.total});
    } else {
      VELK_SERVICE_TRACE(
          "[Download_mgr]Pimpl handle_result_eventretry taskid:%u, url:%s, "
          "localpath::%s",
          task->id, service::UrlForLog(task->url).c_str(),
          task->local_path.c_str());
    }
    // The old transfer is stopped now and its id kept for DeferredDeletion, also when a retry was
    // queued, as the retry gets an id of its own.
    if (task->kind == kTaskKindHttp) {
      if (http_) http_->StopTask(static_cast<uint32_t>(task->library_id));
      http_deletions_.push_back(task->library_id);
    } else if (module_->is_ready()) {
      module_->get_downloader()->StopTask(task->library_id);
      library_deletions_.push_back(task->library_id);
    }
  }
}

// Paused tasks sit in waiting and so count as work. This keeps the library loaded while a paused
// task still relies on its library id.
bool Pimpl::AllQueuesEmpty() const {
  return std::all_of(queues_.begin(), queues_.end(), [](const Queue& q) {
    return q.waiting.empty() && q.running.empty();
  });
}

void Pimpl::DeferredDeletion() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (int32_t id : library_deletions_) {
    VELK_SERVICE_TRACE("Download_mgr::Pimpl DelTask:%d", id);
    // If the library has gone, the ids mean nothing any more and are simply dropped.
    if (module_->is_ready()) module_->get_downloader()->DelTask(id);
  }
  library_deletions_.clear();
  for (int32_t id : http_deletions_) {
    VELK_SERVICE_TRACE("Download_mgr::Pimpl Curl DelTask:%d", id);
    if (http_) http_->DelTask(static_cast<uint32_t>(id));
  }
  http_deletions_.clear();
  // An idle process holds no download object of the library.
  if (AllQueuesEmpty()) module_->uninit();
}

intptr_t Pimpl::OnMessage(platform::WindowHandle, uint32_t message,
                          uintptr_t wparam, intptr_t lparam) {
  // wparam is only tested for zero and never used as a pointer.
  if (wparam == 0 || lparam == 0) return 0;
  switch (message) {
    case kMsgStarted: {
      // Owned from the first step, so every way out of the case frees the record, also while
      // discarding.
      std::unique_ptr<StartedRecord> record(
          reinterpret_cast<StartedRecord*>(lparam));
      if (discarding_) break;
      for (const auto& listener : LiveListeners()) {
        listener->OnDownloadStart(record->task_id, record->game_id,
                                  record->queue_type);
      }
      break;
    }
    case kMsgResult: {
      std::unique_ptr<ResultRecord> record(
          reinterpret_cast<ResultRecord*>(lparam));
      if (discarding_) break;
      if (record->task) {
        // A manager failure: the task is already out of every list.
        NotifyResult(*record->task, record->code, 0);
        break;
      }
      std::vector<Finished> finished;
      {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        handle_result_event(*record, &finished);
      }
      // The lock is released by now, so a slow listener does not hold up other threads that call
      // the manager.
      for (const Finished& f : finished) NotifyResult(f.task, f.code, f.total);
      break;
    }
    case kMsgProgress: {
      std::unique_ptr<ProgressRecord> record(
          reinterpret_cast<ProgressRecord*>(lparam));
      if (discarding_) break;
      uint32_t task_id = 0;
      uint64_t game_id = 0;
      {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        TaskPtr task = FindRunning(record->library_id, record->kind);
        if (!task) break;  // no longer running: dropped
        task->downloaded = record->downloaded;
        // Copied out so that the listeners can be called after the lock and the task pointer are
        // gone.
        task_id = task->id;
        game_id = task->game_id;
      }
      for (const auto& listener : LiveListeners()) {
        listener->OnDownloadProgress(task_id, game_id, record->downloaded,
                                     record->total, record->speed);
      }
      break;
    }
    // An unknown message's lparam is left alone, as its type is not known here.
    default:
      break;
  }
  return 0;
}

}  // namespace velk::downloader
