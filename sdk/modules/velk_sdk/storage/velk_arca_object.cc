/*
 * Works on one object of a remote store over HTTP: append, ranged read, size query, deletion, move
 * and folder listing. The public class forwards through Run, which counts the operation and calls
 * the shared Pimpl; that fills a request with the object's path and hands it to Execute. Execute
 * swaps the path for a signed URL, from the signature store or a new ticket call, and sends it.
 * Results are codes, and a stop, set by the destructor or TakeOperationState, is final.
 */
#include "sdk/modules/velk_sdk/storage/velk_arca_object.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "sdk/common/neutral_answer.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/arca_obj_request.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk {
namespace {

constexpr char kBatchGetTicket[] = "UserSpaceServer.BatchGetTicket";
constexpr uint32_t kListPageEntries = 1000;

struct SignRequest {
  uint32_t kind;
  const char* method;  // null: left at its default
  BatchGetTicketRequest_SignType type;
};

// One ticket call asks for all of these, so later operations on the same path can find their
// signatures in the store. A row without a method sends no path either; the path is appended to
// its URL afterwards, in RequestTicket for the read URL and in Execute for listing.
constexpr SignRequest kSignRequests[] = {
    {kArcaSignGet, "get", BatchGetTicketRequest::SIGN_TYPE_S3_WRITE},
    {kArcaSignPost, "post", BatchGetTicketRequest::SIGN_TYPE_S3_WRITE},
    {kArcaSignHead, "head", BatchGetTicketRequest::SIGN_TYPE_S3_WRITE},
    {kArcaSignDelete, "delete", BatchGetTicketRequest::SIGN_TYPE_S3_WRITE},
    {kArcaSignPut, "put", BatchGetTicketRequest::SIGN_TYPE_S3_WRITE},
    {kArcaSignReadUrl, nullptr, BatchGetTicketRequest::SIGN_TYPE_READ},
    {kArcaSignList, nullptr, BatchGetTicketRequest::SIGN_TYPE_WRITE},
};

// The response as the log may show it: signatures and signed URLs blanked.
std::string DumpTickets(const BatchGetTicketResponse& response) {
  // A copy, because the caller still needs the signatures. Only members that are set get blanked,
  // so the dump still shows which ones the server left out.
  BatchGetTicketResponse copy = response;
  for (auto& data : *copy.mutable_sign_datas()) {
    if (data.has_sign()) data.set_sign("");
    if (data.has_url()) data.set_url("");
  }
  return copy.DebugString();
}

// Every "//" after the scheme's "://" becomes "/".
std::string CollapseSlashes(const std::string& url) {
  size_t scheme = url.find("://");
  // Steps over the three characters of the marker: in an http URL it stands at 4, so replacing
  // starts at 7.
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::string rest = url.substr(start);
  ReplaceAll(rest, "//", "/");
  return url.substr(0, start) + rest;
}

bool ParseUnsigned(const std::string& text, uint64_t* value) {
  // strtoull would accept spaces and a sign and turn "-1" into a huge number, so only digits may
  // reach it.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // strtoull reports overflow through errno but does not clear it on success, so an older error
  // would look like a failure.
  errno = 0;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

// Fills `page` as it goes and appends to its entries: the caller passes a fresh page, and after
// kArcaListMalformed it may be half filled.
int32_t ParseArcaListPage(const Json::Value& root, ArcaListPage* page) {
  if (!root.isObject() || !root.isMember("data") || !root["data"].isObject()) {
    return kArcaListMalformed;
  }
  const Json::Value& data = root["data"];
  if (data.isMember("context") && data["context"].isString()) {
    page->context = data["context"].asString();
    page->has_context = true;
  }
  // A missing or null `listover` means the last page. A value that is not a boolean, even the
  // string "true", means that more pages follow.
  const Json::Value& over = data["listover"];
  page->listover = over.isNull() ? true : over.isBool() && over.asBool();
  // An absent `infos` is an error, while a null one is an empty page.
  if (!data.isMember("infos")) return kArcaListMalformed;
  const Json::Value& infos = data["infos"];
  if (infos.isNull()) return kArcaOk;
  if (!infos.isArray()) return kArcaListMalformed;
  for (Json::ArrayIndex i = 0; i < infos.size(); ++i) {
    const Json::Value& entry = infos[i];
    if (entry.isNull()) continue;
    if (!entry.isObject() || !entry.isMember("name") ||
        !entry["name"].isString()) {
      return kArcaListMalformed;
    }
    // The second value marks a folder: an entry without `filesize` is taken for one.
    page->entries.emplace_back(entry["name"].asString(),
                               !entry.isMember("filesize"));
  }
  return kArcaOk;
}

// "saves\a.sav" becomes "/saves/a.sav" and an empty name "/". The result starts with a slash,
// which lets callers put a prefix before it without adding one.
std::string NormalizeObjectName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

std::string MakeStreamFilePath(const std::string& name) {
  return "/StreamFile" + NormalizeObjectName(name);
}

// Threads: any number of callers at once, each with its own request. The
// known size, the stop flag and the folder flag are atomics; `lock_` guards
// the running operations and the last error.
class VelkArcaObject::Pimpl {
 public:
  Pimpl(const UserSpaceRequiredDatas& record, const std::string& name,
        uint64_t storage_id, bool folder)
      : name_(NormalizeObjectName(name)),
        path_("/StreamFile" + name_),
        storage_id_(storage_id),
        folder_(folder) {
    record_.velk_id = record.velk_id;
    record_.game_id = record.game_id;
    record_.user_data_path = record.user_data_path;
  }

  int32_t Stat(const std::string& path, uint64_t* size);
  int32_t Append(const void* data, uint64_t size);
  int32_t Read(uint64_t offset, uint64_t length, void* buffer,
               uint64_t* bytes_read);
  int32_t Delete();
  int32_t Copy(const std::string& new_name, bool replace_existing);
  int32_t List(std::vector<VelkArcaObject>* entries);

  int32_t RequestTicket(const std::string& path);
  int32_t GetSignature(uint32_t kind, const std::string& path,
                       std::string* signature, std::string* url, bool refresh);
  int32_t Execute(ArcaObjRequest* request, uint32_t kind);

  void BeginOperation(uint32_t kind) {
    std::lock_guard<std::mutex> hold(lock_);
    // A count and not a flag: when two reads overlap, the first to end must not clear the read
    // bit.
    ++running_[kind];
  }
  void EndOperation(uint32_t kind) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = running_.find(kind);
    // The count is unsigned, so going below 0 would wrap and show the kind as running.
    if (found != running_.end() && found->second > 0) --found->second;
  }
  uint32_t GetOperationState() {
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t state = 0;
    for (const auto& [kind, count] : running_) {
      if (count > 0) state |= kind;
    }
    return state;
  }
  void SetLastError(const std::string& code) {
    std::lock_guard<std::mutex> hold(lock_);
    last_error_ = code;
  }
  std::string LastError() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_error_;
  }
  // Nothing clears the flag again, so each later Execute answers kArcaStopped.
  void Stop() { stopped_ = true; }

