/*
 * Sends GET and form POST requests with libcurl and retries them over the hosts known for the
 * URL's domain. PerformHttpRequest checks the request, lets BuildCandidates list the domain and
 * its addresses, and goes round that list until a try answers 200. Each try gets its own curl
 * handle in Impl::Perform, which serves both kinds of request. The host that worked is remembered
 * for its domain and heads the next list. Table, remembered hosts and shuffle generator belong to
 * the one Instance(), so a request influences later ones across the process.
 */
#include "sdk/common/crash/crash_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/environment.h"
#include "platform/random.h"
#include "platform/tick.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/curl_form_post.h"
#include "sdk/common/curl_trust.h"

namespace velk::crash {
namespace {

// Offsets into the URL, with host_end one past the last character. host_begin stays npos when no
// host could be found, so callers check it before cutting. An IPv6 host includes its brackets.
struct UrlParts {
  size_t host_begin = std::string::npos;
  size_t host_end = std::string::npos;
  std::string port;  // the URL's port, or the scheme's default
};

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return parts;
  size_t authority_begin = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_begin);
  if (authority_end == std::string::npos) authority_end = url.size();
  // The search runs backwards from the end of the authority, so an '@' in the path is not seen. It
  // can run past the authority's start, hence the comparison with authority_begin.
  size_t at = url.rfind('@', authority_end - 1);
  size_t host_begin = at != std::string::npos && at >= authority_begin
                          ? at + 1
                          : authority_begin;
  size_t host_end = authority_end;
  // An IPv6 address contains colons itself, so its end is the closing bracket and not the first
  // colon.
  if (host_begin < url.size() && url[host_begin] == '[') {
    size_t close = url.find(']', host_begin);
    if (close == std::string::npos || close >= authority_end) return parts;
    host_end = close + 1;
  } else {
    size_t colon = url.find(':', host_begin);
    if (colon != std::string::npos && colon < authority_end) host_end = colon;
  }
  parts.host_begin = host_begin;
  parts.host_end = host_end;
  if (host_end < authority_end && url[host_end] == ':') {
    parts.port = url.substr(host_end + 1, authority_end - host_end - 1);
  } else {
    std::string scheme = url.substr(0, scheme_end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    parts.port = scheme == "https" ? "443" : "80";
  }
  return parts;
}

bool IsHttps(const std::string& url) {
  return url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The generator only decides the order of hosts, so the tick count will do as a seed when no
// random bytes are to be had.
std::mt19937 MakeShuffleGenerator() {
  uint32_t seed = 0;
  int error = 0;
  if (!platform::RandomBytes(&seed, sizeof(seed), &error)) {
    seed = platform::GetTickCount();
  }
  return std::mt19937(seed);
}

// curl may hand over the body in several pieces. Returning any other number than the bytes
// received would make it abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// curl calls this during the transfer, and a value other than 0 aborts it. That is how a raised
// flag ends a request without waiting for its timeout.
int AbortWhenStopped(void* flag, curl_off_t, curl_off_t, curl_off_t,
                     curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::string CrashUrlHost(const std::string& url) {
  UrlParts parts = SplitUrl(url);
  if (parts.host_begin == std::string::npos) return std::string();
  return url.substr(parts.host_begin, parts.host_end - parts.host_begin);
}

// An empty value gives way to the fallback, and an empty fallback to "0", so no field is sent
// empty. A second call with the same key replaces the first.
void CrashHttpRequest::AddFormField(const std::string& key,
                                    const std::string& value,
                                    const std::string& fallback) {
  form_fields[key] = !value.empty()      ? value
                     : !fallback.empty() ? fallback
                                         : "0";
}

struct CrashHttpClient::Impl {
  CrashDomainTable domains;
  // Maps a domain to the host of its last successful try, which may be the domain itself.
  std::map<std::string, std::string> preferred_hosts;
  std::mt19937 shuffle = MakeShuffleGenerator();

  // One try. An address try of an https URL keeps the domain in the URL and
  // only connects to the address, so the certificate is checked against the
  // domain; a plain http try names the address and sends the domain as Host.
  bool Perform(const CrashHttpRequest& request, const std::string& domain,
               const std::string& host, const char* name,
               CrashHttpResponse* response) {
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      CrashLogWrite(kCrashLogError, "[VelkCrashSender]%s, init curl failed",
                    name);
      return false;
    }
    CURL* c = curl.get();
    std::string url = request.url;
    CurlList resolve(nullptr, curl_slist_free_all);
    CurlList headers(nullptr, curl_slist_free_all);
    // An empty host, or one equal to the domain, leaves the URL to ordinary name resolution.
    if (!host.empty() && host != domain) {
      UrlParts parts = SplitUrl(url);
      if (IsHttps(url)) {
        std::string entry = domain + ":" + parts.port + ":" + host;
        resolve.reset(curl_slist_append(nullptr, entry.c_str()));
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
      } else if (parts.host_begin != std::string::npos) {
        url.replace(parts.host_begin, parts.host_end - parts.host_begin, host);
        headers.reset(curl_slist_append(nullptr, ("Host: " + domain).c_str()));
      }
    }
    // Zeroed, so the log line below prints an empty text when curl has written no message.
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, so the protocols are limited for them as well.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    SetPeerTrust(c, platform::EnvironmentOr("VELK_CA_BUNDLE", ""));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(request.connect_timeout_seconds));
    curl_easy_setopt(c, CURLOPT_TIMEOUT,
                     static_cast<long>(request.total_timeout_seconds));
    // Keeps curl from using signals for its timeouts, since requests also run on threads other
    // than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (request.stop_flag != nullptr) {
      // curl calls the progress function only when progress is switched on.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, request.stop_flag);
    }
    CurlFormPost form;
    if (request.type == 2) {
      for (const auto& [key, value] : request.form_fields) {
        // The values are the player's ids: only their keys reach the log.
        CrashLogWrite(kCrashLogDebug, "[VelkCrashSender] Add K-V \"%s\"",
                      key.c_str());
        form.AddField(key, value);
      }
      // Attach may change the head of the list, so ownership is given up for the call and taken
      // back before the result is checked; the list is then freed on the failure path too.
      curl_slist* list = headers.release();
      bool attached = form.Attach(c, &list);
      headers.reset(list);
      if (!attached) {
        CrashLogWrite(kCrashLogError, "[VelkCrashSender]%s, no form body",
                      name);
        return false;
      }
    }
    // Set after Attach, so that curl gets the list's final head. curl does not copy it, so headers
    // has to live until the transfer is over.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    CURLcode result = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    CrashLogWrite(kCrashLogDebug, "[VelkCrashSender]%s, rsp_code = [%ld]", name,
                  code);
    response->code = static_cast<int>(code);
    response->body = std::move(body);
    // Both conditions count: a complete answer with a code such as 204 or 404 is a failed try. The
    // response keeps its code and body even then.
    bool ok = result == CURLE_OK && code == 200;
    if (!ok) {
      CrashLogWrite(kCrashLogError,
                    "[VelkCrashSender]%s, curl perform failed, error_code = "
                    "[%ld], error_string = [%s], error_buf = [%s]",
                    name, code, curl_easy_strerror(result), error_buffer);
    }
    return ok;
  }
};

