/*
 * Downloads and uploads files on one background thread that drives many transfers through a
 * libcurl multi handle. NewTask queues a task and starts the worker when none is running; Run
 * moves tasks from the queue into the running set, lets Build set up their handles, and passes
 * ended transfers to Finish, which saves or checks the result and reports it to the listener. The
 * worker leaves after an idle period and a later task starts a new one. Stop ends it for good and
 * has the remaining tasks reported as aborted.
 */
#include "sdk/modules/velk_sdk/storage/curl_file_task_mgr.h"

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/curl_easy.h"

namespace velk {
namespace {

constexpr long kLowSpeedBytes = 8;
constexpr long kLowSpeedSeconds = 20;
constexpr int kSocketWaitMs = 1000;
// The expected size only reserves the body; a wrong one must not exhaust
// memory before a byte arrived.
constexpr uint64_t kMaxReserve = 64ull << 20;

// Used for logging, so that a query does not reach the log. Without a "?" find gives npos and the
// whole URL is kept.
std::string WithoutQuery(const std::string& url) {
  return url.substr(0, url.find('?'));
}

// Writes two lower-case digits per byte, high half first: 0x0a becomes "0a". Comparisons with this
// text need lower case on the other side as well.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string Md5Text(const std::string& bytes) {
  uint8_t digest[16];
  Md5Digest(bytes.data(), bytes.size(), digest);
  return Hex(digest, sizeof(digest));
}

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

}  // namespace

// One transfer with everything it owns. libcurl holds the raw address of this object for its
// callbacks, so it lives in a unique_ptr that moves between queue and running set while the object
// itself stays put.
struct CurlFileTask {
  uint32_t id = 0;
  CurlFileTaskParam param;
  CurlFileTaskInfo info;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* form = nullptr;
  std::string body;
  uint64_t max_body = 0;  // the manager's bound, copied at NewTask
  std::string content;    // an upload's file
  uint64_t file_size = 0;

  ~CurlFileTask() { FreeTransfer(); }
  // May be called more than once, since each pointer is nulled after its release. The easy handle
  // must already be out of the multi handle. `param`, `info` and `body` stay, because the report
  // still needs the first two.
  void FreeTransfer() {
    if (form != nullptr) curl_mime_free(form);
    form = nullptr;
    curl_slist_free_all(headers);
    headers = nullptr;
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = nullptr;
    content.clear();
    content.shrink_to_fit();
  }
};

// `lock_` guards the queue, the next id, the quit flag, the worker's
// presence and the multi handle's pointer (for wake-ups); the running set
// belongs to the worker alone. No report is made under the lock.
class CurlFileTaskMgr::Impl {
 public:
  Impl(std::chrono::milliseconds idle, uint64_t max_body)
      : idle_(idle), max_body_(max_body) {}

  uint32_t NewTask(const CurlFileTaskParam& param, int32_t* error);
  void Stop();
  bool HasWorker() const {
    std::lock_guard<std::mutex> hold(lock_);
    return worker_running_;
  }

