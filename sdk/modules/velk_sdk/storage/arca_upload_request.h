// One request of the object-store uploader: a multipart or JSON POST or a GET
// with its fields as the query, three transfer attempts, and the store's
// {"code","data"} answer. Also the reading of those answers, which the slice
// transfers share.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_UPLOAD_REQUEST_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_UPLOAD_REQUEST_H_

#include <curl/curl.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace velk {

// A part body libcurl reads from memory the caller keeps, so a form points at
// the bytes instead of copying them, and a restarted transfer rewinds.
struct MimeSource {
  const char* data = nullptr;
  size_t size = 0;
  size_t position = 0;
};
// libcurl's write callback that appends to the std::string in `target`.
size_t AppendArcaResponse(char* data, size_t size, size_t count, void* target);

// Adds the part "filecontent" (file name "data") over `source` to `form`.
bool AddFileContentPart(curl_mime* form, MimeSource* source);

enum class ArcaReplyShape {
  kNotJson,  // not JSON, or a root that is neither an object nor null
  kNoCode,   // no member "code"
  kHasCode,
};

// Reads a store answer: its root and its "code" (null 0, a number truncated
// toward zero and held to 32 bits, a boolean 0 or 1, anything else 0).
ArcaReplyShape ReadArcaReply(const std::string& body, Json::Value* root,
                             int32_t* code);

// An answer as a log may show it: sessions, tickets and signatures blanked,
// and at most 1024 bytes of a body that is not JSON.
std::string ArcaReplyForLog(const std::string& body);

// A URL as a log may show it: its scheme and host only, since the path of an
// upload address and its query (a signature) are the caller's secrets.
std::string ArcaUrlForLog(const std::string& url);

// One per request, on the uploading thread; the easy handle lives across the
// attempts.
class ArcaRequest {
 public:
  ArcaRequest();
  ~ArcaRequest();
  ArcaRequest(const ArcaRequest&) = delete;
  ArcaRequest& operator=(const ArcaRequest&) = delete;

  void SetField(const std::string& name, const std::string& value) {
    fields[name] = value;
  }
  void SetField(const std::string& name, uint64_t value) {
    fields[name] = std::to_string(value);
  }
  void SetAuthorization(const std::string& ticket) {
    headers["Authorization"] = ticket;
  }
  // The bytes sent as the part "filecontent"; the request keeps them.
  void SetContent(std::string bytes);

  // False when libcurl gives no handle or form.
  bool Prepare();
  // Up to three attempts: a transport error or "code" -181 tries again; an
  // answer that is not JSON, has no "code" or refuses fails at once.
  // Succeeds for the codes 0, -4018, -4019, -4020 and -177. Once `cancel` or
  // the task pool's stop is set the transfer ends as a failed one, with no
  // further attempt.
  bool Perform();
  // Whether `cancel` or the task pool's stop is set.
  bool StopRequested() const;
  // A copy of the answer's "data"; null when absent.
  Json::Value Data() const;

  std::string url;
  std::map<std::string, std::string> fields;
  std::string body;  // a POST's whole body when not empty
  std::map<std::string, std::string> headers;
  bool post = false;
  // The caller's own stop, watched beside the task pool's; may be null.
  const std::atomic<bool>* cancel = nullptr;

  std::string response;
  Json::Value parsed;
  int32_t http_status = 0;  // read only after a failed transfer
  int32_t response_code = 0;
  CURLcode transfer_result = CURLE_OK;

 private:
  // Taken once: a detached worker must not reach for the pool's instance.
  const std::atomic<bool>* pool_stop_;
  CURL* handle_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_mime* form_ = nullptr;
  std::string content_;
  bool has_content_ = false;
  MimeSource content_source_;
  std::string full_url_;
};

// The host name sent in "Host" (VELK_ARCA_UPLOAD_HOST); empty: the URL's.
std::string ArcaUploadHost();
// Appends "name: value" lines in name order, then the Host line.
curl_slist* BuildArcaHeaders(const std::map<std::string, std::string>& headers);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_UPLOAD_REQUEST_H_