  UserSpaceRequiredDatas record_;
  const std::string name_;
  const std::string path_;
  const uint64_t storage_id_;
  const bool folder_;
  // 0 stands for unknown as well as for empty; Append asks the store in both cases.
  std::atomic<uint64_t> size_{0};
  std::atomic<bool> stopped_{false};

 private:
  std::mutex lock_;
  std::map<uint32_t, uint32_t> running_;
  std::string last_error_;
};

// ---- Signatures

int32_t VelkArcaObject::Pimpl::RequestTicket(const std::string& path) {
  BatchGetTicketRequest request;
  for (const SignRequest& sign : kSignRequests) {
    auto* params = request.add_params();
    params->set_sw_id(storage_id_);
    if (sign.method != nullptr) {
      params->set_path(path);
      params->set_method(sign.method);
    }
    params->set_type(sign.type);
    // `seg` carries the kind out and back, so the answers are matched by it and not by their
    // position.
    params->set_seg(sign.kind);
  }
  auto* stamp = request.mutable_stamp();
  service::ServiceCall call;
  call.Stamp(stamp);
  stamp->mutable_credential()->set_userid(record_.velk_id);
  stamp->mutable_credential()->set_userid_type(EnumUserIdTypeVelkId);
  stamp->mutable_credential()->set_gameid(record_.game_id);
  VELK_LOGF_TRACE("[VelkArcaObject][RequestTicket]BatchGetTicket request\n%s",
                  request.DebugString().c_str());

  BatchGetTicketResponse response;
  if (!call.Call(kBatchGetTicket, request, &response)) {
    VELK_LOG_ERROR(
        "[VelkArcaObject][RequestTicket]BatchGetTicket http_code = {}",
        call.failure_code());
    return kArcaTicketCallFailed;
  }
  VELK_LOGF_TRACE("[VelkArcaObject][RequestTicket]BatchGetTicket response\n%s",
                  DumpTickets(response).c_str());
  if (response.retcode() != 0) return kArcaTicketRetcode;
  if (response.sign_datas_size() != request.params_size()) {
    return kArcaTicketCountMismatch;
  }
  // Entries are stored one by one as they pass the checks, so an error further on leaves the
  // earlier ones in the store.
  for (const auto& data : response.sign_datas()) {
    if (data.retcode() != 0) return kArcaTicketRetcode;
    if (data.sign().empty()) return kArcaTicketEmptySign;
    if (data.url().empty()) return kArcaTicketEmptyUrl;
    if (!data.has_req_params() || data.req_params().seg() < kArcaSignGet ||
        data.req_params().seg() > kArcaSignList) {
      return kArcaTicketBadSeg;
    }
    const uint32_t seg = data.req_params().seg();
    std::string url = data.url();
    if (seg == kArcaSignReadUrl) {
      // The path was not sent for this kind, so it is appended here. A closing slash goes first,
      // because `path` starts with its own.
      ReplaceAll(url, "\\", "/");
      if (!url.empty() && url.back() == '/') url.pop_back();
      url += path;
    }
    StoreSignature(storage_id_, path, seg, data.sign(), url);
  }
  return kArcaOk;
}