 private:
  void Run();
  bool Build(CurlFileTask* task, CURLM* multi, CurlFileTaskResult* failure);
  void Finish(std::unique_ptr<CurlFileTask> task, CURLcode code);
  void FinishDownload(CurlFileTask* task, CurlFileTaskResult* result);
  void FinishUpload(CurlFileTask* task, CurlFileTaskResult* result);
  static void Report(const CurlFileTask& task, const CurlFileTaskInfo& info,
                     const CurlFileTaskResult& result) {
    // The listener is held weakly: if its owner has dropped it, the report is skipped, and
    // otherwise the lock keeps it alive for the call. This runs on the worker thread, and as
    // `lock_` is not held, a listener may call NewTask from here.
    if (auto listener = task.param.listener.lock()) {
      listener->OnTaskFinished(task.id, info, result);
    }
  }
  // Reports blank info, so nothing gathered before the abort reaches the listener.
  static void ReportAborted(CurlFileTask* task) {
    task->FreeTransfer();
    CurlFileTaskResult aborted;
    aborted.status = kCurlFileTaskAborted;
    Report(*task, CurlFileTaskInfo(), aborted);
  }
  static size_t WriteBody(char* data, size_t size, size_t count, void* target) {
    auto* task = static_cast<CurlFileTask*>(target);
    const size_t bytes = size * count;
    // Written as a subtraction so that the sum cannot overflow; `body` never exceeds `max_body`,
    // so the difference cannot wrap either. With a bound of 100 and 90 bytes held, a block of 20
    // is over the remaining 10 and is refused.
    if (bytes > task->max_body - task->body.size()) {
      // Answering less than the block ends the transfer with a write
      // error; what came so far is given back now, not at the report.
      VELK_LOG_ERROR(
          "[CurlFileTaskMgr][FinishRequest]url = {}, body over {} bytes, "
          "dropped",
          WithoutQuery(task->param.remote_url), task->max_body);
      std::string().swap(task->body);
      return 0;
    }
    task->body.append(data, bytes);
    return bytes;
  }
  // Called by libcurl on the worker thread while transfers are driven, so a slow listener holds up
  // every running task. The totals are 0 while libcurl does not know them. Returning anything but
  // 0 could abort the transfer.
  static int OnProgress(void* target, curl_off_t dltotal, curl_off_t dlnow,
                        curl_off_t ultotal, curl_off_t ulnow) {
    auto* task = static_cast<CurlFileTask*>(target);
    const bool up = task->param.method == kCurlFileTaskUpload;
    if (auto listener = task->param.listener.lock()) {
      listener->OnTaskProgress(
          task->id, static_cast<uint64_t>(up ? ultotal : dltotal),
          static_cast<uint64_t>(up ? ulnow : dlnow), task->param.task_tag);
    }
    return 0;
  }

  const std::chrono::milliseconds idle_;
  const uint64_t max_body_;
  mutable std::mutex lock_;
  // Wakes a worker that waits with nothing to run; one that is waiting on sockets is woken through
  // `multi_` instead.
  std::condition_variable wake_;
  std::deque<std::unique_ptr<CurlFileTask>> queue_;
  // Starts at 1 because NewTask returns 0 for a task it did not accept.
  uint32_t next_id_ = 1;
  bool quit_ = false;
  bool worker_running_ = false;
  std::thread worker_;
  std::thread ended_worker_;  // ended on idle; joined by the next start
  CURLM* multi_ = nullptr;
  // Keyed by easy handle, as that is what libcurl names when a transfer ends.
  std::map<CURL*, std::unique_ptr<CurlFileTask>> running_;
};

