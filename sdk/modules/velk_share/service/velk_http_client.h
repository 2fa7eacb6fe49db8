// The library's general HTTP client: one synchronous GET or POST over libcurl
// with the peer certificate and host name checked. Backend calls do not use
// it; they go through the service tunnel.
#ifndef VELK_SHARE_SERVICE_VELK_HTTP_CLIENT_H_
#define VELK_SHARE_SERVICE_VELK_HTTP_CLIENT_H_

#include <memory>

#include "sdk/modules/velk_share/service/http_request_info.h"

namespace velk {

// Stateless; any thread, any number of calls at once.
class VelkHttpClient {
 public:
  static VelkHttpClient& Instance();

  // True when the transfer completed, whatever the HTTP status (read it from
  // `response`). False for an invalid request (response untouched), when
  // libcurl could not start, or when the transfer failed (response holds
  // what arrived).
  bool PerformHttpRequest(const HttpRequestInfo& request,
                          HttpResponseInfo* response);

  class Pimpl;

 private:
  VelkHttpClient();
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SHARE_SERVICE_VELK_HTTP_CLIENT_H_