int32_t VelkArcaObject::Pimpl::GetSignature(uint32_t kind,
                                            const std::string& path,
                                            std::string* signature,
                                            std::string* url, bool refresh) {
  // A refresh skips the stored entry, as Execute asks for one when that entry no longer serves.
  // The ticket call stores new signatures and the lookup after it reads the wanted kind back.
  if (!refresh && FindSignature(storage_id_, path, kind, signature, url)) {
    return kArcaOk;
  }
  int32_t code = RequestTicket(path);
  if (code != kArcaOk) return code;
  return FindSignature(storage_id_, path, kind, signature, url)
             ? kArcaOk
             : kArcaTicketMissing;
}

int32_t VelkArcaObject::Pimpl::Execute(ArcaObjRequest* request, uint32_t kind) {
  if (stopped_) return kArcaStopped;
  // `url` comes in as the object's path and is replaced by the signed URL, so the path is kept for
  // the signature lookups, and a caller that sends the request again must set it anew. kArcaOk
  // says only that the request was carried out; the caller still has to check `failed` and
  // `status`.
  const std::string path = request->url;
  std::string signature;
  std::string url;
  int32_t code = GetSignature(kind, path, &signature, &url, false);
  if (code != kArcaOk) return code;
  // A stop may have come during the ticket call.
  if (stopped_) return kArcaStopped;
  if (kind == kArcaSignList) url = CollapseSlashes(url + path);
  request->url = url;
  request->SetAuthorization(signature);
  // Lets the request see a stop during the transfer. Run holds the Pimpl until the operation ends,
  // so the flag stays valid even if the object is destroyed meanwhile.
  request->cancel = &stopped_;
  request->Perform();
  // A stop that cut the transfer short answers as a stop before it would.
  if (stopped_ && request->failed) return kArcaStopped;
  // One retry only; what the second attempt yields is left in the request for the caller to judge.
  if (request->NeedsNewSignature()) {
    if (stopped_) return kArcaStopped;
    code = GetSignature(kind, path, &signature, &url, true);
    if (code != kArcaOk) return code;
    request->SetAuthorization(signature);
    if (stopped_) return kArcaStopped;
    request->Perform();
    if (stopped_ && request->failed) return kArcaStopped;
  }
  return kArcaOk;
}

