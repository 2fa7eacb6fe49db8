// Kept libcurl handles, so a backend exchange reuses the connection (and the
// TLS session) of the one before instead of a new handshake. A handle keeps
// what it pinned with CURLOPT_RESOLVE, so handles are kept apart by the
// address they were pinned to.
#ifndef VELK_SHARE_SERVICE_CURL_HANDLE_POOL_H_
#define VELK_SHARE_SERVICE_CURL_HANDLE_POOL_H_

#include <string>

#include "sdk/modules/velk_share/service/curl_easy.h"

namespace velk::service {

// Thread: any; one lock guards the idle handles. A taken handle belongs to
// the taker alone until it is given back.
class CurlHandlePool {
 public:
  static CurlHandlePool& Instance();

  // An idle handle kept under `key`, or a new one (null when libcurl cannot
  // make one). The caller resets its options before use.
  CurlEasy Take(const std::string& key);
  // Keeps `handle` for the next taker of `key`; beyond a few idle handles
  // per key it is closed.
  void Give(const std::string& key, CurlEasy handle);
  // Closes every idle handle (before libcurl's global cleanup).
  void Clear();

  class Impl;

 private:
  CurlHandlePool();
  Impl* impl_;  // never freed: callers may run during exit
};

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_CURL_HANDLE_POOL_H_
