#include "sdk/common/crash/crash_qos_http_handler.h"

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tick.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_qos_settings.h"
#include "sdk/common/crash/qos_t.h"
#include "sdk/common/curl_form_post.h"
#include "sdk/common/curl_trust.h"

namespace velk::crash {
namespace {

constexpr int kIdleSleepMs = 100;
constexpr int kSelectMs = 50;
constexpr int kDestructorWaitMs = 200;
constexpr int kQueuedGraceMs = 1000;
// What the process's exit waits for a running post before it is cancelled;
// with bodies still queued the grace above comes on top.
constexpr uint32_t kExitStopMs = 500;

std::string Quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

struct QueuedBody {
  qos::QOSRep body;
  bool new_server = false;
};

struct Transfer {
  CURL* easy = nullptr;
  CurlFormPost form;
  curl_slist* headers = nullptr;
  std::string response;
  long response_code = 0;
  uint32_t seq = 0;
  int32_t qos_id = 0;
};

}  // namespace

struct CrashQosHttpHandler::Impl {
  explicit Impl(CrashQosFailureSink sink) : failure_sink(std::move(sink)) {}

  CrashQosFailureSink failure_sink;

  std::mutex mutex;  // guards `queue`, `worker` and `worker_done`
  std::condition_variable worker_ended;
  std::deque<QueuedBody> queue;
  std::thread worker;
  bool worker_done = true;

  std::atomic<bool> stop{true};
  std::atomic<bool> running_at_stop{false};
  std::atomic<uint32_t> stop_timeout_ms{0};
  std::atomic<bool> cancel{false};
  bool exiting = false;  // under `mutex`: the process exits, take no report

  // The worker's alone.
  CURLM* multi = nullptr;
  std::map<uint32_t, Transfer> transfers;  // by sequence number
  uint32_t seq = 0;

  void WorkerLoop();
  bool EndIfIdle();
  void SyncTask();
  void FlushTask();
  bool WaitForWork();
  void PerformTransfers();
  void OnEnd();
  void CheckFinishedTasks();
  void Cleanup();
  bool PushTask(const QueuedBody& queued);
  bool WaitForWorker(std::unique_lock<std::mutex>* hold, int timeout_ms);
  bool Stop(uint32_t timeout_ms);

  static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t,
                              curl_off_t) {
    return static_cast<Impl*>(user)->cancel.load() ? 1 : 0;
  }
  static size_t WriteCallback(char* data, size_t size, size_t count,
                              void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
};

namespace {

// Every handler made, for the exit hook; never destroyed, as the hook runs
// while the exit destroys other objects.
struct LiveHandlers {
  std::mutex mutex;
  std::vector<std::weak_ptr<CrashQosHttpHandler::Impl>> impls;
};

LiveHandlers& Live() {
  static LiveHandlers* const live = new LiveHandlers();
  return *live;
}

// The process exits: a worker still inside libcurl when libcurl's and the
// TLS library's own exit clean-up frees their locks crashes the exit, so
// every worker is stopped first, within the bounded stop.
void StopWorkersAtExit() {
  std::vector<std::shared_ptr<CrashQosHttpHandler::Impl>> impls;
  {
    std::lock_guard<std::mutex> hold(Live().mutex);
    for (const auto& weak : Live().impls) {
      if (auto impl = weak.lock()) impls.push_back(std::move(impl));
    }
  }
  for (const auto& impl : impls) {
    {
      std::lock_guard<std::mutex> hold(impl->mutex);
      impl->exiting = true;
      // exit() called from the worker itself cannot wait for it.
      if (!impl->worker.joinable() ||
          impl->worker.get_id() == std::this_thread::get_id()) {
        continue;
      }
    }
    uint32_t start = platform::GetTickCount();
    bool finished = impl->Stop(kExitStopMs);
    CrashLogWrite(kCrashLogDebug,
                  "[Qos_http_handler] process exits, worker stopped in %u ms "
                  "(posts cancelled:%s)",
                  platform::GetTickCount() - start,
                  finished ? "false" : "true");
  }
}

// Registered once, when a worker first starts. libcurl's global set-up runs
// first: the TLS library registers its exit clean-up there, and exit hooks
// run in the reverse order of their registration, so this one runs before
// it. The reference taken here is never given back, so no other user's
// clean-up takes libcurl down under a running worker either.
void RegisterExitStop() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      CrashLogWrite(kCrashLogError, "[Qos_http_handler] curl init failed");
    }
    if (std::atexit(&StopWorkersAtExit) != 0) {
      CrashLogWrite(kCrashLogError,
                    "[Qos_http_handler] cannot register the exit stop");
    }
  });
}

}  // namespace

