#include "sdk/common/qos/qos_http_handler.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/crash_signals.h"
#include "sdk/common/curl_form_post.h"
#include "sdk/common/curl_trust.h"
#include "sdk/common/qos/qos_report_text.h"
#include "sdk/common/velk_log.h"

namespace velk::qos {
namespace {

constexpr int kWaitSliceMs = 1000;
constexpr int kIdleSleepMs = 100;
constexpr uint32_t kDefaultStopMs = 200;
// The collector answers a word or two; a longer reply is kept, logged and
// reported only up to here, and its transfer ends there.
constexpr size_t kKeptReplyBytes = 1024;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct Task {
  CurlFormPost form;
  curl_slist* headers = nullptr;
  std::string response;
  bool response_cut = false;  // the reply went on past kKeptReplyBytes
  uint32_t seq = 0;
  int32_t qos_id = 0;
};

// The worker holds the handler, so the last reference may go on the worker
// itself, which then runs the destructor: a thread cannot join itself (join
// throws, and the process ends), so it lets itself go instead.
void JoinOrLetGo(std::thread& worker) {
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
  } else {
    worker.join();
  }
}

}  // namespace

class QosHttpHandler::Impl {
 public:
  Impl(QosHttpOptions options, QosFailureSink sink)
      : options_(std::move(options)), failure_sink_(std::move(sink)) {}

  QosHttpOptions options_;
  QosFailureSink failure_sink_;

  std::mutex stop_lock_;  // guards stopping_ changes and failure reports
  std::atomic<bool> stopping_{false};
  std::atomic<bool> about_to_quit_{false};
  std::atomic<bool> exit_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<uint32_t> stop_timeout_ms_{0};

  mutable std::mutex task_lock_;  // guards the fields below
  std::condition_variable work_cv_;
  std::deque<QosKeptReport> pending_;
  std::deque<QosKeptReport> held_;
  bool stop_signalled_ = false;
  bool worker_running_ = false;
  std::thread worker_;

  // Worker thread only, except that multi_ is set and cleared under the task
  // lock so that Wake can reach it.
  CURLM* multi_ = nullptr;
  std::map<CURL*, Task> tasks_;
  uint32_t seq_ = 0;

  void WorkerLoop();
  void TakePendingTasks();
  bool EndIfIdle();
  bool WaitForWork(int* idle_count);
  bool WaitPerformCurl(int* idle_count);
  void PerformTransfers();
  bool PushTask(int32_t qos_id, const std::string& text);
  void CheckFinishedTasks();
  void Cleanup();
  void Wake();

  static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t,
                              curl_off_t) {
    auto* impl = static_cast<Impl*>(user);
    return impl == nullptr || impl->cancel_.load() ? 1 : 0;
  }
  static size_t WriteCallback(char* data, size_t size, size_t count,
                              void* user) {
    auto* task = static_cast<Task*>(user);
    size_t bytes = size * count;
    size_t room = kKeptReplyBytes - task->response.size();
    if (bytes > room) {
      // The endpoint may be plain HTTP: whatever it sends, the process
      // keeps a prefix and stops reading.
      task->response.append(data, room);
      task->response_cut = true;
      return 0;
    }
    task->response.append(data, bytes);
    return bytes;
  }
};

