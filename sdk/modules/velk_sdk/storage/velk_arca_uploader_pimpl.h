// The uploader's implementation, shared by the whole-file operations and the
// sliced path; private to the storage folder.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_UPLOADER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_UPLOADER_PIMPL_H_

#include <curl/curl.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/modules/velk_sdk/storage/arca_upload_request.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader.h"

namespace velk {

inline constexpr uint32_t kArcaSliceSize = 1048576;
inline constexpr uint64_t kMaxJsonInteger = 9007199254740991ull;

using SliceShaList = std::map<uint64_t, SliceSha1>;

struct UploadContext {
  std::string destination_url;
  uint64_t file_size = 0;
  uint32_t slice_size = kArcaSliceSize;
  std::string sha;
  std::weak_ptr<ArcaListener> listener;
};

struct SliceRange {
  uint64_t length = 0;
  uint64_t offset = 0;
};

struct SliceUploadContext {
  const std::atomic<bool>* cancel = nullptr;
  uint64_t file_size = 0;
  uint64_t bytes_to_send = 0;
  uint64_t bytes_sent = 0;
  std::string session;
  std::list<SliceRange> slices;
  std::weak_ptr<ArcaListener> listener;
  ArcaUploader* owner = nullptr;

  void ReportProgress();
};

// One slice transfer in flight; owns its handle, form, headers and bytes.
struct RequestInfo {
  std::string url;
  CURL* handle = nullptr;
  std::unique_ptr<char[]> buffer;
  uint64_t length = 0;
  uint64_t offset = 0;
  MimeSource source;
  curl_mime* form = nullptr;
  curl_slist* header_list = nullptr;
  std::string response;
  int retry = 0;

  ~RequestInfo();
};

// On the caller's thread only.
class ArcaUploader::Pimpl {
 public:
  explicit Pimpl(ArcaUploader* owner) : owner_(owner) {}

  uint64_t UploadFile(std::istream& source, const std::string& source_path,
                      const ArcaUploadParam& param,
                      const std::atomic<bool>* cancel,
                      std::weak_ptr<ArcaListener> listener);
  bool CopyArcaFile(ArcaCopyParam* param, const std::atomic<bool>* cancel,
                    std::weak_ptr<ArcaListener> listener);
  bool StatFile(const std::string& url, ArcaStatInfo* out);
  bool UpdateFileAuth(const std::string& url, int32_t authority);
  bool UploadSmallFile(std::istream& source, const UploadContext& context);
  bool SimpleRequest(ArcaRequest* request);
  void ReportError(const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  // The sliced path, after the checksums.
  uint64_t UploadSlices(std::istream& source, const UploadContext& context,
                        const SliceShaList& slices, int32_t authority,
                        const std::atomic<bool>* cancel);
  bool UploadInit(const UploadContext& context, const SliceShaList& slices,
                  bool* need);
  bool QueryUploadDataList(const std::string& url, SliceShaList* slices,
                           SliceUploadContext* slice_context, bool* need);
  bool SendFileSlice(std::istream& source, const UploadContext& context,
                     SliceUploadContext* slice_context);
  std::unique_ptr<RequestInfo> GetSliceCurlHandle(
      const UploadContext& context, std::unique_ptr<char[]> buffer,
      const SliceRange& slice, const std::string& session);
  bool PerformMutilCurl(
      std::map<CURL*, std::unique_ptr<RequestInfo>>* transfers, CURLM* multi,
      SliceUploadContext* slice_context, bool drain);
  bool CheckArcaRspJson(const std::string& response, Json::Value* data,
                        int32_t* code);
  bool FinishUpload(const UploadContext& context, const std::string& session);

  void SetCode(int32_t code) {
    if (result_code_ != kArcaCanceled) result_code_ = code;
  }
  // The caller's cancel, or the task pool's stop: an upload on a worker
  // ends within the pool's wait for it.
  bool Canceled(const std::atomic<bool>* cancel) const {
    return (cancel != nullptr && cancel->load()) ||
           (pool_stop_ != nullptr && pool_stop_->load());
  }

  // The running call's cancel, for the requests it sends.
  const std::atomic<bool>* cancel_ = nullptr;
  const std::atomic<bool>* const pool_stop_ =
      Async_task_mgr::Instance().StopFlag();

  int32_t result_code_ = kArcaOk;
  std::string error_text_;
  std::string failed_response_;
  std::string failed_url_;
  std::weak_ptr<ArcaListener> listener_;
  std::string ticket_;
  int32_t slices_in_flight_ = 2;
  ArcaUploader* owner_;
};

// The slice checksums of local files, shared by every uploader of the
// process; an entry holds while the file's size, modification time and inode
// stay the same. Any thread; the lock is held only to look up or store.
class SliceShaCache {
 public:
  static bool Find(const std::string& path, SliceShaList* slices,
                   std::string* sha);
  static void Store(const std::string& path, const SliceShaList& slices,
                    const std::string& sha);
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_UPLOADER_PIMPL_H_
