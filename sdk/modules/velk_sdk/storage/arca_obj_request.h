// One HTTP exchange with the cloud object store: request line, query and
// headers, body, response capture, three transport attempts and the store's
// XML or JSON error documents. Also the process-wide cache of the signatures
// the backend hands out per object path and sign kind.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_OBJ_REQUEST_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_OBJ_REQUEST_H_

#include <curl/curl.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace velk {

// What each signature of an object path allows.
enum ArcaSignKind : uint32_t {
  kArcaSignGet = 1,
  kArcaSignPost = 2,
  kArcaSignHead = 3,
  kArcaSignDelete = 4,
  kArcaSignPut = 5,
  kArcaSignReadUrl = 6,
  kArcaSignList = 7,
};

enum ArcaRequestMethod : int32_t {
  kArcaMethodGet = 0,
  kArcaMethodPost = 1,
  kArcaMethodHead = 2,
  kArcaMethodPut = 3,
  kArcaMethodDelete = 4,
};

// Where a response body goes: the text, or the caller's buffer.
struct ArcaBodySink {
  std::string body;
  char* buffer = nullptr;
  uint64_t capacity = 0;
  uint64_t written = 0;
  bool use_buffer = false;
};

// What a response body says about the exchange.
struct ArcaErrorDocument {
  std::string error_code;
  std::string error_message;
  Json::Value json;  // the root of a JSON body, null otherwise
};

// One per operation call, on its caller's thread; never shared.
class ArcaObjRequest {
 public:
  ArcaObjRequest();
  ~ArcaObjRequest();
  ArcaObjRequest(const ArcaObjRequest&) = delete;
  ArcaObjRequest& operator=(const ArcaObjRequest&) = delete;

  void SetAuthorization(const std::string& signature);
  void SetQueryNumber(const std::string& name, uint64_t value);
  // Not copied: the bytes must outlive Perform.
  void SetBody(const void* data, uint64_t size);
  bool GetResponseHeader(const std::string& name, std::string* value) const;
  std::string GetErrorCode() const { return document_.error_code; }
  const ArcaErrorDocument& document() const { return document_; }

  // Whether the store refused the signature as expired.
  bool NeedsNewSignature() const;
  // Builds the transfer; null when libcurl has no handle to give.
  CURL* Prepare();
  // Runs the exchange (three transport attempts) and reads its answer;
  // false when it failed, with `failed` set. It ends early, failed and
  // without further attempts, once `cancel` or the task pool's stop is set.
  bool Perform();
  // Whether `cancel` or the task pool's stop is set.
  bool StopRequested() const;
  void ResetResponse();
  // Failed for statuses 400 to 599.
  bool CheckStatus();

  std::string url;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  int32_t method = kArcaMethodGet;
  // The caller's own stop, watched beside the task pool's; may be null.
  const std::atomic<bool>* cancel = nullptr;
  bool failed = false;
  int32_t status = 0;
  ArcaBodySink sink;

 private:
  // Taken once: a detached worker must not reach for the pool's instance.
  const std::atomic<bool>* pool_stop_;
  CURL* handle_ = nullptr;
  curl_slist* header_list_ = nullptr;
  const void* body_ = nullptr;
  uint64_t body_size_ = 0;
  std::string raw_headers_;
  std::map<std::string, std::string> response_headers_;
  ArcaErrorDocument document_;
};

// The url, "?", then each key (with "=" and its value when not empty)
// joined by "&", in key order; nothing is encoded.
std::string BuildQueryString(const std::string& url,
                             const std::map<std::string, std::string>& query);
// "name: value" lines in name order appended to `*list`.
void BuildHeaderLines(curl_slist** list,
                      const std::map<std::string, std::string>& headers);
// Response header lines up to the blank line; a name seen twice keeps its
// first value.
void ParseResponseHeaders(const std::string& raw,
                          std::map<std::string, std::string>* out);
// Reads a response body that is not the caller's data: an XML <Error>
// document, a JSON document with "code"/"message" or "errorcode"/
// "errormsg", or anything else. Answers false when the body reports a
// failure (or is XML without any element); true when it says nothing
// against the exchange (the status then decides).
bool ParseArcaResponseBody(const std::string& body, ArcaErrorDocument* out);

// The store's ways of saying a signature expired: the error codes
// "ExpiredToken" and "-96", or an empty 400 or 403.
bool SignatureExpired(const std::string& error_code, bool empty_body,
                      int32_t status);

// The signature cache, keyed "{storage id}{path}/{kind}".
std::string SignatureKey(uint64_t storage_id, const std::string& path,
                         uint32_t kind);
void StoreSignature(uint64_t storage_id, const std::string& path, uint32_t kind,
                    const std::string& signature, const std::string& url);
bool FindSignature(uint64_t storage_id, const std::string& path, uint32_t kind,
                   std::string* signature, std::string* url);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_OBJ_REQUEST_H_
