/*
 * Runs HTTP exchanges with an object store through libcurl and keeps a process-wide cache of
 * signatures. A caller fills in url, query, headers and body, then calls Perform, which has
 * Prepare turn them into handle options and repeats the transfer on transport errors. The libcurl
 * callbacks gather the answer in the sink and in the raw header text; Perform then splits the
 * headers, looks for an error document in the body and lets the status decide the rest.
 * NeedsNewSignature judges what that left behind, so it is meant for after Perform. The cache
 * functions work apart from the requests and share one lock.
 */
#include "sdk/modules/velk_sdk/storage/arca_obj_request.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <rapidxml/rapidxml.hpp>
#include <sstream>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_cfg.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/curl_easy.h"

namespace velk {
namespace {

// Total tries, the first included. An answered request is not repeated, whatever its status: a 503
// comes back from the first try.
constexpr int kTransportAttempts = 3;
constexpr long kConnectTimeoutSeconds = 10;
// A transfer that stays below 8 bytes a second for 20 seconds is given up:
// a stalled store must not hold a worker for ever.
constexpr long kLowSpeedBytes = 8;
constexpr long kLowSpeedSeconds = 20;

// Returning less than n would make libcurl abort the transfer, so a chunk that does not fit is
// still reported as taken. With capacity 10 and 8 bytes written, a chunk of 4 copies nothing and
// moves `written` to 12; a caller finds the overrun by comparing it with the capacity.
size_t WriteBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<ArcaBodySink*>(target);
  const size_t n = size * count;
  if (sink->use_buffer && sink->buffer != nullptr) {
    // What does not fit is counted and dropped: the caller sees the excess.
    if (sink->written + n <= sink->capacity) {
      std::memcpy(sink->buffer + sink->written, data, n);
    }
    sink->written += n;
  } else {
    sink->body.append(data, n);
  }
  return n;
}

// libcurl hands over one header line per call, line ending included, so plain appending rebuilds
// the text that ParseResponseHeaders splits later.
size_t WriteHeaders(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The url as the log may show it: a signed URL's query stays out.
std::string WithoutQuery(const std::string& url) {
  return url.substr(0, url.find('?'));
}

std::mutex& SignatureLock() {
  static std::mutex lock;
  return lock;
}

// Hold SignatureLock for as long as the returned reference or an iterator into it is in use. The
// map is not deleted, so no static destructor takes it from a thread still running at exit.
std::map<std::string, std::pair<std::string, std::string>>& Signatures() {
  static auto* cache =
      new std::map<std::string, std::pair<std::string, std::string>>();
  return *cache;
}

}  // namespace

ArcaObjRequest::ArcaObjRequest()
    : pool_stop_(Async_task_mgr::Instance().StopFlag()) {}

bool ArcaObjRequest::StopRequested() const {
  return (cancel != nullptr && cancel->load()) ||
         (pool_stop_ != nullptr && pool_stop_->load());
}

ArcaObjRequest::~ArcaObjRequest() {
  ResetResponse();
  curl_slist_free_all(header_list_);
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

void ArcaObjRequest::SetAuthorization(const std::string& signature) {
  headers["Authorization"] = signature;
}

void ArcaObjRequest::SetQueryNumber(const std::string& name, uint64_t value) {
  query[name] = std::to_string(value);
}

void ArcaObjRequest::SetBody(const void* data, uint64_t size) {
  body_ = data;
  body_size_ = size;
  headers["Content-Length"] = std::to_string(size);
}

// Names match exactly, case included; on a miss `value` is left as it was.
bool ArcaObjRequest::GetResponseHeader(const std::string& name,
                                       std::string* value) const {
  auto found = response_headers_.find(name);
  if (found == response_headers_.end()) return false;
  *value = found->second;
  return true;
}

bool ArcaObjRequest::NeedsNewSignature() const {
  return SignatureExpired(document_.error_code, sink.body.empty(), status);
}

// The error code counts whatever the status, so "-96" in a 200 answer is an expiry too. Without
// such a code, a 403 needs an empty body: one that explains itself, say with AccessDenied, is a
// real refusal that a new signature would not cure.
bool SignatureExpired(const std::string& error_code, bool empty_body,
                      int32_t status) {
  if (error_code == "ExpiredToken" || error_code == "-96") return true;
  return empty_body && (status == 403 || status == 400);
}

// Clears the answer but keeps the request and the sink's buffer settings. Setting `written` back
// to 0 makes the next attempt fill the caller's buffer from its start instead of after a broken
// attempt's bytes.
void ArcaObjRequest::ResetResponse() {
  sink.body.clear();
  sink.written = 0;
  document_ = ArcaErrorDocument();
  raw_headers_.clear();
  response_headers_.clear();
  failed = false;
  status = 0;
}

// Sets `failed` but does not clear it; that is left to ResetResponse.
bool ArcaObjRequest::CheckStatus() {
  if (status >= 400 && status <= 599) {
    failed = true;
    return false;
  }
  return true;
}

CURL* ArcaObjRequest::Prepare() {
  if (handle_ == nullptr) handle_ = curl_easy_init();
  if (handle_ == nullptr) return nullptr;
  ResetResponse();
  // libcurl keeps just the pointer to the header list, so this object owns it and must hold it
  // until the transfer is over.
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  // Drops the options of the previous exchange, such as a HEAD's NOBODY, while the handle keeps
  // its open connections for reuse.
  curl_easy_reset(handle_);

  const std::string full = query.empty() ? url : BuildQueryString(url, query);
  curl_easy_setopt(handle_, CURLOPT_URL, full.c_str());
  VELK_LOGF_TRACE("[VelkArcaObject][ArcaObjRequest]url=%s",
                  WithoutQuery(full).c_str());
  if (!headers.count("Content-Length")) headers["Content-Length"] = "0";

  const std::string& proxy = VelkCfg::Instance()->GetHttpProxy();
  if (!proxy.empty()) curl_easy_setopt(handle_, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Keeps libcurl from using signals for timeouts, which would not suit transfers on several
  // threads.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  service::SetTrustOptions(handle_);
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, WriteHeaders);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &raw_headers_);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  if (body_ != nullptr && body_size_ != 0) {
    // The bytes are not copied, so each attempt reads them from the caller's memory. This option
    // also turns the request into a POST; the switch below must come after it to set the real
    // method.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body_);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body_size_));
  }
  switch (method) {
    case kArcaMethodPost:
      curl_easy_setopt(handle_, CURLOPT_POST, 1L);
      if (body_ == nullptr || body_size_ == 0) {
        // Without data or a size, libcurl would take the POST body from its read callback, which
        // is stdin by default.
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, 0L);
      }
      break;
    case kArcaMethodHead:
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "HEAD");
      curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
      break;
    case kArcaMethodPut:
      // The copy sends no body; a plain PUT of nothing, no chunked upload.
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "PUT");
      headers["Transfer-Encoding"] = "";
      break;
    case kArcaMethodDelete:
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    default:
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
      break;
  }
  // A header with an empty value tells libcurl to leave out its own, here the Expect that would
  // make a large body wait for a 100 answer. Such entries must be in the map before the list is
  // built from it.
  headers["Expect"] = "";
  BuildHeaderLines(&header_list_, headers);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, header_list_);
  return handle_;
}