CrashHttpClient& CrashHttpClient::Instance() {
  // Never deleted, so threads still running while the process exits can go on using it.
  static CrashHttpClient* instance = new CrashHttpClient();
  return *instance;
}

CrashHttpClient::CrashHttpClient() : impl_(std::make_shared<Impl>()) {}

void CrashHttpClient::SetDomainTable(CrashDomainTable& table) {
  // The caller's variable receives the previous table. The remembered hosts stay.
  impl_->domains.swap(table);
}

bool CrashHttpClient::IsHttpRequestValid(
    const CrashHttpRequest& request) const {
  if (request.type != 1 && request.type != 2) {
    CrashLogWrite(kCrashLogError,
                  "[VelkCrashSender]IsHttpRequestValid, request type is "
                  "invalid");
    return false;
  }
  if (request.url.empty()) {
    CrashLogWrite(kCrashLogError,
                  "[VelkCrashSender]IsHttpRequestValid, url is invalid");
    return false;
  }
  return true;
}

std::vector<std::string> CrashHttpClient::BuildCandidates(
    const std::string& url, std::string* domain) {
  std::vector<std::string> candidates;
  domain->clear();
  // Only the URL's host is compared: a domain that merely occurs in the path
  // or inside a longer host name must not capture the request.
  std::string host = CrashUrlHost(url);
  auto found = impl_->domains.find(host);
  if (host.empty() || found == impl_->domains.end()) return candidates;
  const CrashDomainEntry& entry = found->second;
  if (entry.addresses.empty() || entry.domain.empty()) return candidates;
  *domain = entry.domain;
  std::string preferred;
  auto last = impl_->preferred_hosts.find(entry.domain);
  if (last != impl_->preferred_hosts.end()) {
    preferred = last->second;
    CrashLogWrite(kCrashLogDebug,
                  "[VelkCrashSender] success domain ip to front:%s",
                  preferred.c_str());
    candidates.push_back(preferred);
    if (entry.domain != preferred) candidates.push_back(entry.domain);
  } else {
    CrashLogWrite(kCrashLogDebug,
                  "[VelkCrashSender] use domain and random ip list, size=[%u]",
                  static_cast<unsigned>(entry.addresses.size()));
    candidates.push_back(entry.domain);
  }
  for (const std::string& address : entry.addresses) {
    if (address != preferred) candidates.push_back(address);
  }
  // The first place is left out of the shuffle, so the remembered host, or else the domain, is
  // tried first. With a single address the order is fixed.
  if (entry.addresses.size() >= 2) {
    std::shuffle(candidates.begin() + 1, candidates.end(), impl_->shuffle);
  }
  return candidates;
}

