/*
 * Sends one store request through libcurl's easy interface and judges the JSON answer. Perform
 * drives each attempt: it clears the result members, has Prepare rebuild options, headers and form
 * from the public members, runs the transfer, and reads `response` through ReadArcaReply into
 * `parsed` and `response_code`. Inputs must be set before Perform and left alone until it returns,
 * because libcurl reads `body` and `content_` in place. The log helpers shorten or blank answers
 * and URLs on their way to the log.
 */
#include "sdk/modules/velk_sdk/storage/arca_upload_request.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "platform/environment.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/velk_cfg.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/curl_easy.h"

namespace velk {
namespace {

constexpr int kAttempts = 3;
constexpr long kConnectTimeoutSeconds = 10;
constexpr int32_t kBusy = -181;
constexpr size_t kLoggedBodyBytes = 1024;

// Copies at most what is left of the source, so the final call returns 0, which libcurl takes as
// the end of the part.
size_t ReadMime(char* buffer, size_t size, size_t count, void* arg) {
  auto* source = static_cast<MimeSource*>(arg);
  const size_t n = std::min(size * count, source->size - source->position);
  std::memcpy(buffer, source->data + source->position, n);
  source->position += n;
  return n;
}

// libcurl calls this to rewind when it must send the part again. An offset equal to the size is
// accepted and makes the next read return 0; any other origin or a larger offset fails the seek.
int SeekMime(void* arg, curl_off_t offset, int origin) {
  auto* source = static_cast<MimeSource*>(arg);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<uint64_t>(offset) > source->size) {
    return CURL_SEEKFUNC_FAIL;
  }
  source->position = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// The non-zero codes here also make Perform return true, and `response_code` keeps them, so a
// caller can still tell -4019 from 0.
bool Succeeds(int32_t code) {
  return code == 0 || code == -4018 || code == -4019 || code == -4020 ||
         code == -177;
}

// Walks the tree in place and replaces the whole value of a matching member, even when it is an
// object or array. Names match exactly, case included. getMemberNames returns a copy, so assigning
// members inside the loop is fine.
void Blank(Json::Value* value) {
  static const char* const kSecret[] = {"session", "ticket", "sign",
                                        "signature", "Authorization"};
  if (value->isObject()) {
    for (const std::string& name : value->getMemberNames()) {
      bool secret = false;
      for (const char* s : kSecret) secret = secret || name == s;
      if (secret) {
        (*value)[name] = "***";
      } else {
        Blank(&(*value)[name]);
      }
    }
  } else if (value->isArray()) {
    for (auto& element : *value) Blank(&element);
  }
}

}  // namespace

size_t AppendArcaResponse(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool AddFileContentPart(curl_mime* form, MimeSource* source) {
  curl_mimepart* part = curl_mime_addpart(form);
  if (part == nullptr) return false;
  curl_mime_name(part, "filecontent");
  curl_mime_filename(part, "data");
  source->position = 0;
  // The form keeps only the pointer to `source`, so the struct and its bytes must outlive the
  // transfer. The size given here is what libcurl announces for the part.
  return curl_mime_data_cb(part, static_cast<curl_off_t>(source->size),
                           ReadMime, SeekMime, nullptr, source) == CURLE_OK;
}

ArcaReplyShape ReadArcaReply(const std::string& body, Json::Value* root,
                             int32_t* code) {
  *code = 0;
  *root = Json::Value();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::istringstream in(body);
  std::string errors;
  bool parsed = false;
  // JsonCpp throws, instead of returning false, when the input is nested deeper than its stack
  // limit; both outcomes end as kNotJson.
  try {
    parsed = Json::parseFromStream(builder, in, root, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  // A failed parse can leave a partly filled root, so it is reset to null before returning. A root
  // of null passes this test and is reported as kNoCode below.
  if (!parsed || !(root->isObject() || root->isNull())) {
    *root = Json::Value();
    return ArcaReplyShape::kNotJson;
  }
  if (!root->isObject() || !root->isMember("code")) {
    return ArcaReplyShape::kNoCode;
  }
  const Json::Value& value = (*root)["code"];
  if (value.isBool()) {
    *code = value.asBool() ? 1 : 0;
  } else if (value.isNumeric()) {
    // Converting a double outside the int32_t range is undefined, so the limits are compared
    // first: -96.7 becomes -96, while 1e300 gives 2147483647.
    const double number = std::trunc(value.asDouble());
    if (value.isInt()) {
      *code = value.asInt();
    } else if (number >= std::numeric_limits<int32_t>::max()) {
      *code = std::numeric_limits<int32_t>::max();
    } else if (number <= std::numeric_limits<int32_t>::min()) {
      *code = std::numeric_limits<int32_t>::min();
    } else {
      *code = static_cast<int32_t>(number);
    }
  }
  return ArcaReplyShape::kHasCode;
}

// Parses the text again into a tree of its own, because Blank alters what it walks and the
// caller's `parsed` must keep the real values. An answer without "code" is still JSON and takes
// the blanking path too.
std::string ArcaReplyForLog(const std::string& body) {
  Json::Value root;
  int32_t code = 0;
  if (ReadArcaReply(body, &root, &code) == ArcaReplyShape::kNotJson) {
    return body.size() <= kLoggedBodyBytes
               ? body
               : body.substr(0, kLoggedBodyBytes) + "...";
  }
  Blank(&root);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

std::string ArcaUrlForLog(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t path =
      url.find_first_of("/?", scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path) + "/...";
}

std::string ArcaUploadHost() {
  return platform::EnvironmentOr("VELK_ARCA_UPLOAD_HOST", "");
}

// The caller owns the returned list and frees it with curl_slist_free_all. It is null when there
// is nothing to send.
curl_slist* BuildArcaHeaders(
    const std::map<std::string, std::string>& headers) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    // curl_slist_append returns null on failure and leaves the old list intact; assigning that
    // null to `list` would leak the lines already added.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr) list = grown;
  };
  for (const auto& [name, value] : headers) {
    // "Name:" alone would drop the header; "Name;" sends it empty.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  const std::string host = ArcaUploadHost();
  if (!host.empty()) append("Host: " + host);
  return list;
}

ArcaRequest::ArcaRequest()
    : pool_stop_(Async_task_mgr::Instance().StopFlag()) {}

// Polled during the transfer and asked again after a failed one. Either pointer may be null, which
// counts as not stopped.
bool ArcaRequest::StopRequested() const {
  return (cancel != nullptr && cancel->load()) ||
         (pool_stop_ != nullptr && pool_stop_->load());
}

ArcaRequest::~ArcaRequest() {
  curl_mime_free(form_);
  curl_slist_free_all(header_list_);
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

void ArcaRequest::SetContent(std::string bytes) {
  content_ = std::move(bytes);
  has_content_ = true;
}

// Can run repeatedly on one request: it frees the previous form and header list and builds new
// ones. curl_easy_reset clears the options but keeps open connections, so a later attempt may
// reuse one.
bool ArcaRequest::Prepare() {
  if (handle_ == nullptr) handle_ = curl_easy_init();
  if (handle_ == nullptr) return false;
  response.clear();
  transfer_result = CURLE_OK;
  curl_mime_free(form_);
  form_ = nullptr;
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  curl_easy_reset(handle_);

  // BuildArcaHeaders turns the empty value into "Expect;". With that header present libcurl does
  // not add its own "Expect: 100-continue" and wait for the reply.
  headers["Expect"] = "";
  header_list_ = BuildArcaHeaders(headers);
  const std::string& proxy = VelkCfg::Instance()->GetHttpProxy();
  if (!proxy.empty()) curl_easy_setopt(handle_, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, header_list_);
  // Keeps libcurl from using signals for timeouts, which is needed when transfers run in a program
  // with several threads.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  service::SetTrustOptions(handle_);
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, AppendArcaResponse);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response);

  if (post) {
    // A non-empty `body` is the whole POST; `fields` and the content are then not sent. libcurl
    // does not copy it, and the explicit size lets it hold zero bytes.
    if (!body.empty()) {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body.size()));
    } else {
      form_ = curl_mime_init(handle_);
      if (form_ == nullptr) return false;
      for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(form_);
        if (part == nullptr) return false;
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
      }
      if (has_content_) {
        content_source_ = {content_.data(), content_.size(), 0};
        if (!AddFileContentPart(form_, &content_source_)) return false;
      }
      curl_easy_setopt(handle_, CURLOPT_MIMEPOST, form_);
    }
    full_url_ = url;
  } else {
    // Fields are joined in name order exactly as they stand: a=1 and b=2 give "url?a=1&b=2".
    // Without fields the URL ends in a bare "?".
    full_url_ = url + "?";
    bool first = true;
    for (const auto& [name, value] : fields) {
      if (!first) full_url_ += "&";
      full_url_ += name + "=" + value;
      first = false;
    }
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle_, CURLOPT_URL, full_url_.c_str());
  VELK_LOGF_TRACE("[ArcaUploader][ArcaRequest]url=%s",
                  ArcaUrlForLog(full_url_).c_str());
  return true;
}

