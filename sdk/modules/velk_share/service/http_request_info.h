// The request and response records of the HTTP client, owned by the caller.
#ifndef VELK_SHARE_SERVICE_HTTP_REQUEST_INFO_H_
#define VELK_SHARE_SERVICE_HTTP_REQUEST_INFO_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HttpRequestInfo {
  int32_t request_type = 0;  // 1 GET, 2 POST
  std::string url;
  std::string post_body;
  std::vector<std::string> headers;  // complete lines, "Name: value"
  int32_t connect_timeout = 15;      // seconds
  int32_t total_timeout = 30;        // seconds
  std::string cookie;
  std::string proxy;
  // A request that carries a secret: https only, no redirect followed.
  bool https_only = false;
  // When set, the transfer stops soon after it turns true.
  const std::atomic<bool>* cancel = nullptr;
  // The largest body the caller takes. A longer one fails the transfer: the
  // body is freed and `body_too_large` set, so a peer cannot fill memory.
  size_t max_body_size = 4u << 20;
};

struct HttpResponseInfo {
  int32_t response_code = -1;
  std::string body;
  std::string unused_text;
  std::vector<std::string> headers;  // as received, line ends included
  bool body_too_large = false;
};

#endif  // VELK_SHARE_SERVICE_HTTP_REQUEST_INFO_H_