// Returns the id the listener will see in its reports, or 0 when no task was queued. `error` may
// be null. The URL is checked first, so a task lacking both URL and path is refused for its URL.
uint32_t CurlFileTaskMgr::Impl::NewTask(const CurlFileTaskParam& param,
                                        int32_t* error) {
  VELK_LOG_TRACE("[CurlFileTaskMgr][NewTask]new task:");
  VELK_LOG_TRACE(
      "[CurlFileTaskMgr][NewTask]url = {}, local_disk = {}, "
      "method = {}, proxy = {}",
      WithoutQuery(param.remote_url),
      platform::WidePathToNative(param.local_disk), param.method, param.proxy);
  if (param.remote_url.empty()) {
    if (error != nullptr) *error = kCurlFileTaskUrlEmpty;
    VELK_LOG_ERROR("[CurlFileTaskMgr][NewTask]url empty");
    return 0;
  }
  if (param.local_disk.empty()) {
    if (error != nullptr) *error = kCurlFileTaskLocalPathEmpty;
    VELK_LOG_ERROR("[CurlFileTaskMgr][NewTask]url local disk");
    return 0;
  }
  // The parameters are copied before the lock is taken, which keeps the locked part short.
  auto task = std::make_unique<CurlFileTask>();
  task->param = param;
  task->info.task_tag = param.task_tag;
  task->max_body = max_body_;
  std::thread to_join;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // After Stop no worker would ever run it, and its owner would wait for
    // a report for ever.
    if (quit_) return 0;
    id = next_id_++;
    task->id = id;
    queue_.push_back(std::move(task));
    if (worker_running_) {
      // The worker may be in either wait, so both are signalled. A wake-up sent before the poll
      // begins is remembered by libcurl and ends that poll at once. A null `multi_` means the
      // worker has not entered its loop yet and will find the task on its first pass.
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
      wake_.notify_one();
      return id;
    }
    VELK_LOG_TRACE("[CurlFileTaskMgr][NewTask]new thread");
    // Must be emptied before the new worker can go idle: that worker moves its own thread object
    // into `ended_worker_`, and assigning over a joinable std::thread terminates the program.
    to_join = std::move(ended_worker_);
    try {
      // Run takes `lock_` first, so it cannot get past that point until `worker_` and
      // `worker_running_` are set here.
      worker_ = std::thread([this] { Run(); });
      worker_running_ = true;
    } catch (const std::system_error& e) {
      VELK_LOG_TRACE("[CurlFileTaskMgr][NewTask]new thread failed with {}",
                     e.code().value());
      // A worker only leaves on idle with the queue empty, so the queue holds just the task added
      // above, and clearing it drops no other.
      queue_.clear();
      id = 0;
    }
  }
  // Joined outside the lock; the old worker has at most its multi handle left to clean up.
  if (to_join.joinable()) to_join.join();
  return id;
}

// The worker's body. Each pass takes tasks under the lock, then builds, polls and finishes without
// it, because reading files, socket waits and listener calls may take long. Leaving through the
// idle path returns directly, while quitting breaks out to the aborting code at the end.
void CurlFileTaskMgr::Impl::Run() {
  CURLM* multi = curl_multi_init();
  {
    std::lock_guard<std::mutex> hold(lock_);
    multi_ = multi;
  }
  while (true) {
    std::vector<std::unique_ptr<CurlFileTask>> starting;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (quit_) break;
      // Sleeps on the condition variable only when there is nothing to do at all. With transfers
      // running, the waiting is done by curl_multi_poll below.
      if (running_.empty() && queue_.empty()) {
        if (!wake_.wait_for(hold, idle_,
                            [this] { return quit_ || !queue_.empty(); })) {
          VELK_LOG_TRACE("[CurlFileTaskMgr][WaitForQuit]Idle quit");
          // Decided with the queue empty under the lock: a task queued
          // after this starts a new worker, which joins this one.
          worker_running_ = false;
          // Cleared under the lock before the handle is cleaned up, so NewTask and Stop cannot
          // wake a freed handle.
          multi_ = nullptr;
          ended_worker_ = std::move(worker_);
          hold.unlock();
          curl_multi_cleanup(multi);
          return;
        }
        if (quit_) break;
      }
      // Tasks beyond kRunningLimit stay queued in order and are taken on a later pass, once a
      // running one has ended.
      while (running_.size() + starting.size() < kRunningLimit &&
             !queue_.empty()) {
        starting.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    for (auto& task : starting) {
      CurlFileTaskResult failure;
      // A task that cannot be built is reported right away and never enters `running_`; the others
      // of this batch go on.
      if (!Build(task.get(), multi, &failure)) {
        task->FreeTransfer();
        Report(*task, CurlFileTaskInfo(), failure);
        continue;
      }
      CURL* easy = task->easy;
      running_[easy] = std::move(task);
    }
    // When each task of the batch failed to build there is nothing to poll, so the loop goes back
    // to look for new ones.
    if (running_.empty()) continue;
    int ready = 0;
    // Returns on socket activity, on a wake-up, or after at most 1000 ms, so the queue and the
    // quit flag are looked at again even on a silent connection.
    CURLMcode waited =
        curl_multi_poll(multi, nullptr, 0, kSocketWaitMs, &ready);
    if (waited != CURLM_OK) {
      VELK_LOG_ERROR(
          "[CurlFileTaskMgr][WaitPerformCurl]curl_multi_wait return {}",
          static_cast<int>(waited));
    }
    int still_running = 0;
    while (curl_multi_perform(multi, &still_running) ==
           CURLM_CALL_MULTI_PERFORM) {
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = running_.find(message->easy_handle);
      if (found == running_.end()) continue;
      std::unique_ptr<CurlFileTask> task = std::move(found->second);
      running_.erase(found);
      curl_multi_remove_handle(multi, task->easy);
      Finish(std::move(task), message->data.result);
    }
  }
  std::deque<std::unique_ptr<CurlFileTask>> queued;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Takes the queued tasks out in one step so that they can be reported without the lock.
    // NewTask adds nothing further, because `quit_` is already set.
    queued.swap(queue_);
    multi_ = nullptr;
  }
  for (auto& [easy, task] : running_) {
    // libcurl requires a handle to leave the multi handle before it is cleaned up, which
    // ReportAborted does through FreeTransfer.
    curl_multi_remove_handle(multi, easy);
    ReportAborted(task.get());
  }
  running_.clear();
  for (auto& task : queued) ReportAborted(task.get());
  curl_multi_cleanup(multi);
}