// ---- Operations

int32_t VelkArcaObject::Pimpl::Stat(const std::string& path, uint64_t* size) {
  if (size == nullptr) return kArcaMissingOutput;
  ArcaObjRequest request;
  request.url = path;
  request.method = kArcaMethodHead;
  int32_t code = Execute(&request, kArcaSignHead);
  if (code != kArcaOk) return code;
  // Tested before `failed` so that a missing object has its own code; Append and Copy go on when
  // they get it.
  if (request.status == 404) return kArcaNotFound;
  if (request.failed) return kArcaHeadFailed;
  std::string length;
  if (!request.GetResponseHeader("Content-Length", &length)) {
    return kArcaNoContentLength;
  }
  uint64_t value = 0;
  if (!ParseUnsigned(length, &value)) return kArcaNoContentLength;
  *size = value;
  return kArcaOk;
}

int32_t VelkArcaObject::Pimpl::Append(const void* data, uint64_t size) {
  // Without a known size the store is asked where the object ends. A missing object is no error:
  // the size stays 0 and the append starts at position 0.
  if (size_ == 0) {
    uint64_t known = 0;
    int32_t code = Stat(path_, &known);
    if (code == kArcaOk) {
      size_ = known;
    } else if (code != kArcaNotFound) {
      return code;
    }
  }
  ArcaObjRequest request;
  request.url = path_;
  request.method = kArcaMethodPost;
  request.query["append"] = "";
  // The position is the end as known here: with 100 bytes stored, a piece of 20 goes out with
  // position 100 and the expected next one is 120.
  request.SetQueryNumber("position", size_);
  request.SetBody(data, size);
  int32_t code = Execute(&request, kArcaSignPost);
  if (code != kArcaOk) return code;
  if (request.failed) {
    SetLastError(request.GetErrorCode());
    return request.status == 409 ? kArcaAppendConflict : kArcaAppendFailed;
  }
  uint64_t next = size_ + size;
  std::string announced;
  uint64_t value = 0;
  // The store's own next position wins over the sum if the header holds a number other than 0.
  if (request.GetResponseHeader("x-arca-next-append-position", &announced) &&
      ParseUnsigned(announced, &value) && value != 0) {
    next = value;
  }
  size_ = next;
  SetLastError("");
  return kArcaOk;
}

int32_t VelkArcaObject::Pimpl::Read(uint64_t offset, uint64_t length,
                                    void* buffer, uint64_t* bytes_read) {
  if (bytes_read == nullptr) return kArcaMissingOutput;
  // With no bytes to read, the last position of the range would lie before its first.
  if (length == 0) return kArcaReadZeroLength;
  uint64_t size = 0;
  int32_t code = Stat(path_, &size);
  if (code != kArcaOk) return code;
  // Keeps `size - offset` at 1 or more; the unsigned difference would wrap for an offset past the
  // end.
  if (offset >= size) return kArcaOffsetBeyondEnd;
  const uint64_t count = std::min(length, size - offset);
  ArcaObjRequest request;
  request.url = path_;
  request.method = kArcaMethodGet;
  char range[64];
  // Both ends of an HTTP range are included, hence the -1: size 100, offset 90 and length 50 give
  // a count of 10 and "bytes=90-99".
  std::snprintf(range, sizeof(range), "bytes=%" PRIu64 "-%" PRIu64, offset,
                offset + count - 1);
  request.headers["Range"] = range;
  // Without a buffer the request still runs, but the byte count is reported as 0. The capacity is
  // `length`, not `count`, so the buffer must hold the full length asked for.
  if (buffer != nullptr) {
    request.sink.buffer = static_cast<char*>(buffer);
    request.sink.capacity = length;
    request.sink.use_buffer = true;
  }
  code = Execute(&request, kArcaSignGet);
  if (code != kArcaOk) return code;
  if (request.failed) {
    SetLastError(request.GetErrorCode());
    return kArcaReadFailed;
  }
  if (request.sink.written > length) {
    SetLastError(request.GetErrorCode());
    return kArcaReadTooMuch;
  }
  *bytes_read = buffer != nullptr ? request.sink.written : 0;
  SetLastError("");
  return kArcaOk;
}