void QosHttpHandler::Impl::Wake() {
  work_cv_.notify_all();
  // The multi handle belongs to the worker; waking its wait is the one call
  // libcurl allows from another thread.
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void QosHttpHandler::Impl::WorkerLoop() {
  VELK_LOG_TRACE("[Qos_http_handler] worker start");
  int idle_count = 0;
  uint64_t stop_clock = 0;
  while (!exit_.load()) {
    TakePendingTasks();
    if (tasks_.empty() && stop_timeout_ms_.load() == 0 && EndIfIdle()) return;
    bool running = WaitForWork(&idle_count);
    uint32_t stop_ms = stop_timeout_ms_.load();
    if (stop_ms == 0) continue;
    VELK_LOGF_TRACE("[Qos_http_handler] wait for timeout,counting_stop_ms=%u",
                    stop_ms);
    if (!running) {
      std::lock_guard<std::mutex> hold(task_lock_);
      if (pending_.empty() && tasks_.empty()) {
        exit_ = true;
        break;
      }
    }
    if (stop_clock == 0) stop_clock = NowMs();
    if (NowMs() - stop_clock >= stop_ms) exit_ = true;
  }
  VELK_LOG_TRACE("[Qos_http_handler] OnEnd.");
  CheckFinishedTasks();
  Cleanup();
}

void QosHttpHandler::Impl::TakePendingTasks() {
  std::deque<QosKeptReport> taken;
  {
    std::lock_guard<std::mutex> hold(task_lock_);
    taken.swap(pending_);
  }
  for (const QosKeptReport& pair : taken) PushTask(pair.qos_id, pair.text);
  PerformTransfers();
}

// Nothing posting: waits for a text or the stop at most the idle spell, and
// ends the worker when neither came. Decided under the task lock, in the hold
// in which the worker stops counting as running, so a text posted after it
// starts another worker.
bool QosHttpHandler::Impl::EndIfIdle() {
  CURLM* multi = nullptr;
  {
    std::unique_lock<std::mutex> hold(task_lock_);
    if (work_cv_.wait_for(
            hold, std::chrono::milliseconds(options_.idle_end_ms),
            [this] { return !pending_.empty() || stop_signalled_; })) {
      return false;
    }
    std::swap(multi, multi_);
    worker_running_ = false;
    work_cv_.notify_all();
  }
  // The next worker may already run: this one touches nothing shared now.
  if (multi != nullptr) curl_multi_cleanup(multi);
  VELK_LOG_TRACE("[Qos_http_handler] worker idle, ends");
  return true;
}

bool QosHttpHandler::Impl::WaitForWork(int* idle_count) {
  if (!tasks_.empty()) {
    if (WaitPerformCurl(idle_count)) {
      PerformTransfers();
    } else {
      VELK_LOG_ERROR("[Qos_http_handler] curl multi perform error.");
      CheckFinishedTasks();
    }
    return true;
  }
  std::unique_lock<std::mutex> hold(task_lock_);
  work_cv_.wait(hold, [this] { return !pending_.empty() || stop_signalled_; });
  return false;
}

bool QosHttpHandler::Impl::WaitPerformCurl(int* idle_count) {
  if (multi_ == nullptr) return false;
  int ready = 0;
  CURLMcode code = curl_multi_poll(multi_, nullptr, 0, kWaitSliceMs, &ready);
  if (code != CURLM_OK) {
    VELK_LOGF_TRACE(
        "[Qos_http_handler][WaitPerformCurl]curl_multi_wait return %u",
        static_cast<unsigned>(code));
    return false;
  }
  if (ready > 0) {
    *idle_count = 0;
  } else if (++*idle_count > 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
  }
  return true;
}

void QosHttpHandler::Impl::PerformTransfers() {
  if (multi_ == nullptr) return;
  int running = 0;
  while (curl_multi_perform(multi_, &running) == CURLM_CALL_MULTI_PERFORM) {
  }
  CheckFinishedTasks();
}

bool QosHttpHandler::Impl::PushTask(int32_t qos_id, const std::string& text) {
  if (multi_ == nullptr) {
    // Other threads read the pointer (under this lock) to wake the worker.
    std::lock_guard<std::mutex> hold(task_lock_);
    multi_ = curl_multi_init();
  }
  CURL* easy = curl_easy_init();
  if (multi_ == nullptr || easy == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    return false;
  }
  Task& task = tasks_[easy];
  task.seq = ++seq_;
  task.qos_id = qos_id;
  task.form.AddField("vitalz", "vitalz=" + text);
  if (!task.form.Attach(easy, &task.headers)) {
    VELK_LOGF_ERROR(
        "[Qos_http_handler] PushTask, no form body, seq=%u, "
        "qos_id=%d",
        task.seq, qos_id);
    tasks_.erase(easy);
    curl_easy_cleanup(easy);
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task.headers);
  curl_easy_setopt(easy, CURLOPT_URL, options_.endpoint_url.c_str());
  SetPeerTrust(easy, options_.ca_bundle);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, options_.transfer_timeout_ms);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::ProgressCallback);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &task);
  CURLMcode added = curl_multi_add_handle(multi_, easy);
  if (added == CURLM_OK) {
    VELK_LOGF_TRACE("[Qos_http_handler] PushTask success, seq=%u, qos_id=%d",
                    task.seq, qos_id);
    return true;
  }
  VELK_LOGF_TRACE(
      "[Qos_http_handler] PushTask failed, seq=%u, qos_id=%d, result=%d",
      task.seq, qos_id, static_cast<int>(added));
  curl_slist_free_all(task.headers);
  tasks_.erase(easy);
  curl_easy_cleanup(easy);
  return false;
}