// Sets up the easy handle and adds it to `multi`; the transfer itself starts with the next
// curl_multi_perform. On false `failure` holds what to report, and the caller frees whatever was
// created up to then.
bool CurlFileTaskMgr::Impl::Build(CurlFileTask* task, CURLM* multi,
                                  CurlFileTaskResult* failure) {
  failure->status = kCurlFileTaskFailed;
  task->easy = curl_easy_init();
  if (task->easy == nullptr) return false;
  CURL* easy = task->easy;
  const CurlFileTaskParam& p = task->param;
  if (p.method == kCurlFileTaskDownload && p.file_size != 0) {
    // With an expected size of 5 GiB, no more than 64 MiB is reserved, or `max_body` if that is
    // smaller. The body then grows as data arrives.
    task->body.reserve(std::min({p.file_size, kMaxReserve, task->max_body}));
  }
  if (p.method == kCurlFileTaskUpload) {
    std::ifstream in(platform::WidePathToNative(p.local_disk),
                     std::ios::binary);
    std::string content;
    if (in) {
      content.assign(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
    }
    // A file that cannot be opened sets the stream's fail bit without end-of-file and ends here.
    // An empty file leaves the stream good and is uploaded with no content.
    if (!in && !in.eof()) {
      failure->status = kCurlFileTaskReadFileFailed;
      failure->os_error = errno;
      return false;
    }
    task->content = std::move(content);
    task->file_size = task->content.size();
    if (p.need_size) task->info.size = task->file_size;
    uint8_t digest[20];
    Sha1Digest(task->content.data(), task->content.size(), digest);
    const std::string sha = Hex(digest, sizeof(digest));
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The "Expect: " line has no value, which tells libcurl to leave that header out, so the
    // upload does not wait for a "100 Continue".
    for (const std::string& line :
         {std::string("Content-Type: multipart/form-data"),
          std::string("Expect: "), "Authorization: " + p.ticket}) {
      // On failure curl_slist_append returns null and the list so far stays valid, so the head is
      // replaced only by a real result.
      if (curl_slist* grown = curl_slist_append(task->headers, line.c_str())) {
        task->headers = grown;
      }
    }
    task->form = curl_mime_init(easy);
    // curl_mime_data copies the bytes, so the short strings passed in may go at once. The part is
    // returned so that the last call can give it a file name.
    auto add = [task](const char* name, const std::string& value) {
      curl_mimepart* part = curl_mime_addpart(task->form);
      curl_mime_name(part, name);
      curl_mime_data(part, value.data(), value.size());
      return part;
    };
    add("op", "upload");
    add("insertOnly", "0");
    add("sha", sha);
    curl_mime_filename(add("filecontent", task->content), "data");
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, task->form);
  }
  curl_easy_setopt(easy, CURLOPT_URL, p.remote_url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed to https only, and the store's ticket never
  // travels to another host (libcurl keeps "Authorization" to the first).
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
  // Both callbacks get the task itself as their argument, so it must stay alive and in place until
  // the handle is removed.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, task);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, task);
  // Progress calls are off by default in libcurl; without this OnProgress would never run.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // A transfer slower than 8 bytes a second for 20 seconds is given up. No limit on the total time
  // is set here, so a large file may take as long as it keeps moving.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  if (task->headers != nullptr) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task->headers);
  }
  if (!p.proxy.empty()) curl_easy_setopt(easy, CURLOPT_PROXY, p.proxy.c_str());
  service::SetTrustOptions(easy);
  CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    VELK_LOG_ERROR(
        "[CurlFileTaskMgr][BuildCurlHandle]can not perform request for {} "
        "with {}",
        WithoutQuery(p.remote_url), static_cast<int>(added));
    return false;
  }
  return true;
}