bool ArcaObjRequest::Perform() {
  CURL* handle = Prepare();
  if (handle == nullptr) {
    failed = true;
    return false;
  }
  bool transferred = false;
  for (int attempt = 0; attempt < kTransportAttempts; ++attempt) {
    // Each attempt starts clean, or the body and headers of a broken one would run into the next.
    ResetResponse();
    CURLcode code = service::PerformUntilStopped(
        handle, [this] { return StopRequested(); });
    long response_code = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response_code) ==
        CURLE_OK) {
      VELK_LOGF_TRACE("[VelkArcaObject][ArcaObjRequest]rspcode %lu",
                      static_cast<unsigned long>(response_code));
      status = static_cast<int32_t>(response_code);
    }
    if (code == CURLE_OK) {
      transferred = true;
      break;
    }
    // Checked only after a failed transfer: one that completed before the stop was noticed keeps
    // its answer.
    if (StopRequested()) {
      VELK_LOG_TRACE("[VelkArcaObject][ArcaObjRequest]stopped");
      break;
    }
    VELK_LOG_TRACE("[VelkArcaObject][ArcaObjRequest]retry");
  }
  if (!transferred) {
    failed = true;
    return false;
  }
  ParseResponseHeaders(raw_headers_, &response_headers_);
  // Bytes in the caller's buffer are object data, not searched for an error document, so the
  // status alone decides.
  if (sink.use_buffer) return CheckStatus();
  VELK_LOG_TRACE("[VelkArcaObject][ArcaObjRequest]rsp {}", sink.body);
  // An empty body must not reach the parser, which would see XML without an element and report
  // failure even for a 200.
  if (sink.body.empty()) return CheckStatus();
  if (!ParseArcaResponseBody(sink.body, &document_)) {
    failed = true;
    return false;
  }
  return CheckStatus();
}