void QosHttpHandler::Impl::CheckFinishedTasks() {
  if (multi_ == nullptr) return;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    auto it = tasks_.find(easy);
    if (it == tasks_.end()) continue;
    Task& task = it->second;
    long code = 0;
    double total = 0;
    double connect = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME, &connect);
    if (code != 200 && task.qos_id != kQosHttpFailureId) {
      std::lock_guard<std::mutex> hold(stop_lock_);
      if (!stopping_.load() && failure_sink_) {
        failure_sink_(MakeQosFailureRecord(task.qos_id, code, total, connect,
                                           task.response));
      }
    }
    VELK_LOGF_TRACE(
        "[Qos_http_handler] qos report %s: qos_id=%d, seq=%d, curl_code=%d, "
        "response_code=%d, total_time=%.3f, conn_time=%.3f, "
        "response_size=%zu%s, response:%s",
        code == 200 ? "success" : "failed", task.qos_id,
        static_cast<int>(task.seq), static_cast<int>(msg->data.result),
        static_cast<int>(code), total, connect, task.response.size(),
        task.response_cut ? " (cut)" : "", task.response.c_str());
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(task.headers);
    tasks_.erase(it);
  }
}

void QosHttpHandler::Impl::Cleanup() {
  VELK_LOG_TRACE("[Qos_http_handler] Cleanup.");
  for (auto& [easy, task] : tasks_) {
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(task.headers);
  }
  tasks_.clear();
  std::lock_guard<std::mutex> hold(task_lock_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  multi_ = nullptr;
  worker_running_ = false;
  work_cv_.notify_all();
}

std::shared_ptr<QosHttpHandler> QosHttpHandler::Create(QosHttpOptions options,
                                                       QosFailureSink sink) {
  return std::shared_ptr<QosHttpHandler>(
      new QosHttpHandler(std::move(options), std::move(sink)));
}

QosHttpHandler::QosHttpHandler(QosHttpOptions options, QosFailureSink sink)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(sink))) {}

QosHttpHandler::~QosHttpHandler() {
  WaitForStop(0);
  std::lock_guard<std::mutex> hold(impl_->task_lock_);
  JoinOrLetGo(impl_->worker_);
}

bool QosHttpHandler::PostReport(const QOSRep& body) {
  if (impl_->stopping_.load()) {
    VELK_LOGF_ERROR("[Qos_http_handler]report qos id= %d after stop!",
                    body.QosList[0].QosID);
    return false;
  }
  return PostText(body.QosList[0].QosID, BuildReportJson(body));
}