void CrashQosHttpHandler::Impl::WorkerLoop() {
  CrashLogWrite(kCrashLogDebug, "[Qos_http_handler] worker start");
  running_at_stop = false;
  uint32_t last_count_tick = 0;
  bool counting = false;
  bool running = false;
  while (!stop.load()) {
    if (stop_timeout_ms.load() == 0) {
      SyncTask();
      if (transfers.empty() && EndIfIdle()) return;
      running = WaitForWork();
      continue;
    }
    FlushTask();
    running = WaitForWork();
    uint32_t remaining = stop_timeout_ms.load();
    CrashLogWrite(kCrashLogDebug,
                  "[Qos_http_handler] wait for timeout,counting_stop_ms=%u",
                  remaining);
    if (running) {
      uint32_t now = platform::GetTickCount();
      if (counting) {
        uint32_t spent = now - last_count_tick;
        remaining = spent >= remaining ? 0 : remaining - spent;
        // Never 0 while counting: 0 means that no stop was asked for.
        stop_timeout_ms = std::max<uint32_t>(remaining, 1);
      }
      counting = true;
      last_count_tick = now;
      if (remaining > 0) continue;
    }
    stop = true;
  }
  running_at_stop = running;
  OnEnd();
  CrashLogWrite(kCrashLogDebug, "[Qos_http_handler] OnQuit.");
  std::lock_guard<std::mutex> hold(mutex);
  worker_done = true;
  worker_ended.notify_all();
}

// A worker with nothing queued and nothing posting ends instead of polling
// for work; the next Report starts another. Decided under the mutex, so a
// Report either finds the body taken or the worker done.
bool CrashQosHttpHandler::Impl::EndIfIdle() {
  std::lock_guard<std::mutex> hold(mutex);
  if (!queue.empty() || stop_timeout_ms.load() != 0) return false;
  Cleanup();
  running_at_stop = false;
  CrashLogWrite(kCrashLogDebug, "[Qos_http_handler] worker idle, ends");
  worker_done = true;
  worker_ended.notify_all();
  return true;
}

void CrashQosHttpHandler::Impl::SyncTask() {
  try {
    QueuedBody next;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (queue.empty()) return;
      next = queue.front();
      queue.pop_front();
    }
    // Pushed outside the mutex: a push may end a batch, whose failures go to
    // the reporter, which may itself be waiting for this mutex.
    PushTask(next);
  } catch (const std::exception& e) {
    CrashLogWrite(kCrashLogError, "[Qos_http_handler]SyncTask exception:%s",
                  e.what());
  }
}

void CrashQosHttpHandler::Impl::FlushTask() {
  try {
    std::deque<QueuedBody> all;
    {
      std::lock_guard<std::mutex> hold(mutex);
      all.swap(queue);
    }
    for (const QueuedBody& queued : all) PushTask(queued);
  } catch (const std::exception& e) {
    CrashLogWrite(kCrashLogError, "[Qos_http_handler]FlushTask exception:%s",
                  e.what());
  }
}

bool CrashQosHttpHandler::Impl::WaitForWork() {
  if (transfers.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
    return false;
  }
  int ready = 0;
  if (multi != nullptr &&
      curl_multi_wait(multi, nullptr, 0, kSelectMs, &ready) == CURLM_OK) {
    PerformTransfers();
  } else {
    CrashLogWrite(kCrashLogDebug,
                  "[Qos_http_handler] curl multi perform error.");
    OnEnd();
  }
  return true;
}

void CrashQosHttpHandler::Impl::PerformTransfers() {
  if (multi == nullptr) return;
  int running = 0;
  while (curl_multi_perform(multi, &running) == CURLM_CALL_MULTI_PERFORM) {
  }
  if (running == 0) OnEnd();
}

