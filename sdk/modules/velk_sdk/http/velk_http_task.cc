/*
 * Runs one download as a job on the task pool: Starts posts Execute, which claims the task by
 * moving the state from new to running and then lets libcurl drive the rest. Body bytes come back
 * through the write callback into a file that is opened when the first of them arrive, and
 * progress calls go to the listener and double as the place where a stop aborts the transfer. At
 * each end of Execute NotifyRlt closes the file, deletes it after a failure and reports once. The
 * atomic state is what the owner's thread and the worker share while the job runs.
 */
#include "sdk/modules/velk_sdk/http/velk_http_task.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <thread>

#include "platform/owned_file.h"
#include "platform/paths.h"
#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/file_util.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_share/service/curl_easy.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk {
namespace {

constexpr int kAttempts = 3;
// Slept between attempts but not after the last, so three failed attempts add one second in all.
constexpr auto kRetryWait = std::chrono::milliseconds(500);
constexpr auto kStopWait = std::chrono::milliseconds(100);
constexpr long kConnectTimeoutSecs = 15;
// Together with kLowSpeedSecs: a transfer averaging under 1 byte per second for 5 seconds is given
// up as stalled.
constexpr long kLowSpeedBytesPerSec = 1;
constexpr long kLowSpeedSecs = 5;

// The listener takes 32-bit numbers; a larger value is pinned to 4294967295 instead of wrapping,
// so 5 GiB does not show up as 1 GiB.
uint32_t Saturate32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

bool HasHttpScheme(const std::string& url) {
  std::string lower = url;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("http:") != std::string::npos ||
         lower.find("https:") != std::string::npos;
}

}  // namespace

// The listener is kept as a bare pointer and called from the worker, so it must outlive the job. A
// null url or save_path is only logged and leaves the member empty.
VelkHttpTask::VelkHttpTask(uint32_t task_id, const char* url,
                           const char* save_path, IDLEvent* listener)
    : task_id_(task_id), listener_(listener) {
  if (url == nullptr) {
    VELK_SERVICE_ERROR("[VelkHttpTask]VelkHttpTask,Add task, URL is NULL.");
  } else {
    url_ = url;
    if (!HasHttpScheme(url_)) {
      url_ = "http:" + url_;
      VELK_SERVICE_TRACE(
          "[VelkHttpTask]VelkHttpTask,Invalid url: %s, after fix:%s.",
          service::UrlForLog(url).c_str(), service::UrlForLog(url_).c_str());
    }
  }
  if (save_path == nullptr) {
    VELK_SERVICE_ERROR(
        "[VelkHttpTask]VelkHttpTask,Local save file path is NULL.");
  } else {
    save_path_ = save_path;
  }
}

// No job holds the task any more, so no transfer can be running to notice a
// stop: the state changes without the waits of Stop.
VelkHttpTask::~VelkHttpTask() {
  uint32_t state = state_.load();
  while (state != kFinished && !state_.compare_exchange_weak(state, kStopped)) {
  }
}

// The task must be owned by a shared_ptr, because shared_from_this is used to keep it alive until
// the job has run.
bool VelkHttpTask::Starts() {
  VELK_SERVICE_TRACE("[VelkHttpTask][Starts] Call");
  uint32_t state = state_.load();
  if (state == kStopped) {
    VELK_SERVICE_ERROR("[VelkHttpTask][Start],Start task, status error: %u. ",
                       state);
    return false;
  }
  // The exchange lets just one caller through: a second call while the state is still new finds
  // posted_ set and returns true without posting.
  if (state != kNew || posted_.exchange(true)) return true;
  // Set before the job is posted, as the worker measures its elapsed time from it.
  start_tick_ = platform::GetTickCount();
  std::shared_ptr<VelkHttpTask> self = shared_from_this();
  AsyncPostTask([self] { self->Execute(); }, self);
  return true;
}

void VelkHttpTask::Stop() {
  VELK_SERVICE_TRACE("[VelkHttpTask][Stop] Call");
  uint32_t state = state_.load();
  // A failed exchange reloads state, so the loop sees a finish that slipped in between and leaves
  // kFinished alone.
  while (state != kFinished && !state_.compare_exchange_weak(state, kStopped)) {
  }
  // A pause, not a join: the worker may still be busy afterwards and still report to the listener.
  std::this_thread::sleep_for(kStopWait);
}