int32_t VelkArcaObject::Pimpl::Delete() {
  ArcaObjRequest request;
  request.url = path_;
  request.method = kArcaMethodDelete;
  int32_t code = Execute(&request, kArcaSignDelete);
  if (code != kArcaOk) return code;
  if (request.failed) {
    SetLastError(request.GetErrorCode());
    return kArcaDeleteFailed;
  }
  // Makes the next Append ask the store again instead of using the deleted object's length.
  size_ = 0;
  SetLastError("");
  return kArcaOk;
}

// This is a move: the store copies the object, then the old one is deleted. The deletion's code is
// the answer of the whole, so kArcaDeleteFailed means that the copy was already made. This object
// keeps its old name.
int32_t VelkArcaObject::Pimpl::Copy(const std::string& new_name,
                                    bool replace_existing) {
  const std::string target = MakeStreamFilePath(new_name);
  int32_t code = kArcaOk;
  // Only kArcaNotFound lets the copy go on. Another failure leaves open whether the target exists,
  // so it ends the move.
  if (!replace_existing) {
    uint64_t ignored = 0;
    code = Stat(target, &ignored);
    if (code == kArcaOk) return kArcaTargetExists;
    if (code != kArcaNotFound) return code;
  }
  std::string signature;
  std::string source;
  // Two signatures take part: this lookup is for the source path and supplies the source URL,
  // while Execute gets the one for the target from `request.url`.
  code = GetSignature(kArcaSignPut, path_, &signature, &source, false);
  if (code != kArcaOk) return code;
  ReplaceAll(source, "http://", "");
  ArcaObjRequest request;
  request.url = target;
  request.method = kArcaMethodPut;
  request.headers["X-arca-copy-source"] = source;
  code = Execute(&request, kArcaSignPut);
  if (code != kArcaOk) return code;
  if (request.failed) return kArcaCopyFailed;
  return Delete();
}

// New objects are added behind what `entries` already holds, and those of earlier pages stay there
// when a later page fails.
int32_t VelkArcaObject::Pimpl::List(std::vector<VelkArcaObject>* entries) {
  if (entries == nullptr) return kArcaNoList;
  std::string folder = path_;
  if (folder.empty() || folder.back() != '/') folder += '/';
  ArcaObjRequest request;
  request.method = kArcaMethodGet;
  request.query["op"] = "list";
  request.SetQueryNumber("num", kListPageEntries);
  std::string context;
  // A store that names a context twice, or sends an empty page that is not
  // the last, would keep the listing going for ever.
  std::set<std::string> seen_contexts;
  while (true) {
    // Set for each page, because Execute put the signed URL in its place.
    request.url = folder;
    if (!context.empty()) request.query["context"] = UrlEncode(context);
    int32_t code = Execute(&request, kArcaSignList);
    if (code != kArcaOk) return code;
    if (request.failed) return kArcaListFailed;
    ArcaListPage page;
    code = ParseArcaListPage(request.document().json, &page);
    if (code != kArcaOk) return code;
    if (page.has_context) context = page.context;
    for (const auto& [entry, folder] : page.entries) {
      // Built on the name and not on `path_`, because the constructor adds the "/StreamFile"
      // prefix itself. Below the root the join gives "//a", which becomes "/a".
      std::string child = name_ + "/" + entry;
      ReplaceAll(child, "//", "/");
      entries->emplace_back(record_, child, storage_id_, folder);
    }
    const bool listover = page.listover;
    const size_t count = page.entries.size();
    const bool has_context = page.has_context;
    // Comes before the next check so that an empty last page ends the listing normally.
    if (listover) break;
    if (count == 0 || !has_context || !seen_contexts.insert(context).second) {
      VELK_LOG_ERROR(
          "[VelkArcaObject][List]listing does not advance, context {}",
          context);
      return kArcaListFailed;
    }
  }
  SetLastError("");
  return kArcaOk;
}