// The results describe the last attempt only. Three busy answers leave `response_code` at -181, a
// transport failure leaves it 0 with `transfer_result` set, and a failed Prepare leaves
// `transfer_result` at CURLE_OK.
bool ArcaRequest::Perform() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    response.clear();
    parsed = Json::Value();
    response_code = 0;
    http_status = 0;
    transfer_result = CURLE_OK;
    if (!Prepare()) return false;
    transfer_result = service::PerformUntilStopped(
        handle_, [this] { return StopRequested(); });
    if (transfer_result != CURLE_OK) {
      VELK_LOGF_ERROR("[ArcaUploader][ArcaRequest]CURLcode code %lu",
                      static_cast<unsigned long>(transfer_result));
      // A status is available here when the response headers arrived before the transfer broke
      // off.
      long status = 0;
      if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) ==
              CURLE_OK &&
          status != 0) {
        http_status = static_cast<int32_t>(status);
        VELK_LOGF_ERROR("[ArcaUploader][ArcaRequest]response code %lu",
                        static_cast<unsigned long>(status));
      }
      // A stopped transfer looks like any transport error, so the flags are asked again; without
      // this the loop would start another attempt.
      if (StopRequested()) {
        VELK_LOGF_TRACE("[ArcaUploader][ArcaRequest]stopped");
        return false;
      }
      VELK_LOGF_TRACE("[ArcaUploader][ArcaRequest]retry");
      continue;
    }
    switch (ReadArcaReply(response, &parsed, &response_code)) {
      case ArcaReplyShape::kNotJson:
        VELK_LOGF_ERROR("[ArcaUploader][CheckArcaRspJson]rsp is not json %s",
                        ArcaReplyForLog(response).c_str());
        return false;
      case ArcaReplyShape::kNoCode:
        VELK_LOGF_ERROR("[ArcaUploader][CheckArcaRspJson]rsp had no retcode");
        return false;
      case ArcaReplyShape::kHasCode:
        break;
    }
    VELK_LOGF_TRACE("[ArcaUploader][CheckArcaRspJson]rsp %s",
                    ArcaReplyForLog(response).c_str());
    if (Succeeds(response_code)) return true;
    if (response_code == kBusy) {
      VELK_LOGF_TRACE("[ArcaUploader][ArcaRequest]retry");
      continue;
    }
    VELK_LOGF_ERROR("[ArcaUploader][CheckArcaRspJson]code = %d", response_code);
    return false;
  }
  return false;
}

Json::Value ArcaRequest::Data() const {
  // isMember may only be asked of an object or null, so the type is tested first.
  if (!parsed.isObject() || !parsed.isMember("data")) return Json::Value();
  return parsed["data"];
}

}  // namespace velk
