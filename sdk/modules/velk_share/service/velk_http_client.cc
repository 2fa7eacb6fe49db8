#include "sdk/modules/velk_share/service/velk_http_client.h"

#include <curl/curl.h>

#include <cinttypes>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_share/service/curl_easy.h"
#include "sdk/modules/velk_share/service/curl_handle_pool.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk {
namespace {

using service::CurlHandlePool;
using service::CurlHeaderList;
using service::GiveBackOnExit;
using service::KeptCurl;

// This client pins no address, so its handles are kept with the other
// unpinned ones.
constexpr char kUnpinned[] = "";

// The data has no terminating NUL, so the length must come from size * count. libcurl fails the
// transfer when the return value differs from that length, which is what the 0 for a null pointer
// does. Lines keep their CRLF, and after a redirect the list holds the header lines of both
// responses.
size_t CollectHeaderLine(char* data, size_t size, size_t count, void* target) {
  if (data == nullptr || target == nullptr) return 0;
  static_cast<std::vector<std::string>*>(target)->emplace_back(data,
                                                               size * count);
  return size * count;
}

}  // namespace

// Holds no fields: the handle, header list and buffers are locals of Perform, which lets calls
// overlap on several threads. A field added here would be shared by all of them.
class VelkHttpClient::Pimpl {
 public:
  bool PerformHttpRequest(const HttpRequestInfo& request,
                          HttpResponseInfo* response);

 private:
  static bool IsHttpRequestValid(const HttpRequestInfo& request);
  bool Perform(const HttpRequestInfo& request, HttpResponseInfo* response,
               bool post);
};

bool VelkHttpClient::Pimpl::IsHttpRequestValid(const HttpRequestInfo& request) {
  // Both checks run, so a request with a wrong type and an empty URL logs both errors.
  bool valid = true;
  if (request.request_type != 1 && request.request_type != 2) {
    VELK_SERVICE_ERROR(
        "[VelkHttpClient]IsHttpRequestValid, request type is invalid");
    valid = false;
  }
  if (request.url.empty()) {
    VELK_SERVICE_ERROR("[VelkHttpClient]IsHttpRequestValid, url is invalid");
    valid = false;
  }
  return valid;
}

bool VelkHttpClient::Pimpl::PerformHttpRequest(const HttpRequestInfo& request,
                                               HttpResponseInfo* response) {
  // The null test comes first; nothing has been written to the response at this point, so a
  // refused request leaves it as the caller made it.
  if (response == nullptr || !IsHttpRequestValid(request)) {
    VELK_SERVICE_ERROR(
        "[VelkHttpClient]PerformHttpRequest, request is invalid");
    return false;
  }
  VELK_SERVICE_TRACE(
      "[VelkHttpClient]PerformHttpRequest, type = [%d], url = [%s]",
      request.request_type, service::UrlForLog(request.url).c_str());
  return Perform(request, response, request.request_type == 2);
}

namespace {

// libcurl calls it about once a second and on every block; non-zero aborts.
int StopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t,
                      curl_off_t) {
  return static_cast<std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

}  // namespace

bool VelkHttpClient::Pimpl::Perform(const HttpRequestInfo& request,
                                    HttpResponseInfo* response, bool post) {
  const char* kind = post ? "PerformPostRequest" : "PerformGetRequest";
  // A kept handle keeps its connection and TLS session for the next call to
  // the same server; Give resets its options, so nothing of this call's
  // headers, cookie or body reaches the next.
  const std::string key = kUnpinned;
  KeptCurl curl = CurlHandlePool::Instance().Take(key);
  if (!curl) {
    VELK_SERVICE_ERROR("[VelkHttpClient]%s, init curl failed", kind);
    return false;
  }
  CURL* h = curl.easy.get();
  CurlHeaderList headers;
  if (post) headers.Append("Expect:");
  for (const std::string& line : request.headers) headers.Append(line);
  if (headers.get() != nullptr) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  }
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (request.https_only) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA,
                     const_cast<std::atomic<bool>*>(request.cancel));
  }
  service::SetTrustOptions(h);
  char error_buf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buf);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.post_body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body.data());
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(request.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT,
                   static_cast<long>(request.total_timeout));
  std::string body;
  std::vector<std::string> header_lines;
  service::BoundedBody sink{&body, request.max_body_size};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, service::AppendBodyBlock);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CollectHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_lines);
  // Only GET requests take the proxy text; POSTs always go direct.
  if (!post && !request.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
  }
  if (!request.cookie.empty()) {
    curl_easy_setopt(h, CURLOPT_COOKIE, request.cookie.c_str());
  }
  CURLcode rc = service::PerformUntilStopped(h, curl.multi.get(), [&request] {
    return request.cancel != nullptr && request.cancel->load();
  });
  // Only a completed transfer's handle is kept: a failed one may hold a
  // connection in an unknown state.
  GiveBackOnExit give_back{key, curl, rc == CURLE_OK && !sink.over_limit};
  service::ReportTrustFailure(rc, error_buf);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  VELK_SERVICE_TRACE("[VelkHttpClient]%s, rsp_code = [%" PRIu64 "]", kind,
                     static_cast<uint64_t>(code));
  response->response_code = static_cast<int32_t>(code);
  response->headers = std::move(header_lines);
  response->body = std::move(body);
  response->body_too_large = sink.over_limit;
  if (sink.over_limit) {
    VELK_SERVICE_ERROR("[VelkHttpClient]%s, body over %" PRIu64
                       " bytes, request failed",
                       kind, static_cast<uint64_t>(request.max_body_size));
    return false;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && request.cancel != nullptr &&
      request.cancel->load()) {
    // Its caller's stop (a shut-down) ended it: no fault of the transfer.
    VELK_SERVICE_TRACE("[VelkHttpClient]%s, cancelled by its caller", kind);
    return false;
  }
  if (rc != CURLE_OK) {
    VELK_SERVICE_ERROR(
        "[VelkHttpClient]%s, curl perform failed, error_code = [%" PRIu64
        "], error_string = [%s], error_buf = [%s]",
        kind, static_cast<uint64_t>(code), curl_easy_strerror(rc), error_buf);
    return false;
  }
  return true;
}

VelkHttpClient& VelkHttpClient::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkHttpClient* const client = new VelkHttpClient;
  return *client;
}

VelkHttpClient::VelkHttpClient() : pimpl_(std::make_shared<Pimpl>()) {}

bool VelkHttpClient::PerformHttpRequest(const HttpRequestInfo& request,
                                        HttpResponseInfo* response) {
  return ForwardOr(pimpl_, &Pimpl::PerformHttpRequest, request, response);
}

}  // namespace velk