// Reads the figures from the easy handle first, since FreeTransfer destroys it. The status starts
// as failed and the method's own finisher replaces it. Handle, form and content are released
// before the listener is called, and the task is destroyed on return.
void CurlFileTaskMgr::Impl::Finish(std::unique_ptr<CurlFileTask> task,
                                   CURLcode code) {
  long http_code = 0;
  double total_time = 0;
  double connect_time = 0;
  curl_easy_getinfo(task->easy, CURLINFO_RESPONSE_CODE, &http_code);
  curl_easy_getinfo(task->easy, CURLINFO_TOTAL_TIME, &total_time);
  curl_easy_getinfo(task->easy, CURLINFO_CONNECT_TIME, &connect_time);
  VELK_LOG_TRACE(
      "[CurlFileTaskMgr][FinishRequest]url = {}, curl_code = {}, http_code = "
      "{}, total_time = {}, connect_time = {}",
      WithoutQuery(task->param.remote_url), static_cast<int>(code), http_code,
      total_time, connect_time);
  CurlFileTaskResult result;
  result.status = kCurlFileTaskFailed;
  result.curl_code = static_cast<int32_t>(code);
  result.http_code = static_cast<int32_t>(http_code);
  if (task->param.method == kCurlFileTaskUpload) {
    FinishUpload(task.get(), &result);
  } else {
    FinishDownload(task.get(), &result);
  }
  task->FreeTransfer();
  Report(*task, task->info, result);
}

void CurlFileTaskMgr::Impl::FinishDownload(CurlFileTask* task,
                                           CurlFileTaskResult* result) {
  // Only a clean transfer with status 200 is saved. Any other, a 204 or 206 included, keeps the
  // failed status Finish has set.
  if (result->curl_code != 0 || result->http_code != 200) return;
  const std::string md5 = Md5Text(task->body);
  // Compared before the disk is touched, so a mismatch leaves an existing file as it was. The
  // expected hash may be in either case, and an empty one skips the check.
  if (!task->param.md5.empty() && Lower(task->param.md5) != md5) {
    result->status = kCurlFileTaskMd5Mismatch;
    return;
  }
  const std::filesystem::path path =
      platform::WidePathToNative(task->param.local_disk);
  std::error_code made;
  if (path.has_parent_path()) {
    // Directories that already exist are no error, so `made` is set only when one could not be
    // created.
    std::filesystem::create_directories(path.parent_path(), made);
  }
  if (made) {
    result->status = kCurlFileTaskWriteFileFailed;
    result->os_error = made.value();
    return;
  }
  // Cleared so that a failure below does not report an error left by some earlier call. If the
  // stream fails without setting errno, EIO stands in.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(task->body.data(),
              static_cast<std::streamsize>(task->body.size()));
  // Closed by hand because buffered bytes may only be written now; a failure in the destructor
  // would go unnoticed and the task would count as a success.
  if (out) out.close();
  if (!out) {
    result->status = kCurlFileTaskWriteFileFailed;
    result->os_error = errno != 0 ? errno : EIO;
    return;
  }
  result->status = kCurlFileTaskSuccess;
  if (task->param.need_md5) task->info.md5 = md5;
  if (task->param.need_size) task->info.size = task->body.size();
}

