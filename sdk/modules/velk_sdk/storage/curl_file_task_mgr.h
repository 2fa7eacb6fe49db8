// Background HTTP file transfers for one owner: a download into a local file
// with an MD5 check, or an upload of a local file as a multipart form to the
// cloud object store. At most four run at once on one worker thread through
// one libcurl multi handle; the worker exists only while there is work.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_CURL_FILE_TASK_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_CURL_FILE_TASK_MGR_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velk {

enum CurlFileTaskMethod : int32_t {
  kCurlFileTaskDownload = 0,
  kCurlFileTaskUpload = 1,
};

enum CurlFileTaskStatus : int32_t {
  kCurlFileTaskSuccess = 0,
  kCurlFileTaskFailed = 1,
  kCurlFileTaskAborted = 2,
  kCurlFileTaskUrlEmpty = 3,
  kCurlFileTaskLocalPathEmpty = 4,
  kCurlFileTaskWriteFileFailed = 5,
  kCurlFileTaskReadFileFailed = 6,
  kCurlFileTaskBadResponse = 7,
  kCurlFileTaskServerError = 8,
  kCurlFileTaskMd5Mismatch = 9,
};

struct CurlFileTaskInfo {
  std::string md5;  // lower-case hexadecimal
  uint64_t size = 0;
  std::string task_tag;
};

struct CurlFileTaskResult {
  int32_t status = kCurlFileTaskFailed;
  int32_t curl_code = 0;
  int32_t http_code = 0;
  int32_t os_error = 0;
  int32_t server_code = 0;
};

namespace common {

// Called on the manager's worker, never under one of its locks, so a
// listener may call the manager again.
class CurlFileTaskListener {
 public:
  virtual void OnTaskFinished(uint32_t task_id, const CurlFileTaskInfo& info,
                              const CurlFileTaskResult& result) = 0;
  virtual void OnTaskProgress(uint32_t task_id, uint64_t total,
                              uint64_t transferred,
                              const std::string& task_tag) = 0;

 protected:
  ~CurlFileTaskListener() = default;
};

}  // namespace common

// The store's answer to an upload: status 0 for {"code":0}, 8 with the code
// for another number (or true), 7 for anything else.
int32_t ParseUploadAnswer(const std::string& body, int32_t* server_code);

struct CurlFileTaskParam {
  std::string remote_url;
  std::u16string local_disk;
  std::string md5;  // any case; empty: no check
  uint64_t file_size = 0;
  std::string proxy;
  int32_t method = kCurlFileTaskDownload;
  std::string ticket;  // an upload's "Authorization"; never logged
  std::weak_ptr<common::CurlFileTaskListener> listener;
  bool need_md5 = false;
  bool need_size = false;
  std::string task_tag;
};

// Threads: NewTask from any thread, Stop from the owner's; the worker runs
// the transfers and every report. Each task that NewTask accepted is
// reported exactly once: finished, failed, or aborted (status 2) by Stop.
class CurlFileTaskMgr {
 public:
  static constexpr int kRunningLimit = 4;
  // A download's body is held in memory whole; by default it may be as
  // large as the largest object its owner can read back (below 4 GiB).
  static constexpr uint64_t kDefaultMaxBodyBytes = 0xFFFFFFFFull;

  // A download whose body grows past `max_body_bytes` ends at once with
  // status 1 (the transfer library's write error in `curl_code`); its body
  // is freed and the local file is not touched.
  explicit CurlFileTaskMgr(
      std::chrono::milliseconds idle_quit = std::chrono::seconds(60),
      uint64_t max_body_bytes = kDefaultMaxBodyBytes);
  ~CurlFileTaskMgr();
  CurlFileTaskMgr(const CurlFileTaskMgr&) = delete;
  CurlFileTaskMgr& operator=(const CurlFileTaskMgr&) = delete;

  // The task id (from 1), or 0: `*error` becomes 3 (no URL), 4 (no local
  // path), or stays as the caller set it when no worker can run the task
  // (also after Stop).
  uint32_t NewTask(const CurlFileTaskParam& param, int32_t* error);
  // Ends the worker, reporting every queued or running task as aborted,
  // and waits for it. Later calls do nothing.
  void Stop();
  // Whether a worker runs now (it ends after the idle time without work).
  bool HasWorker() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_CURL_FILE_TASK_MGR_H_