void VelkHttpTask::Execute() {
  uint32_t expected = kNew;
  // Fails when Stop came before the worker did. The listener then gets -1, the state stays
  // stopped, and expected holds the state that was found.
  if (!state_.compare_exchange_strong(expected, kRunning)) {
    NotifyRlt(-1);
    VELK_SERVICE_ERROR("[VelkHttpTask][Execute]Current state error: %u - %u.",
                       task_id_, expected);
    return;
  }
  service::CurlEasy curl(curl_easy_init());
  if (!curl) {
    VELK_SERVICE_ERROR("[VelkHttpTask][Execute] Create CURL fail.");
    NotifyRlt(-2);
    state_ = kFinished;
    return;
  }
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &VelkHttpTask::OnWriteFile);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &VelkHttpTask::OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  // libcurl skips the progress callback unless this is 0, and without that callback there are no
  // OnStep calls.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // Keeps libcurl from using signals for its timeouts, which is not sound on a worker thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSec);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSecs);
  curl_easy_setopt(h, CURLOPT_HEADER, 0L);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Redirects are followed, so both the first URL and the redirect targets are held to these two
  // schemes.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
  // No limit on the whole transfer, so a large file can finish; the
  // low-speed limit ends a stalled one.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  // The cookie engine without a file: a cookie planted in the working folder
  // must not reach the download's host.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  // An error page fails the attempt instead of landing in the save file.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  service::SetTrustOptions(h);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

  // The task's own Stop, or the pool's: a download on a worker must end
  // within the pool's wait for it, not run on into libcurl's clean-up.
  const std::atomic<bool>* pool_stop = Async_task_mgr::Instance().StopFlag();
  auto pool_stopped = [pool_stop] {
    return pool_stop != nullptr && pool_stop->load();
  };
  auto stopped = [this, &pool_stopped] {
    return state_.load() == kStopped || pool_stopped();
  };
  CURLcode rc = CURLE_OK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Sampled before the attempt: a Stop arriving during it does not break the loop at once, but
    // the next pass, if one is left, begins stopped and is the last.
    bool began_stopped = state_.load() == kStopped;
    if (attempt > 0) {
      // A retry starts from byte 0, so what the failed attempt wrote must go, or the file would
      // hold both. The file itself stays open for the next attempt.
      if (file_) file_->Truncate(0);
      file_size_ = 0;
    }
    ChangeHostIP(h);
    rc = service::PerformUntilStopped(h, stopped);
    if (rc == CURLE_OK || began_stopped || pool_stopped()) break;
    if (attempt + 1 < kAttempts) std::this_thread::sleep_for(kRetryWait);
  }
  long code = 0;
  // Must be read before the handle is released; it stays 0 if no response arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (rc == CURLE_OK) {
    VELK_SERVICE_TRACE(
        "[VelkHttpTask][Execute]Curl success, Code: %d, RspCode: %ld.",
        static_cast<int>(rc), code);
  } else {
    VELK_SERVICE_ERROR(
        "[VelkHttpTask][Execute]Curl error, Code: %d, RspCode : %ld.",
        static_cast<int>(rc), code);
  }
  curl.reset();
  // The listener hears the result before the state turns to kFinished, and that store also
  // replaces kStopped.
  NotifyRlt(static_cast<int32_t>(rc));
  state_ = kFinished;
}

// Sets the unchanged url_ before each attempt; no address is swapped. The parameter is void*
// because the header does not include curl.
void VelkHttpTask::ChangeHostIP(void* curl) {
  VELK_SERVICE_TRACE("[VelkHttpTask][ChangeHostIP] Call");
  curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_URL, url_.c_str());
}

int VelkHttpTask::OnProgress(void* task, int64_t total, int64_t downloaded,
                             int64_t, int64_t) {
  // A negative count would turn into a huge unsigned one, hence the clamp to 0. The total is 0
  // while libcurl does not know the size.
  return static_cast<VelkHttpTask*>(task)->NotifyStep(
      static_cast<uint64_t>(std::max<int64_t>(downloaded, 0)),
      static_cast<uint64_t>(std::max<int64_t>(total, 0)));
}

