#include "sdk/modules/velk_share/service/curl_easy.h"

#include <strings.h>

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
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string bundle = GetServiceSettings().ca_bundle;
  if (!bundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
}

bool SameHostName(const std::string& name, const std::string& host) {
  return name.size() == host.size() &&
         strncasecmp(name.c_str(), host.c_str(), name.size()) == 0;
}

}  // namespace velk::service