bool QosHttpHandler::PostText(int32_t qos_id, const std::string& text,
                              bool post_when_quitting) {
  if (impl_->stopping_.load()) {
    VELK_LOGF_ERROR("[Qos_http_handler]report qos id= %d after stop!", qos_id);
    return false;
  }
  std::lock_guard<std::mutex> hold(impl_->task_lock_);
  if (impl_->about_to_quit_.load() && !post_when_quitting) {
    impl_->held_.push_back({qos_id, text});
    VELK_LOG_TRACE("[Qos_http_handler]save about to quit qos id= {}", qos_id);
    return true;
  }
  VELK_LOGF_TRACE("[Qos_http_handler]report qos id= %d", qos_id);
  impl_->pending_.push_back({qos_id, text});
  if (!impl_->worker_running_) {
    // A worker that ended on its own is joined before the next one starts.
    JoinOrLetGo(impl_->worker_);
    impl_->exit_ = false;
    impl_->worker_running_ = true;
    // During the destructor's stop no reference is left to share: that
    // stop joins the worker before the handler goes, so the worker may
    // hold the handler without one.
    std::shared_ptr<QosHttpHandler> self = weak_from_this().lock();
    QosHttpHandler* handler = this;
    impl_->worker_ = std::thread([self, handler] {
      // A crash on this thread is reported from a stack of its own.
      platform::EnsureAltSignalStack();
      handler->impl_->WorkerLoop();
    });
  }
  impl_->Wake();
  return true;
}

void QosHttpHandler::SetAboutToQuit() { impl_->about_to_quit_.exchange(true); }

void QosHttpHandler::CopyHeld(std::vector<QosKeptReport>* out) const {
  std::lock_guard<std::mutex> hold(impl_->task_lock_);
  out->assign(impl_->held_.begin(), impl_->held_.end());
}

void QosHttpHandler::ConfirmHeldDelivered(
    const std::vector<QosKeptReport>& delivered) {
  std::lock_guard<std::mutex> hold(impl_->task_lock_);
  for (const QosKeptReport& pair : delivered) {
    auto it = std::find(impl_->held_.begin(), impl_->held_.end(), pair);
    if (it != impl_->held_.end()) impl_->held_.erase(it);
  }
}

bool QosHttpHandler::WaitForStop(uint32_t timeout_ms) {
  VELK_LOGF_TRACE("[Qos_http_handler] WaitForStop begin (timeout:%u): ",
                  timeout_ms);
  // What the platform client never took goes out as a post rather than being
  // dropped with the handler.
  std::deque<QosKeptReport> held;
  {
    std::lock_guard<std::mutex> hold(impl_->task_lock_);
    held.swap(impl_->held_);
  }
  for (const QosKeptReport& pair : held) PostText(pair.qos_id, pair.text, true);
  {
    std::lock_guard<std::mutex> hold(impl_->stop_lock_);
    if (impl_->stopping_.exchange(true)) {
      VELK_LOG_ERROR("[Qos_http_handler]stop reenter!");
      return false;
    }
  }
  if (timeout_ms == 0) timeout_ms = kDefaultStopMs;
  impl_->stop_timeout_ms_ = timeout_ms;
  std::unique_lock<std::mutex> hold(impl_->task_lock_);
  if (!impl_->worker_.joinable()) {
    VELK_LOG_TRACE("[Qos_http_handler] WaitForStop end (timeout_stopped)");
    return false;
  }
  impl_->stop_signalled_ = true;
  impl_->Wake();
  bool ended =
      impl_->work_cv_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                               [this] { return !impl_->worker_running_; });
  if (!ended) {
    VELK_LOG_TRACE(
        "[Qos_http_handler] WaitForStop timeout, fource cancel all request");
    impl_->cancel_ = true;
    impl_->Wake();
  }
  std::thread worker = std::move(impl_->worker_);
  hold.unlock();
  JoinOrLetGo(worker);
  if (ended) {
    VELK_LOG_TRACE("[Qos_http_handler] WaitForStop end return true");
    return true;
  }
  VELK_LOG_TRACE("[Qos_http_handler] WaitForStop end (timeout_stopped)");
  return false;
}

QosRecord MakeQosFailureRecord(int32_t qos_id, long response_code,
                               double total_seconds, double connect_seconds,
                               const std::string& response) {
  QosRecord record;
  record.qos_id = kQosHttpFailureId;
  record.int_values = {qos_id, static_cast<int32_t>(response_code),
                       static_cast<int32_t>(total_seconds * 1000),
                       static_cast<int32_t>(connect_seconds * 1000)};
  record.str_values = {response};
  return record;
}

}  // namespace velk::qos