int VelkHttpTask::NotifyStep(uint64_t downloaded, uint64_t total) {
  if (state_.load() == kStopped) {
    VELK_SERVICE_ERROR("[VelkHttpTask][NotifyStep]Task already canceled: %u.",
                       task_id_);
    // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return 1;
  }
  uint32_t ms = ElapsedMs();
  // Bytes per millisecond: 1000000 bytes after 500 ms give 2000. In the first millisecond the byte
  // count itself stands in, which avoids dividing by zero.
  uint64_t speed = ms == 0 ? downloaded : downloaded / ms;
  if (listener_ != nullptr) {
    listener_->OnStep(task_id_, Saturate32(downloaded), Saturate32(total),
                      Saturate32(speed));
  }
  return 0;
}

size_t VelkHttpTask::OnWriteFile(char* data, size_t size, size_t count,
                                 void* task) {
  return static_cast<VelkHttpTask*>(task)->SaveData(data, size * count);
}

// Returning fewer bytes than were offered tells libcurl that the write failed, which fails the
// attempt.
size_t VelkHttpTask::SaveData(const char* data, size_t size) {
  if (!CheckFile()) {
    VELK_SERVICE_ERROR("[VelkHttpTask][SaveData]Create file fail: %d.", 0);
    return 0;
  }
  if (!file_->Append(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(data), size))) {
    VELK_SERVICE_ERROR("[VelkHttpTask][SaveData] Write file fail: %d.", errno);
    return 0;
  }
  file_size_ += size;
  return size;
}

// Runs for each block of data, but opens the file just once. Waiting for the first block means
// that a download failing before any body leaves an existing file at save_path_ untouched.
bool VelkHttpTask::CheckFile() {
  if (file_) return true;
  std::u16string wide;
  // The wide result is not used further; the conversion serves to refuse a path that is not valid
  // UTF-8.
  if (!Utf8ToWideStrict(save_path_, &wide)) {
    VELK_SERVICE_ERROR("[VelkHttpTask][CheckFile] Convert U8 = >U16 fail : %s.",
                       save_path_.c_str());
    return false;
  }
  std::string folder = platform::DirName(save_path_);
  if (!folder.empty() && !IsDirectory(Utf8ToWide(folder))) {
    VELK_SERVICE_TRACE(
        "[VelkHttpTask][CheckFile] Check save dir : %s not exist, create it",
        folder.c_str());
    // A failure here is only logged; creating the file below decides whether the download can go
    // on.
    if (CreateDirectoryRecursively(Utf8ToWide(folder))) {
      VELK_SERVICE_TRACE(
          "[VelkHttpTask][CheckFile] Create save directory OK : %s.",
          folder.c_str());
    } else {
      VELK_SERVICE_ERROR(
          "[VelkHttpTask][CheckFile] CheckSaveDir, create dir(%s)failed, "
          "last_err=%d-%d",
          folder.c_str(), errno, 0);
    }
  }
  int error = 0;
  file_ = platform::ExclusiveFile::CreateOrReplace(save_path_, &error);
  if (!file_) {
    VELK_SERVICE_ERROR("[VelkHttpTask][CheckFile] Create file failed: %d.",
                       error);
    return false;
  }
  file_created_ = true;
  VELK_SERVICE_TRACE("[VelkHttpTask][CheckFile] Create file success: %s.",
                     save_path_.c_str());
  return true;
}

void VelkHttpTask::NotifyRlt(int32_t result) {
  // Closed first, so the file is no longer held open when it is removed or when the listener looks
  // at it.
  file_.reset();
  // What a failed download left is not the file that was asked for.
  if (result != 0 && file_created_) {
    int error = 0;
    platform::RemoveFile(save_path_, &error);
    file_created_ = false;
  }
  VELK_SERVICE_TRACE("[VelkHttpTask][NotifyRlt]Call :%d,", result);
  VELK_SERVICE_TRACE(
      "[VelkHttpTask][NotifyRlt]Task finish : %u, ErrCode : %dFileSize : %u, "
      "Use time : %u ms.",
      task_id_, result, Saturate32(file_size_), ElapsedMs());
  if (listener_ != nullptr) {
    listener_->OnResult(task_id_, result, Saturate32(file_size_));
  }
}

// A start of 4294967290 and a current tick of 10 give 16.
uint32_t VelkHttpTask::ElapsedMs() const {
  // The 32-bit tick wraps; the difference stays right across one wrap.
  return platform::GetTickCount() - start_tick_;
}

}  // namespace velk