bool ParseArcaResponseBody(const std::string& body, ArcaErrorDocument* out) {
  // The parser writes into its text: it gets a copy with a terminator.
  std::string copy = body;
  auto xml = std::make_unique<rapidxml::xml_document<>>();
  bool is_xml = true;
  try {
    xml->parse<0>(copy.data());
  } catch (const rapidxml::parse_error&) {
    is_xml = false;
  }
  if (is_xml) {
    rapidxml::xml_node<>* root = xml->first_node();
    if (root == nullptr) return false;
    // The root's name matches in any case, "Code" and "Message" below only as written. Other XML,
    // such as a listing, is an ordinary answer.
    if (strcasecmp(root->name(), "Error") != 0) return true;
    if (rapidxml::xml_node<>* code = root->first_node("Code")) {
      out->error_code = code->value();
      VELK_LOG_ERROR("[VelkArcaObject][ArcaObjRequest]error_code_str {}",
                     out->error_code);
    }
    if (rapidxml::xml_node<>* message = root->first_node("Message")) {
      out->error_message = message->value();
      VELK_LOG_ERROR("[VelkArcaObject][ArcaObjRequest]error_msg {}",
                     out->error_message);
    }
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) {
    return true;
  }
  // Copied before the lookups below, because operator[] on a non-const value adds a missing member
  // as null.
  out->json = root;
  if (!root.isObject()) return true;
  // The names go in pairs: when "code" is present, "errorcode" and "errormsg" are not looked at.
  const bool named_code = root.isMember("code");
  const Json::Value& code = root[named_code ? "code" : "errorcode"];
  const Json::Value& message = root[named_code ? "message" : "errormsg"];
  // A code that is not a number says nothing about the exchange.
  if (!code.isNull() && !code.isNumeric() && !code.isBool()) return true;
  if (message.isString()) out->error_message = message.asString();
  int64_t value = 0;
  if (code.isBool()) {
    value = code.asBool() ? 1 : 0;
  } else if (code.isInt64()) {
    value = code.asInt64();
  } else if (code.isNumeric()) {
    // Beyond 64 bits or with a fraction: whatever it is, it is not 0.
    value = code.asDouble() == 0.0 ? 0 : (code.asDouble() < 0 ? -1 : 1);
  }
  // A missing or null code also ends here as 0. A code of 1e30 became 1 above and is reported as
  // "1".
  if (value == 0) return true;
  out->error_code = std::to_string(value);
  VELK_LOG_ERROR("[VelkArcaObject][ArcaObjRequest]json_error_code_str {}",
                 out->error_code);
  VELK_LOG_ERROR("[VelkArcaObject][ArcaObjRequest]error_msg {}",
                 out->error_message);
  return false;
}

std::string BuildQueryString(const std::string& url,
                             const std::map<std::string, std::string>& query) {
  std::string out = url + "?";
  for (const auto& [key, value] : query) {
    out += key;
    if (!value.empty()) out += "=" + value;
    out += "&";
  }
  // Removes the "&" left by the last pair: "/o?append&position=512&" loses its final character. An
  // empty query keeps its "?", which is why Prepare uses the bare url then.
  if (!query.empty()) out.pop_back();
  return out;
}

void BuildHeaderLines(curl_slist** list,
                      const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    curl_slist* grown = curl_slist_append(*list, (name + ": " + value).c_str());
    // A failed append returns null and leaves the old list intact; storing that null would lose
    // the list.
    if (grown != nullptr) *list = grown;
  }
}

void ParseResponseHeaders(const std::string& raw,
                          std::map<std::string, std::string>* out) {
  std::istringstream lines(raw);
  std::string line;
  while (std::getline(lines, line)) {
    // getline has removed the "\n", so the blank line that ends the headers reads as a lone "\r".
    if (line == "\r") break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out->emplace(TrimString(line.substr(0, colon)),
                 TrimString(line.substr(colon + 1)));
  }
}

// The path's leading slash separates it from the id. Without it, id 4 with "2/a" and id 42 with
// "/a" would share a key.
std::string SignatureKey(uint64_t storage_id, const std::string& path,
                         uint32_t kind) {
  return std::to_string(storage_id) + path + "/" + std::to_string(kind);
}

void StoreSignature(uint64_t storage_id, const std::string& path, uint32_t kind,
                    const std::string& signature, const std::string& url) {
  std::lock_guard<std::mutex> hold(SignatureLock());
  Signatures()[SignatureKey(storage_id, path, kind)] = {signature, url};
}

bool FindSignature(uint64_t storage_id, const std::string& path, uint32_t kind,
                   std::string* signature, std::string* url) {
  std::lock_guard<std::mutex> hold(SignatureLock());
  auto found = Signatures().find(SignatureKey(storage_id, path, kind));
  if (found == Signatures().end()) return false;
  *signature = found->second.first;
  *url = found->second.second;
  return true;
}

}  // namespace velk
