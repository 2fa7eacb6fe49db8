// The crash component's own small HTTP client: the host-list GET and the
// configuration POST of the configuration thread. A request to a service
// domain rotates over the domain and its known addresses, starting with the
// host that answered last, so one dead address costs one try.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_HTTP_CLIENT_H_
#define VELK_SDK_COMMON_CRASH_CRASH_HTTP_CLIENT_H_

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velk::crash {

struct CrashHttpRequest {
  int type = 0;  // 1 GET, 2 POST; anything else is invalid
  std::string url;
  int connect_timeout_seconds = 10;
  int total_timeout_seconds = 10;
  std::map<std::string, std::string> form_fields;
  // When set and true, a running transfer aborts: the owner's thread can then
  // be joined at once instead of waiting out the time-out.
  const std::atomic<bool>* stop_flag = nullptr;

  // An empty value falls back to `fallback`, and an empty fallback to "0".
  void AddFormField(const std::string& key, const std::string& value,
                    const std::string& fallback = "");
  std::string GetUrl() const { return url; }
};

struct CrashHttpResponse {
  int code = -1;  // -1 until a transfer ran, 0 when no answer arrived
  std::string body;
};

struct CrashDomainEntry {
  std::string domain;
  std::set<std::string> addresses;
};

using CrashDomainTable = std::map<std::string, CrashDomainEntry>;

// One instance per loaded copy of the library. Called from the configuration
// thread only, after the handler's set-up made the instance; it takes no lock.
class CrashHttpClient {
 public:
  static CrashHttpClient& Instance();

  CrashHttpClient();
  CrashHttpClient(const CrashHttpClient&) = delete;
  CrashHttpClient& operator=(const CrashHttpClient&) = delete;

  // Exchanges the tables: the caller gets the previous one back. The hosts
  // that answered last are kept.
  void SetDomainTable(CrashDomainTable& table);

  // True when one try answered 200; `response` holds the last try.
  bool PerformHttpRequest(const CrashHttpRequest& request,
                          CrashHttpResponse* response);
  bool IsHttpRequestValid(const CrashHttpRequest& request) const;

  // The hosts to try for `url`, first the one that answered last (or the
  // domain), the rest shuffled; empty when no domain of the table is the
  // URL's host. `domain` receives the matched domain.
  std::vector<std::string> BuildCandidates(const std::string& url,
                                           std::string* domain);

  // One try of `request` at `host` (the domain or one of its addresses).
  bool PerformGetRequest(const CrashHttpRequest& request,
                         const std::string& domain, const std::string& host,
                         CrashHttpResponse* response);
  bool PerformPostRequest(const CrashHttpRequest& request,
                          const std::string& domain, const std::string& host,
                          CrashHttpResponse* response);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The host part of a URL ("https://user@host:8443/x" gives "host"), the
// brackets of an IPv6 literal kept.
std::string CrashUrlHost(const std::string& url);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_HTTP_CLIENT_H_