void CrashQosHttpHandler::Impl::OnEnd() {
  CrashLogWrite(kCrashLogDebug, "[Qos_http_handler] OnEnd.");
  CheckFinishedTasks();
  Cleanup();
}

void CrashQosHttpHandler::Impl::CheckFinishedTasks() {
  for (auto& [number, task] : transfers) {
    long code = 0;
    double total = 0;
    double connect = 0;
    curl_easy_getinfo(task.easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(task.easy, CURLINFO_TOTAL_TIME, &total);
    curl_easy_getinfo(task.easy, CURLINFO_CONNECT_TIME, &connect);
    if (code != 200 && failure_sink) {
      failure_sink(MakeCrashQosFailureRecord(task.qos_id, code, total, connect,
                                             task.response));
    }
    CrashLogWrite(kCrashLogDebug,
                  "[Qos_http_handler] qos report %s: qos_id=%d, seq=%d, "
                  "response_code=%d, total_time=%.3f, conn_time=%.3f, "
                  "response:%s",
                  code == 200 ? "success" : "failed", task.qos_id,
                  static_cast<int>(task.seq), static_cast<int>(code), total,
                  connect, task.response.c_str());
  }
}

void CrashQosHttpHandler::Impl::Cleanup() {
  CrashLogWrite(kCrashLogDebug, "[Qos_http_handler] Cleanup.");
  for (auto& [number, task] : transfers) {
    if (multi != nullptr) curl_multi_remove_handle(multi, task.easy);
    curl_easy_cleanup(task.easy);
    curl_slist_free_all(task.headers);
  }
  transfers.clear();
  if (multi != nullptr) curl_multi_cleanup(multi);
  multi = nullptr;
}

bool CrashQosHttpHandler::Impl::PushTask(const QueuedBody& queued) {
  if (multi == nullptr) multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  if (multi == nullptr || easy == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    return false;
  }
  uint32_t number = ++seq;
  Transfer& task = transfers[number];
  task.easy = easy;
  task.seq = number;
  task.qos_id = queued.body.QosList[0].QosID;
  CrashQosSettings settings = GetCrashQosSettings();
  const std::string& url =
      queued.new_server ? settings.http_url : settings.old_http_url;
  task.form.AddField("vitalz", "vitalz=" + BuildCrashReportJson(queued.body));
  if (!task.form.Attach(easy, &task.headers)) {
    CrashLogWrite(kCrashLogError,
                  "[Qos_http_handler] PushTask, no form body, seq=%u, "
                  "qos_id=%d",
                  number, task.qos_id);
    curl_easy_cleanup(easy);
    curl_slist_free_all(task.headers);
    transfers.erase(number);
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task.headers);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetPeerTrust(easy, settings.ca_bundle);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &task.response);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::ProgressCallback);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    CrashLogWrite(kCrashLogDebug,
                  "[Qos_http_handler] PushTask failed, seq=%u, qos_id=%d, "
                  "result=%d",
                  number, task.qos_id, static_cast<int>(added));
    curl_easy_cleanup(easy);
    curl_slist_free_all(task.headers);
    transfers.erase(number);
    return false;
  }
  CrashLogWrite(kCrashLogDebug,
                "[Qos_http_handler] PushTask success, seq=%u, qos_id=%d",
                number, task.qos_id);
  PerformTransfers();
  return true;
}

bool CrashQosHttpHandler::Impl::WaitForWorker(
    std::unique_lock<std::mutex>* hold, int timeout_ms) {
  return worker_ended.wait_for(*hold, std::chrono::milliseconds(timeout_ms),
                               [this] { return worker_done; });
}

CrashQosHttpHandler::CrashQosHttpHandler(CrashQosFailureSink failure_sink)
    : impl_(std::make_shared<Impl>(std::move(failure_sink))) {
  std::lock_guard<std::mutex> hold(Live().mutex);
  std::erase_if(Live().impls, [](const auto& weak) { return weak.expired(); });
  Live().impls.push_back(impl_);
}

CrashQosHttpHandler::~CrashQosHttpHandler() {
  Impl& impl = *impl_;
  impl.stop = true;
  std::unique_lock<std::mutex> hold(impl.mutex);
  if (!impl.worker.joinable()) return;
  if (!impl.WaitForWorker(&hold, kDestructorWaitMs)) impl.cancel = true;
  std::thread worker = std::move(impl.worker);
  hold.unlock();
  worker.join();
}

