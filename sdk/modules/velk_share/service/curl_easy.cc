#include "sdk/modules/velk_share/service/curl_easy.h"

#include <strings.h>

#include <atomic>

#include "sdk/common/curl_trust.h"
#include "sdk/modules/velk_share/service/service_log.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::service {

size_t AppendBodyBlock(char* data, size_t size, size_t count, void* target) {
  if (data == nullptr || target == nullptr) return 0;
  auto* sink = static_cast<BoundedBody*>(target);
  const size_t n = size * count;
  if (n > sink->limit || sink->body->size() > sink->limit - n) {
    sink->over_limit = true;
    std::string().swap(*sink->body);
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

void SetTrustOptions(CURL* handle) {
  SetPeerTrust(handle, GetServiceSettings().ca_bundle);
}

bool IsTrustFailure(CURLcode result) {
  return result == CURLE_PEER_FAILED_VERIFICATION ||
         result == CURLE_SSL_CACERT_BADFILE;
}

void ReportTrustFailure(CURLcode result, const char* error_buf) {
  if (!IsTrustFailure(result)) return;
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  std::string bundle = GetServiceSettings().ca_bundle;
  if (bundle.empty()) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    bundle = info != nullptr && info->cainfo != nullptr
                 ? std::string(info->cainfo) + " (the system's)"
                 : std::string("the system's default");
  }
  const char* reason = error_buf != nullptr && error_buf[0] != '\0'
                           ? error_buf
                           : curl_easy_strerror(result);
  VELK_SERVICE_ERROR(
      "[HttpTunnel]TrustCheck, the backend's certificate was refused: "
      "CA file [%s], reason [%s]; set VELK_CA_BUNDLE to the file of "
      "the authorities to trust",
      bundle.c_str(), reason);
}

bool SameHostName(const std::string& name, const std::string& host) {
  return name.size() == host.size() &&
         strncasecmp(name.c_str(), host.c_str(), name.size()) == 0;
}

CURLcode PerformUntilStopped(CURL* easy, const std::function<bool()>& stopped) {
  if (stopped()) return CURLE_ABORTED_BY_CALLBACK;
  CurlMulti multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  return PerformUntilStopped(easy, multi.get(), stopped);
}

CURLcode PerformUntilStopped(CURL* easy, CURLM* multi,
                             const std::function<bool()>& stopped) {
  if (stopped()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  bool done = false;
  while (!done && !stopped()) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {
      // Nothing left to run and no result: never loop on it.
      result = CURLE_FAILED_INIT;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace velk::service