// Turns an upload's answer into a task status. `server_code` is written only when the code is not
// zero, so the caller's value stays for a success or an unusable answer. A null code counts as 0,
// but a string, array or object makes the answer a bad response.
int32_t ParseUploadAnswer(const std::string& body, int32_t* server_code) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) ||
      !(root.isNull() || root.isObject())) {
    VELK_LOG_ERROR(
        "[CurlFileTaskMgr][FinishUploadArcaV4Request]rsp is not json {}", body);
    return kCurlFileTaskBadResponse;
  }
  if (!root.isObject() || !root.isMember("code")) {
    VELK_LOG_ERROR(
        "[CurlFileTaskMgr][FinishUploadArcaV4Request]rsp had no retcode");
    return kCurlFileTaskBadResponse;
  }
  const Json::Value& code = root["code"];
  int64_t value = 0;
  if (code.isBool()) {
    value = code.asBool() ? 1 : 0;
  } else if (code.isNull()) {
    value = 0;
  } else if (code.isInt64()) {
    value = code.asInt64();
  } else if (code.isNumeric()) {
    // The double is limited before the cast, which would be undefined for a value out of range:
    // 1e300 becomes INT32_MAX, and -96.7 is cut to -96.
    const double d = code.asDouble();
    value = d >= 2147483647.0
                ? INT32_MAX
                : (d <= -2147483648.0 ? INT32_MIN : static_cast<int64_t>(d));
  } else {
    return kCurlFileTaskBadResponse;
  }
  if (value == 0) return kCurlFileTaskSuccess;
  // Whole numbers arrive here in 64 bits, so the clamp still matters: 3000000000 is stored as
  // 2147483647.
  VELK_LOG_ERROR("[CurlFileTaskMgr][FinishUploadArcaV4Request]code = {}",
                 value);
  *server_code =
      static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  return kCurlFileTaskServerError;
}

void CurlFileTaskMgr::Impl::FinishUpload(CurlFileTask* task,
                                         CurlFileTaskResult* result) {
  result->status = ParseUploadAnswer(task->body, &result->server_code);
  if (result->status != kCurlFileTaskSuccess) return;
  // Hashes `content`, so this must run before Finish calls FreeTransfer, which empties it.
  if (task->param.need_md5) task->info.md5 = Md5Text(task->content);
  if (task->param.need_size) task->info.size = task->file_size;
}

// Only the first call does the work; later ones return at once. The thread objects are moved out
// under the lock and joined without it, because the worker needs `lock_` to see the quit flag and
// to take the queue.
void CurlFileTaskMgr::Impl::Stop() {
  std::thread worker;
  std::thread ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (quit_) return;
    quit_ = true;
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
    worker = std::move(worker_);
    ended = std::move(ended_worker_);
  }
  wake_.notify_all();
  // The owner may go with the worker's last report, on the worker itself:
  // that thread cannot wait for its own end.
  for (std::thread* t : {&worker, &ended}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  worker_running_ = false;
}

CurlFileTaskMgr::CurlFileTaskMgr(std::chrono::milliseconds idle_quit,
                                 uint64_t max_body_bytes)
    : impl_(std::make_shared<Impl>(idle_quit, max_body_bytes)) {}

// Called from another thread, the first Stop waits until the worker has reported the tasks still
// running or queued as aborted, so their listeners hear of them before the manager is gone.
CurlFileTaskMgr::~CurlFileTaskMgr() { Stop(); }

uint32_t CurlFileTaskMgr::NewTask(const CurlFileTaskParam& param,
                                  int32_t* error) {
  return impl_->NewTask(param, error);
}

void CurlFileTaskMgr::Stop() { impl_->Stop(); }

bool CurlFileTaskMgr::HasWorker() const { return impl_->HasWorker(); }

}  // namespace velk
