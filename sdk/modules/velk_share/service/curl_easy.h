// Small owners of libcurl objects and the callbacks that the service layer's
// transfers share, so every path frees its handle and header list.
#ifndef VELK_SHARE_SERVICE_CURL_EASY_H_
#define VELK_SHARE_SERVICE_CURL_EASY_H_

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::service {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// An owned header list; Append keeps the list valid when libcurl refuses.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList() { curl_slist_free_all(list_); }
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  bool Append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Where a transfer's body goes, and the most it may hold.
struct BoundedBody {
  std::string* body;
  size_t limit;
  bool over_limit = false;
};

// Write callback for a BoundedBody in `target`: appends the block, or, when
// the body would pass its limit, frees what arrived, marks the sink and ends
// the transfer (libcurl then answers CURLE_WRITE_ERROR).
size_t AppendBodyBlock(char* data, size_t size, size_t count, void* target);

// Sets the trust options every transfer shares: the peer certificate and the
// host name are checked, against the configured authority bundle when one is
// set.
void SetTrustOptions(CURL* handle);

// True for the results of a transfer whose peer certificate was refused or
// whose authority bundle could not be read.
bool IsTrustFailure(CURLcode result);

// Logs a refused certificate at error level the first time any transfer of
// the process meets one: the authority file in use, the TLS library's
// reason (`error_buf`, libcurl's error buffer, or the result's text when it
// is empty) and the setting that changes the file. Later refusals log
// nothing more: every call of a game would repeat the same line. Does
// nothing for a result that is no trust failure. Any thread.
void ReportTrustFailure(CURLcode result, const char* error_buf);

// True when `name` is `host` in another letter case.
bool SameHostName(const std::string& name, const std::string& host);

// How often a watched transfer looks at its stop, also while its peer sends
// nothing: well within the task pool's wait for its workers.
inline constexpr int kStopCheckMs = 50;

// Runs `easy` as curl_easy_perform does, looking at `stopped` at least every
// kStopCheckMs; once it answers true the transfer ends with
// CURLE_ABORTED_BY_CALLBACK. A silent peer would otherwise keep a worker
// inside libcurl for a second between its own progress calls.
CURLcode PerformUntilStopped(CURL* easy, const std::function<bool()>& stopped);

// The same on a kept multi handle, which `easy` leaves again before this
// returns. The connections a transfer leaves open stay with the multi handle:
// a caller that reuses connections keeps one beside each easy handle.
CURLcode PerformUntilStopped(CURL* easy, CURLM* multi,
                             const std::function<bool()>& stopped);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_CURL_EASY_H_