bool CrashQosHttpHandler::Report(const qos::QOSRep& body, bool new_server) {
  Impl& impl = *impl_;
  try {
    std::lock_guard<std::mutex> hold(impl.mutex);
    if (impl.exiting) {
      // A worker started now would still be posting when the exit cleans
      // libcurl up.
      CrashLogWrite(kCrashLogError,
                    "[Qos_http_handler]report qos id= %d refused: the "
                    "process exits",
                    body.QosList[0].QosID);
      return false;
    }
    impl.queue.push_back({body, new_server});
    CrashLogWrite(kCrashLogDebug, "[Qos_http_handler]report qos id= %d",
                  body.QosList[0].QosID);
    if (!impl.worker.joinable() || impl.worker_done) {
      // One that ended when it fell idle has left its loop already.
      if (impl.worker.joinable()) impl.worker.join();
      impl.stop = false;
      impl.stop_timeout_ms = 0;
      impl.cancel = false;
      impl.worker_done = false;
      RegisterExitStop();
      impl.worker = std::thread([&impl] { impl.WorkerLoop(); });
    }
    return impl.worker.joinable();
  } catch (const std::exception& e) {
    CrashLogWrite(kCrashLogError, "[Qos_http_handler]Report exception:%s",
                  e.what());
    return false;
  }
}

bool CrashQosHttpHandler::WaitForStop(uint32_t timeout_ms) {
  return impl_->Stop(timeout_ms);
}

bool CrashQosHttpHandler::Impl::Stop(uint32_t timeout_ms) {
  CrashLogWrite(
      kCrashLogDebug,
      "[Qos_http_handler] WaitForStop begin (timeout:%u): ", timeout_ms);
  Impl& impl = *this;
  std::unique_lock<std::mutex> hold(impl.mutex);
  if (!impl.worker.joinable()) {
    CrashLogWrite(kCrashLogDebug,
                  "[Qos_http_handler] WaitForStop end return true: ");
    return true;
  }
  if (!impl.queue.empty()) {
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kQueuedGraceMs));
    hold.lock();
  }
  impl.stop_timeout_ms = std::max<uint32_t>(timeout_ms, 1);
  bool cancelled = false;
  if (!impl.WaitForWorker(&hold, static_cast<int>(timeout_ms))) {
    // The last resort: every running post aborts through its progress
    // callback, so the worker ends at its next pass.
    impl.cancel = true;
    cancelled = true;
  }
  std::thread worker = std::move(impl.worker);
  hold.unlock();
  worker.join();
  // Posts that had to be cancelled were running, even when the batch they
  // belonged to was over by the worker's last pass.
  bool running = cancelled || impl.running_at_stop.load();
  CrashLogWrite(kCrashLogDebug,
                "[Qos_http_handler] WaitForStop end (timeout_stopped:%s): ",
                running ? "true" : "false");
  return !running;
}

std::string BuildCrashReportJson(const qos::QOSRep& body) {
  const qos::QosEntry& entry = body.QosList[0];
  int int_num = std::clamp(entry.Comm.IntNum, 0, qos::kQosIntListSize);
  int str_num = std::clamp(entry.Comm.StrNum, 0, qos::kQosStrListSize);
  std::string text = "{\"Head\":{\"Cmd\":5},\"Body\":{\"QOSRep\":{";
  text += "\"BusinessID\":1,\"QosNum\":1,\"Flag\":1,\"QosList\":[{";
  text += "\"AppendDesc\":{\"Comm\":{\"IntList\":[";
  for (int i = 0; i < int_num; ++i) {
    if (i > 0) text += ",";
    text += std::to_string(entry.Comm.IntList[i]);
  }
  text += "],\"StrList\":[";
  for (int i = 0; i < str_num; ++i) {
    if (i > 0) text += ",";
    text += Quoted(qos::QosString(body, i));
  }
  text += "],\"IntNum\":" + std::to_string(int_num);
  text += ",\"StrNum\":" + std::to_string(str_num) + "}}";
  text += ",\"QosID\":" + std::to_string(entry.QosID);
  text += ",\"QosVal\":0,\"AppendDescFlag\":2}]}}}";
  return text;
}

}  // namespace velk::crash
