/*
 * Runs whole-file uploads and object copies as a chain of blocking requests on the caller's
 * thread. An upload measures its source, takes the checksums from a process-wide cache or computes
 * them, then sends the bytes in one request if they are fewer than a slice, or hands over to the
 * sliced path. A copy may stat the source first, then has the store duplicate it and sets the
 * access rights. The public methods wrap one Pimpl, which carries ticket, listener, cancel flag,
 * result code and error text from step to step, so these must be set before the first request goes
 * out.
 */
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader_pimpl.h"

namespace velk {
namespace {

// ReportError cuts longer texts to 102399 characters plus the terminator.
constexpr size_t kErrorBufferBytes = 102400;

// What an unchanged file keeps. The access time stays out: reading a file
// changes it without changing its bytes.
struct FileIdentity {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Fails for an empty path, so an upload from memory, which has none, never enters the cache.
bool IdentityOf(const std::string& path, FileIdentity* out) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  out->size = static_cast<uint64_t>(st.st_size);
  // Whole seconds would miss a second write within the same second; 5 s and 20 ns become
  // 5000000020.
  out->modified_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->device = static_cast<uint64_t>(st.st_dev);
  return true;
}

struct CacheEntry {
  FileIdentity identity;
  SliceShaList slices;
  std::string sha;
};

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

// Allocated once and not freed, so the map is still there while other statics are destroyed at
// exit. Hold CacheLock for as long as the reference or an iterator into it is in use.
std::map<std::string, CacheEntry>& Cache() {
  static auto* cache = new std::map<std::string, CacheEntry>();
  return *cache;
}

}  // namespace

// The outputs are written only on a hit; on a miss the caller computes the checksums and calls
// Store.
bool SliceShaCache::Find(const std::string& path, SliceShaList* slices,
                         std::string* sha) {
  FileIdentity now;
  // The file system is asked before the lock is taken, so a slow disk does not hold up other
  // uploaders.
  if (!IdentityOf(path, &now)) return false;
  std::lock_guard<std::mutex> hold(CacheLock());
  auto found = Cache().find(path);
  // A stale entry is left in place; the Store that follows the new computation replaces it.
  if (found == Cache().end() || !(found->second.identity == now)) return false;
  *slices = found->second.slices;
  *sha = found->second.sha;
  return true;
}

void SliceShaCache::Store(const std::string& path, const SliceShaList& slices,
                          const std::string& sha) {
  FileIdentity now;
  if (!IdentityOf(path, &now)) return;
  std::lock_guard<std::mutex> hold(CacheLock());
  Cache()[path] = {now, slices, sha};
}

// Logs the text with its tag and keeps it without. Each call replaces the kept text, so when a
// failure climbs through several methods GetErrorText returns the outermost message. The result
// code is separate: callers set it with SetCode.
void ArcaUploader::Pimpl::ReportError(const char* format, ...) {
  std::vector<char> buffer(kErrorBufferBytes);
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  std::string text(buffer.data());
  // The finished text goes in as an argument, so a percent sign in a server reply is not read as a
  // format.
  VELK_LOGF_ERROR("%s", text.c_str());
  static const std::string kTag = "[ArcaUploader]";
  // The search resumes at the erased position because the rest of the text has moved there.
  // "[ArcaUploader][StatFile]no sha" becomes "[StatFile]no sha".
  for (size_t at = text.find(kTag); at != std::string::npos;
       at = text.find(kTag, at)) {
    text.erase(at, kTag.size());
  }
  error_text_ = std::move(text);
}

bool ArcaUploader::Pimpl::SimpleRequest(ArcaRequest* request) {
  request->cancel = cancel_;
  if (request->Perform()) return true;
  // This code leads to one more attempt with a ticket from the listener. If the second attempt
  // fails too, even with the same code, it is handled as an ordinary failure below.
  if (request->response_code == -96) {
    auto listener = listener_.lock();
    std::string fresh;
    if (!listener || !listener->GetNewTicket(&fresh, owner_)) {
      ReportError("[ArcaUploader][SimpleRequest]get new ticket failed");
      SetCode(kArcaNoTicket);
      return false;
    }
    // Kept in the member so that the later steps of the same operation start with the new ticket.
    ticket_ = fresh;
    request->SetAuthorization(ticket_);
    if (request->Perform()) return true;
  }
  failed_response_ = request->response;
  failed_url_ = request->url;
  // A timeout can strike after a status line has arrived, so it is tested first. Any other failure
  // with a status means the store answered; without one the exchange itself broke.
  if (request->transfer_result == CURLE_OPERATION_TIMEDOUT) {
    SetCode(kArcaTimedOut);
  } else if (request->http_status != 0) {
    SetCode(kArcaRefused);
  } else {
    SetCode(kArcaTransferFailed);
  }
  return false;
}

// Callers run this after the object is stored or copied, so a failure here makes the whole
// operation report failure although the bytes are already in place.
bool ArcaUploader::Pimpl::UpdateFileAuth(const std::string& url,
                                         int32_t authority) {
  if (authority == kArcaAuthorityUnchanged) return true;
  const char* value = nullptr;
  if (authority == kArcaAuthorityPrivate) {
    value = "eWRPrivate";
  } else if (authority == kArcaAuthorityPublicRead) {
    value = "eWPrivateRPublic";
  } else {
    SetCode(kArcaBadAuthority);
    return false;
  }
  ArcaRequest request;
  request.url = url;
  // The value is one of the two literals above, so it needs no JSON escaping.
  request.body =
      std::string("{\"authority\":\"") + value + "\",\"op\":\"update\"}\n";
  request.headers["Content-Type"] = "application/json";
  request.SetAuthorization(ticket_);
  request.post = true;
  if (!SimpleRequest(&request)) {
    ReportError("[ArcaUploader][UpdateFileAuth]request failed");
    return false;
  }
  return true;
}

// Fills the output only on success. A missing size reads as 0, but a missing checksum is a
// failure.
bool ArcaUploader::Pimpl::StatFile(const std::string& url, ArcaStatInfo* out) {
  ArcaRequest request;
  request.url = url;
  request.SetField("op", "stat");
  request.SetAuthorization(ticket_);
  if (!SimpleRequest(&request)) {
    ReportError("[ArcaUploader][StatFile]request failed");
    return false;
  }
  const Json::Value data = request.Data();
  const Json::Value size =
      data.isObject() ? data.get("filesize", 0) : Json::Value(0);
  // A double holds whole numbers exactly up to this limit: 9007199254740991 passes and
  // 9007199254740992 is refused.
  const double filesize = size.isNumeric() ? size.asDouble() : 0;
  if (filesize > static_cast<double>(kMaxJsonInteger)) {
    ReportError("[ArcaUploader][StatFile]file size > 2^53");
    SetCode(kArcaBeyondLimits);
    return false;
  }
  const Json::Value sha = data.isObject() ? data.get("sha", "") : Json::Value();
  if (!sha.isString() || sha.asString().empty()) {
    ReportError("[ArcaUploader][StatFile]no sha");
    SetCode(kArcaStatWithoutSha);
    return false;
  }
  const Json::Value authority =
      data.isObject() ? data.get("authority", "") : Json::Value();
  const std::string rights = authority.isString() ? authority.asString() : "";
  // An unknown rights string maps to the value for which UpdateFileAuth sends nothing.
  out->authority = rights == "eWRPrivate"         ? kArcaAuthorityPrivate
                   : rights == "eWPrivateRPublic" ? kArcaAuthorityPublicRead
                                                  : kArcaAuthorityUnchanged;
  out->sha = sha.asString();
  // Converting a negative double to an unsigned type is undefined, hence the clamp.
  out->size = filesize < 0 ? 0 : static_cast<uint64_t>(filesize);
  return true;
}

// Holds the whole file in memory, which the size check bounds to one slice.
bool ArcaUploader::Pimpl::UploadSmallFile(std::istream& source,
                                          const UploadContext& context) {
  if (context.file_size > kArcaSliceSize) {
    ReportError("[ArcaUploader][UploadSmallFile]file too large");
    SetCode(kArcaBeyondLimits);
    return false;
  }
  std::string bytes(context.file_size, '\0');
  // Seeking fails while the fail bit from an earlier read to the end is set, so the state is
  // cleared first.
  source.clear();
  source.seekg(0);
  // A short read sets the fail bit, so a source that shrank since it was measured ends here
  // instead of being sent with trailing zero bytes.
  if (!source.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    ReportError("[ArcaUploader][UploadSmallFile]read file failed");
    SetCode(kArcaReadFailed);
    return false;
  }
  ArcaRequest request;
  request.url = context.destination_url;
  request.headers["Content-Type"] = "multipart/form-data";
  request.SetField("insertOnly", "0");
  request.SetField("op", "upload");
  request.SetField("sha", context.sha);
  request.SetContent(std::move(bytes));
  request.SetAuthorization(ticket_);
  request.post = true;
  if (!SimpleRequest(&request)) {
    ReportError("[ArcaUploader][UploadSmallFile]request failed");
    return false;
  }
  return true;
}

// Zero can stand for failure because an empty source is refused before anything is sent. The
// stream must be seekable.
uint64_t ArcaUploader::Pimpl::UploadFile(std::istream& source,
                                         const std::string& source_path,
                                         const ArcaUploadParam& param,
                                         const std::atomic<bool>* cancel,
                                         std::weak_ptr<ArcaListener> listener) {
  if (param.destination_url.empty()) {
    ReportError("[ArcaUploader][UploadFile]dst url is empty");
    SetCode(kArcaNoDestination);
    return 0;
  }
  if (Canceled(cancel)) {
    VELK_LOGF_TRACE("[ArcaUploader][UploadFile]canceled before UploadInit");
    SetCode(kArcaCanceled);
    return 0;
  }
  source.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which counts as size 0 below and is reported as an empty source.
  const std::streamoff end = source.tellg();
  source.seekg(0, std::ios::beg);
  const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
  if (size == 0) {
    ReportError("[ArcaUploader][UploadFile]file_size return 0");
    SetCode(kArcaEmptySource);
    return 0;
  }
  UploadContext context;
  context.destination_url = param.destination_url;
  context.file_size = size;
  context.listener = listener;
  ticket_ = param.ticket;
  listener_ = listener;

  SliceShaList slices;
  // With an empty path Find misses and Store does nothing, so content from memory is hashed on
  // each upload.
  if (!SliceShaCache::Find(source_path, &slices, &context.sha)) {
    slices.clear();
    source.clear();
    source.seekg(0);
    context.sha = ComputeSliceSha1List(source, kArcaSliceSize, &slices);
    if (context.sha.empty()) {
      ReportError("[ArcaUploader][UploadFile]read file failed");
      SetCode(kArcaReadFailed);
      return 0;
    }
    SliceShaCache::Store(source_path, slices, context.sha);
  }
  source.clear();
  source.seekg(0);

  // 1048575 bytes go in one request; 1048576 bytes already take the sliced path, which sets the
  // access rights itself.
  if (size < kArcaSliceSize) {
    if (!UploadSmallFile(source, context)) {
      ReportError("[ArcaUploader][UploadFile]UploadSmallFile return false");
      return 0;
    }
    if (!UpdateFileAuth(context.destination_url, param.authority)) {
      ReportError("[ArcaUploader][UploadFile]UpdateFileAuth return false");
      return 0;
    }
    return size;
  }
  return UploadSlices(source, context, slices, param.authority, cancel);
}

bool ArcaUploader::Pimpl::CopyArcaFile(ArcaCopyParam* param,
                                       const std::atomic<bool>* cancel,
                                       std::weak_ptr<ArcaListener> listener) {
  ticket_ = param->ticket;
  listener_ = listener;
  // Without the stat flag the copy goes ahead with blank values, since the copy request sends
  // neither of them.
  if ((param->size == 0 || param->sha.empty()) && param->stat) {
    if (Canceled(cancel)) {
      VELK_LOGF_TRACE("[ArcaUploader][CopyArcaFile]canceled before StatFile");
      SetCode(kArcaCanceled);
      return false;
    }
    ArcaStatInfo info;
    if (!StatFile(param->source_url, &info)) {
      ReportError("[ArcaUploader][CopyArcaFile]StatFile return false");
      return false;
    }
    // Both values are replaced even if only one was missing, so they describe the same stored
    // object.
    param->sha = info.sha;
    param->size = info.size;
  }
  if (Canceled(cancel)) {
    VELK_LOGF_TRACE("[ArcaUploader][CopyArcaFile]canceled before copy");
    SetCode(kArcaCanceled);
    return false;
  }
  ArcaRequest request;
  request.url = param->source_url;
  request.headers["Content-Type"] = "multipart/form-data";
  request.SetField("dest_fileid", param->destination);
  request.SetField("op", "copy");
  request.SetField("to_over_write", "1");
  request.SetAuthorization(ticket_);
  request.post = true;
  if (!SimpleRequest(&request)) {
    ReportError("[ArcaUploader][CopyArcaFile]copy request failed");
    return false;
  }
  if (!UpdateFileAuth(param->destination, param->authority)) {
    ReportError("[ArcaUploader][UploadFile]UpdateFileAuth return false");
    return false;
  }
  return true;
}

// The Pimpl keeps this raw pointer to hand to the listener, so the facade must stay at its
// address.
ArcaUploader::ArcaUploader() : pimpl_(std::make_shared<Pimpl>(this)) {}
ArcaUploader::~ArcaUploader() = default;

// A live listener gets OnFinished once on each return path, with 0 for an upload and 1 for a copy.
uint64_t ArcaUploader::UploadFile(const ArcaUploadParam& param,
                                  const std::atomic<bool>* cancel,
                                  std::weak_ptr<ArcaListener> listener) {
  if (!pimpl_) {
    if (auto l = listener.lock()) l->OnFinished(false, 0, this);
    return 0;
  }
  // The destination is a signed address: only its path is logged.
  VELK_LOGF_TRACE("[ArcaUploader][UploadFile]src=%s",
                  param.source_path.c_str());
  VELK_LOGF_TRACE("[ArcaUploader][UploadFile]content empty=%s",
                  param.content.empty() ? "true" : "false");
  VELK_LOGF_TRACE("[ArcaUploader][UploadFile]dst_url=%s",
                  ArcaUrlForLog(param.destination_url).c_str());
  // SimpleRequest reads the flag from here, so the caller's flag must outlive the call.
  pimpl_->cancel_ = cancel;
  uint64_t result = 0;
  // A path that can't be opened is a failure; the content is not tried instead.
  if (!param.source_path.empty()) {
    std::ifstream file(param.source_path, std::ios::binary);
    if (!file.good()) {
      pimpl_->ReportError("[ArcaUploader][UploadFile]file_input not good");
      pimpl_->SetCode(kArcaReadFailed);
    } else {
      result =
          pimpl_->UploadFile(file, param.source_path, param, cancel, listener);
    }
  } else if (!param.content.empty()) {
    std::istringstream memory(param.content);
    result = pimpl_->UploadFile(memory, "", param, cancel, listener);
  } else {
    pimpl_->ReportError("[ArcaUploader][UploadFile]content empty");
    pimpl_->SetCode(kArcaEmptySource);
  }
  // Comes after the code and texts are set, so the listener can read them through the getters.
  if (auto l = listener.lock()) l->OnFinished(result != 0, 0, this);
  return result;
}

bool ArcaUploader::CopyArcaFile(ArcaCopyParam* param,
                                const std::atomic<bool>* cancel,
                                std::weak_ptr<ArcaListener> listener) {
  if (!pimpl_) {
    if (auto l = listener.lock()) l->OnFinished(false, 1, this);
    return false;
  }
  VELK_LOGF_TRACE("[ArcaUploader][CopyArcaFile]src %s",
                  ArcaUrlForLog(param->source_url).c_str());
  VELK_LOGF_TRACE("[ArcaUploader][CopyArcaFile]dst %s",
                  ArcaUrlForLog(param->destination).c_str());
  VELK_LOGF_TRACE("[ArcaUploader][CopyArcaFile]size %llu",
                  static_cast<unsigned long long>(param->size));
  VELK_LOGF_TRACE("[ArcaUploader][CopyArcaFile]sha %s", param->sha.c_str());
  pimpl_->cancel_ = cancel;
  const bool result = pimpl_->CopyArcaFile(param, cancel, listener);
  if (auto l = listener.lock()) l->OnFinished(result, 1, this);
  return result;
}

// Once a cancel is recorded SetCode keeps it, so failures reported by outer steps do not hide it.
int32_t ArcaUploader::GetResultCode() const {
  return pimpl_ ? pimpl_->result_code_ : 0;
}

std::string ArcaUploader::GetErrorText() const {
  return pimpl_ ? pimpl_->error_text_ : std::string();
}

std::string ArcaUploader::GetResultString1() const {
  return pimpl_ ? pimpl_->failed_url_ : std::string();
}

std::string ArcaUploader::GetResultString2() const {
  return pimpl_ ? pimpl_->failed_response_ : std::string();
}

}  // namespace velk
