// Kept libcurl handles, so a backend exchange reuses the connection (and the
// TLS session) of the one before instead of a new handshake. A handle keeps
// what it pinned with CURLOPT_RESOLVE, so handles are kept apart by the
// address they were pinned to. The connections live in the multi handle a
// transfer runs on, so each kept easy handle keeps its own multi handle.
#ifndef VELK_SHARE_SERVICE_CURL_HANDLE_POOL_H_
#define VELK_SHARE_SERVICE_CURL_HANDLE_POOL_H_

#include <string>
#include <utility>

#include "sdk/modules/velk_share/service/curl_easy.h"

namespace velk::service {

// An easy handle and the multi handle its transfers run on, kept together.
struct KeptCurl {
  CurlEasy easy;
  CurlMulti multi;
  explicit operator bool() const { return easy && multi; }
};

// Thread: any; one lock guards the idle handles. A taken handle belongs to
// the taker alone until it is given back.
class CurlHandlePool {
 public:
  static CurlHandlePool& Instance();

  // An idle pair kept under `key`, or a new one (empty when libcurl cannot
  // make one). Its easy handle has no options set: Give resets them.
  KeptCurl Take(const std::string& key);
  // Keeps `handle` for the next taker of `key`; beyond a few idle pairs per
  // key it is closed.
  void Give(const std::string& key, KeptCurl handle);
  // Closes every idle handle (before libcurl's global cleanup).
  void Clear();

  class Impl;

 private:
  CurlHandlePool();
  Impl* impl_;  // never freed: callers may run during exit
};

// Gives a taken handle back under its key when the call that took it ends;
// a call that clears `keep` (a failed transfer, whose connection is in an
// unknown state) has it closed instead.
struct GiveBackOnExit {
  const std::string& key;
  KeptCurl& handle;
  bool keep = true;
  ~GiveBackOnExit() {
    if (keep) CurlHandlePool::Instance().Give(key, std::move(handle));
  }
};

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_CURL_HANDLE_POOL_H_