// The name only serves the log; what makes Perform send a form is the request's type, so the
// caller has to pick the method that matches it.
bool CrashHttpClient::PerformGetRequest(const CrashHttpRequest& request,
                                        const std::string& domain,
                                        const std::string& host,
                                        CrashHttpResponse* response) {
  return impl_->Perform(request, domain, host, "PerformGetRequest", response);
}

bool CrashHttpClient::PerformPostRequest(const CrashHttpRequest& request,
                                         const std::string& domain,
                                         const std::string& host,
                                         CrashHttpResponse* response) {
  return impl_->Perform(request, domain, host, "PerformPostRequest", response);
}

bool CrashHttpClient::PerformHttpRequest(const CrashHttpRequest& request,
                                         CrashHttpResponse* response) {
  if (!IsHttpRequestValid(request)) {
    CrashLogWrite(kCrashLogError,
                  "[VelkCrashSender] PerformHttpRequest, request is invalid");
    return false;
  }
  CrashLogWrite(kCrashLogDebug,
                "[VelkCrashSender] PerformHttpRequest, type = [%d], url = [%s]",
                request.type, request.url.c_str());
  std::string domain;
  std::vector<std::string> candidates = BuildCandidates(request.url, &domain);
  size_t n = candidates.size();
  // No candidates or 2 give 3 tries, 4 give 4, and 8 give 5, so a long list is not tried to its
  // end.
  size_t tries = n == 0 ? 3 : std::clamp<size_t>(n, 3, 5);
  if (n == 0) {
    CrashLogWrite(kCrashLogDebug,
                  "[VelkCrashSender]PerformHttpRequest, ip list is empty, use "
                  "default url");
  }
  CrashLogWrite(kCrashLogDebug,
                "[VelkCrashSender] Will Try visit [%u] times, use [%u] domains",
                static_cast<unsigned>(tries),
                static_cast<unsigned>(n == 0 ? 1 : n));
  UrlParts parts = SplitUrl(request.url);
  bool ok = false;
  for (size_t i = 0; i < tries && !ok; ++i) {
    // Checked before each try, so a stop during one try does not lead to the next.
    if (request.stop_flag != nullptr && request.stop_flag->load()) break;
    // Clears what a failed try left. The code stays -1 if Perform fails before it sends anything.
    response->code = -1;
    response->body.clear();
    // A short list is gone through again: with 2 candidates the third try returns to the first.
    std::string host = n > 0 ? candidates[i % n] : std::string();
    std::string shown = request.url;
    if (!host.empty() && host != domain) {
      shown.replace(parts.host_begin, parts.host_end - parts.host_begin, host);
    }
    CrashLogWrite(kCrashLogDebug, "[VelkCrashSender] Try %s, iterate=%u",
                  shown.c_str(), static_cast<unsigned>(i));
    ok = request.type == 1
             ? PerformGetRequest(request, domain, host, response)
             : PerformPostRequest(request, domain, host, response);
    CrashLogWrite(kCrashLogDebug, "[VelkCrashSender] Perform %s",
                  ok ? "success" : "fail");
    if (ok && !host.empty() && !domain.empty()) {
      // Only a success changes the entry. A remembered host that fails stays until another one
      // succeeds for that domain.
      impl_->preferred_hosts[domain] = host;
    }
  }
  return ok;
}

}  // namespace velk::crash