// ---- Facade

VelkArcaObject::VelkArcaObject(const UserSpaceRequiredDatas& record,
                               const std::string& name, uint64_t storage_id)
    : VelkArcaObject(record, name, storage_id, false) {}

VelkArcaObject::VelkArcaObject(const UserSpaceRequiredDatas& record,
                               const std::string& name, uint64_t storage_id,
                               bool folder)
    : pimpl_(std::make_shared<Pimpl>(record, name, storage_id, folder)) {}

// Leaves `other` without an implementation, so its destructor stops nothing and its operations
// answer kArcaNoImplementation. The vector that List fills moves its objects this way as it grows.
VelkArcaObject::VelkArcaObject(VelkArcaObject&& other) noexcept
    : pimpl_(std::move(other.pimpl_)) {}

VelkArcaObject& VelkArcaObject::operator=(VelkArcaObject&& other) noexcept {
  if (this != &other) pimpl_ = std::move(other.pimpl_);
  return *this;
}

VelkArcaObject::~VelkArcaObject() {
  // An operation still running on another thread holds the Pimpl itself and sees the stop at its
  // next check.
  if (pimpl_) pimpl_->Stop();
}

namespace {

// Runs one operation counted under its kind, holding the implementation.
template <typename Operation>
int32_t Run(std::shared_ptr<VelkArcaObject::Pimpl> pimpl, uint32_t kind,
            Operation operation) {
  if (!pimpl) return kArcaNoImplementation;
  pimpl->BeginOperation(kind);
  int32_t code = operation(*pimpl);
  pimpl->EndOperation(kind);
  return code;
}

}  // namespace

int32_t VelkArcaObject::Append(const void* data, uint64_t size) {
  return Run(pimpl_, kArcaOperationWrite,
             [&](Pimpl& p) { return p.Append(data, size); });
}

int32_t VelkArcaObject::Read(uint64_t offset, uint64_t length, void* buffer,
                             uint64_t* bytes_read) {
  return Run(pimpl_, kArcaOperationRead, [&](Pimpl& p) {
    return p.Read(offset, length, buffer, bytes_read);
  });
}

int32_t VelkArcaObject::Stat(uint64_t* size) {
  // The size goes to the caller only; `size_` is not updated by it.
  return Run(pimpl_, kArcaOperationRead,
             [&](Pimpl& p) { return p.Stat(p.path_, size); });
}

int32_t VelkArcaObject::Delete() {
  return Run(pimpl_, kArcaOperationWrite, [](Pimpl& p) { return p.Delete(); });
}

int32_t VelkArcaObject::Copy(const std::string& new_name,
                             bool replace_existing) {
  return Run(pimpl_, kArcaOperationWrite,
             [&](Pimpl& p) { return p.Copy(new_name, replace_existing); });
}

int32_t VelkArcaObject::List(std::vector<VelkArcaObject>* entries) {
  return Run(pimpl_, kArcaOperationRead,
             [&](Pimpl& p) { return p.List(entries); });
}

int32_t VelkArcaObject::TakeOperationState(uint32_t* state) {
  std::shared_ptr<Pimpl> pimpl = pimpl_;
  if (!pimpl) return kArcaNoImplementation;
  if (state == nullptr) return kArcaMissingOutput;
  *state = pimpl->GetOperationState();
  // Comes after the state is read, so the caller learns what was running when the stop was set. A
  // null `state` returns earlier and stops nothing.
  pimpl->Stop();
  return kArcaOk;
}

std::string VelkArcaObject::GetName() const {
  // The normalized name with its leading slash, without the "/StreamFile" prefix.
  return pimpl_ ? pimpl_->name_ : std::string();
}

bool VelkArcaObject::GetStateFlag() const {
  return pimpl_ ? pimpl_->folder_ : false;
}

std::string VelkArcaObject::GetLastError() const {
  // The error code of the last Append, Read or Delete whose request failed, empty again after one
  // that worked. Stat leaves it alone.
  return ForwardOr(pimpl_, &Pimpl::LastError);
}

}  // namespace velk
