#include "sdk/modules/velk_share/service/http_tunnel.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/net.h"
#include "platform/process_list.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_share/service/curl_easy.h"
#include "sdk/modules/velk_share/service/curl_handle_pool.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_log.h"
#include "sdk/modules/velk_share/service/service_policy.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::service {
namespace {

constexpr size_t kMaxUrlLength = 511;
// The most a backend reply may carry; the largest are plain downloads of
// cloud files. A longer reply fails the call rather than fill memory.
constexpr size_t kMaxReplyBodySize = 64u << 20;

// A call still running when the pool's Finalize has nearly used up its wait
// ends, so the pool joins the worker instead of detaching it inside libcurl
// while the exit tears the TLS library down; a call that answers within the
// wait (the last metadata or heartbeat) still completes.
bool PoolStopped() {
  const std::atomic<bool>* cancel = Async_task_mgr::Instance().CancelFlag();
  return cancel != nullptr && cancel->load();
}

// Once the pool's Finalize has begun, every call still running has its
// wait, and nothing more.
bool PoolStopping() {
  const std::atomic<bool>* stop = Async_task_mgr::Instance().StopFlag();
  return stop != nullptr && stop->load();
}

constexpr size_t kMaxHeaderLineLength = 511;
constexpr int kMaxRedirects = 10;
constexpr int kMaxTries = 3;
constexpr char kCredentialHeader[] = "X-Velk-Credential";

struct UrlParts {
  std::string scheme;
  std::string host;
  long port = 0;
};

bool ParseUrl(const std::string& url, UrlParts* parts) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* text = nullptr;
  if (ok && curl_url_get(u, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
    parts->scheme = text;
    curl_free(text);
  } else {
    ok = false;
  }
  if (ok && curl_url_get(u, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
    parts->host = text;
    curl_free(text);
  } else {
    ok = false;
  }
  if (ok &&
      curl_url_get(u, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    parts->port = std::strtol(text, nullptr, 10);
    curl_free(text);
  } else {
    ok = false;
  }
  curl_url_cleanup(u);
  return ok;
}

bool IsCredentialLine(const std::string& line) {
  size_t colon = line.find(':');
  return colon != std::string::npos &&
         SameHostName(line.substr(0, colon), kCredentialHeader);
}

bool IsIpAddress(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* target) {
  size_t n = size * count;
  if (data == nullptr || target == nullptr) return 0;
  if (n > 2) {
    std::string line(data, std::min(n - 2, kMaxHeaderLineLength));
    static_cast<std::vector<std::string>*>(target)->push_back(std::move(line));
  }
  return n;
}

}  // namespace

std::string FormatTunnelAttempts(std::vector<TunnelAttempt> attempts) {
  std::stable_sort(attempts.begin(), attempts.end(),
                   [](const TunnelAttempt& a, const TunnelAttempt& b) {
                     return a.ip < b.ip;
                   });
  std::string out;
  for (const TunnelAttempt& a : attempts) {
    char buf[600];
    std::snprintf(buf, sizeof(buf), "%s,%d,%d;", a.ip.c_str(), a.status,
                  a.curl_result);
    out += buf;
  }
  return out;
}

namespace {

std::string ScanSecuritySoftIds(const ServiceSettings& settings) {
  const struct {
    std::string name;
    int id;
  } kTable[] = {
      {"360tray.exe", 1}, {settings.security_suite_tray_name, 2},
      {"kxetray.exe", 3}, {"2345SafeTray.exe", 4},
      {"avp.exe", 5},     {settings.platform_service_name, 6},
  };
  std::vector<std::string> names;
  if (!platform::RunningProcessNames(&names)) return std::string();
  std::vector<int> seen;
  std::string out;
  for (const std::string& process : names) {
    for (const auto& entry : kTable) {
      // A program NAME.exe runs here as NAME.
      std::string bare = entry.name;
      if (bare.size() > 4 &&
          SameHostName(bare.substr(bare.size() - 4), ".exe")) {
        bare.resize(bare.size() - 4);
      }
      if (!SameHostName(process, entry.name) && !SameHostName(process, bare)) {
        continue;
      }
      if (std::find(seen.begin(), seen.end(), entry.id) == seen.end()) {
        seen.push_back(entry.id);
        out += std::to_string(entry.id) + ";";
      }
      break;
    }
  }
  return out;
}

}  // namespace

std::string GetSecuritySoftIds() {
  // Reading the command line of every process takes milliseconds and the
  // answer seldom changes: requests take a copy that is renewed after a while
  // or when the configured names change.
  constexpr auto kRenewAfter = std::chrono::seconds(30);
  struct Cache {
    std::mutex mutex;  // guards the fields below
    bool filled = false;
    std::chrono::steady_clock::time_point taken;
    std::string tray_name;
    std::string service_name;
    std::string ids;
  };
  static Cache& cache = *new Cache;  // outlives every caller at exit
  ServiceSettings settings = GetServiceSettings();
  auto now = std::chrono::steady_clock::now();
  // A call the pool's stop cut short reports on its way out, inside the
  // stop's last moments: on a loaded machine a scan there (the first of the
  // process, or a renewal) outlasted what the stop leaves a cancelled call,
  // and the worker was detached inside it. The ids kept so far do.
  const bool stopping = PoolStopping();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (stopping) return cache.ids;
    if (cache.filled && now - cache.taken < kRenewAfter &&
        cache.tray_name == settings.security_suite_tray_name &&
        cache.service_name == settings.platform_service_name) {
      return cache.ids;
    }
  }
  std::string ids = ScanSecuritySoftIds(settings);
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.filled = true;
  cache.taken = now;
  cache.tray_name = settings.security_suite_tray_name;
  cache.service_name = settings.platform_service_name;
  cache.ids = ids;
  return ids;
}

class HttpTunnel::Impl {
 public:
  explicit Impl(ServicePolicy* policy)
      : policy_(policy), host_(GetServiceSettings().default_service_host) {}

  std::string scheme_ = "http";
  ServicePolicy* policy_;
  std::string host_;
  uint16_t port_ = 80;
  std::string path_ = "/blank";
  std::string method_ = "GET";
  std::string last_error_;
  std::vector<std::string> request_headers_;
  std::vector<std::string> reply_headers_;

  bool Request(const std::string& body, std::string* reply, int timeout,
               int* status, int* curl_result);
  bool GetResponseHeader(const std::string& name, std::string* value) const;

 private:
  struct Try {
    bool ok = false;
    int status = 0;
    int result = 0;
    std::string effective_url;
  };

  Try RequestHttp(const std::string& body, std::string* reply, int timeout,
                  const std::string& address);
  bool BuildUrl(std::string* url) const;
};

// False for a URL longer than kMaxUrlLength: cut, it would name another
// resource, so it is never sent.
bool HttpTunnel::Impl::BuildUrl(std::string* url) const {
  char buf[kMaxUrlLength + 1];
  int length = 0;
  if (port_ == 80) {
    length = std::snprintf(buf, sizeof(buf), "%s://%s%s", scheme_.c_str(),
                           host_.c_str(), path_.c_str());
  } else {
    length = std::snprintf(buf, sizeof(buf), "%s://%s:%u%s", scheme_.c_str(),
                           host_.c_str(), static_cast<unsigned>(port_),
                           path_.c_str());
  }
  *url = buf;
  return length >= 0 && static_cast<size_t>(length) <= kMaxUrlLength;
}

// An address try keeps the host name in the URL and pins the name to the
// address inside libcurl, so TLS still checks the certificate against the
// host name and the request carries exactly one Host line. Redirects are
// followed here rather than by libcurl: the credential header goes only to
// the tunnel's own host, and an https exchange never continues over http.
HttpTunnel::Impl::Try HttpTunnel::Impl::RequestHttp(
    const std::string& body, std::string* reply, int timeout,
    const std::string& address) {
  Try t;
  reply_headers_.clear();
  std::string scratch;
  std::string& out = reply != nullptr ? *reply : scratch;
  out.clear();
  // Handles are kept per pinned address: each keeps its pins.
  KeptCurl curl = CurlHandlePool::Instance().Take(address);
  if (!curl) return t;
  GiveBackOnExit give_back{address, curl};

  std::string first_url;
  const bool url_fits = BuildUrl(&first_url);
  if (!url_fits) {
    VELK_SERVICE_ERROR(
        "[HttpTunnel]RequestHttp, URL longer than %zu characters, not sent: "
        "[%s...]",
        kMaxUrlLength, UrlForLog(first_url).c_str());
  }
  UrlParts origin;
  bool origin_ok = ParseUrl(first_url, &origin);
  const bool https_only = SameHostName(scheme_, "https");
  std::string url = first_url;
  bool post = method_ == "POST";
  char error_buf[CURL_ERROR_SIZE] = {0};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  CURLcode rc = CURLE_OK;
  long code = 0;
  bool address_ok = address.empty() || IsIpAddress(address);

  for (int hop = 0;; ++hop) {
    if (hop > kMaxRedirects) {
      rc = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    if (!url_fits) {
      rc = CURLE_URL_MALFORMAT;
      break;
    }
    if (!address_ok || !origin_ok) {
      rc = CURLE_COULDNT_RESOLVE_HOST;
      break;
    }
    UrlParts target;
    if (!ParseUrl(url, &target)) {
      rc = CURLE_URL_MALFORMAT;
      break;
    }
    const bool own_host =
        SameHostName(target.host, origin.host) && target.port == origin.port;
    curl_easy_reset(curl.easy.get());
    CURL* h = curl.easy.get();
    CurlHeaderList headers;
    headers.Append("Expect:");
    for (const std::string& line : request_headers_) {
      if (!own_host && IsCredentialLine(line)) continue;
      headers.Append(line);
    }
    CurlHeaderList resolve;
    if (!address.empty() && own_host) {
      std::string ip = address.find(':') != std::string::npos
                           ? "[" + address + "]"
                           : address;
      resolve.Append(origin.host + ":" + std::to_string(origin.port) + ":" +
                     ip);
      curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR,
                     https_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    SetTrustOptions(h);
    out.clear();
    BoundedBody sink{&out, kMaxReplyBodySize};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBodyBlock);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply_headers_);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buf);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      rc = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    rc = PerformUntilStopped(h, curl.multi.get(), PoolStopped);
    if (sink.over_limit) {
      VELK_SERVICE_ERROR(
          "[HttpTunnel]RequestHttp, reply body over %zu bytes, request "
          "failed",
          kMaxReplyBodySize);
    }
    code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    t.effective_url = effective != nullptr ? effective : "";
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (rc != CURLE_OK || code < 300 || code >= 400 || next == nullptr) break;
    url = next;
    // libcurl's own rule for a followed POST: 301 to 303 continue as GET.
    if (code == 301 || code == 302 || code == 303) post = false;
  }

  t.status = static_cast<int>(code);
  t.result = static_cast<int>(rc);
  t.ok = rc == CURLE_OK && code >= 200 && code < 400;
  if (!t.ok) {
    last_error_ = curl_easy_strerror(rc);
    ReportTrustFailure(rc, error_buf);
    if (IsLogEnabled(kLogError)) {
      std::string soft = GetSecuritySoftIds();
      VELK_SERVICE_ERROR(
          "[HttpTunnel]RequestHttp, Request [%s] failed, curl_result = "
          "[%d], error_string = [%s], error_buf = [%s], rsp_code = [%d], "
          "effective_url = [%s],ip = [%s], security soft = [%s]",
          first_url.c_str(), t.result, curl_easy_strerror(rc), error_buf,
          t.status, t.effective_url.c_str(), address.c_str(), soft.c_str());
    }
  } else {
    VELK_SERVICE_TRACE(
        "[HttpTunnel]RequestHttp, Request [%s] succeed, curl_result = [%d],  "
        "rsp_code = [%d], effective_url = [%s], ip = [%s]",
        first_url.c_str(), 0, t.status, t.effective_url.c_str(),
        address.c_str());
  }
  return t;
}

bool HttpTunnel::Impl::Request(const std::string& body, std::string* reply,
                               int timeout, int* status, int* curl_result) {
  std::vector<TunnelAttempt> attempts;
  Try last;
  auto attempt = [&](const std::string& address) {
    last = RequestHttp(body, reply, timeout, address);
    attempts.push_back(
        {address.empty() ? host_ : address, last.status, last.result});
    return last.ok;
  };

  // A try the pool's stop cut short says nothing of the address: it is
  // neither marked unavailable nor followed by more tries.
  auto cut_short = [&] {
    return !last.ok && last.result == CURLE_ABORTED_BY_CALLBACK;
  };
  bool done = false;
  std::string last_good;
  if (policy_->HasLastSuccessIp(host_)) {
    last_good = policy_->GetLastSuccessIp(host_);
  }
  if (!last_good.empty()) {
    done = attempt(last_good);
    if (!done && !cut_short()) {
      policy_->MarkDomainIpUnavailable(host_, last_good);
    }
  }
  if (!done && !cut_short()) done = attempt(std::string());
  if (!done && !cut_short()) {
    std::vector<std::string> ips;
    policy_->GetDomainIps(host_, &ips);
    for (const std::string& ip : ips) {
      if (static_cast<int>(attempts.size()) >= kMaxTries || cut_short()) break;
      if (ip.empty() || ip == last_good) continue;
      if (attempt(ip)) {
        policy_->MarkDomainIpAvailable(host_, ip);
        done = true;
        break;
      }
    }
  }
  if (status != nullptr) *status = last.status;
  if (curl_result != nullptr) *curl_result = last.result;

  QosItem qos;
  qos.qos_id = kTunnelQosId;
  qos.int_values = {last.ok ? 1 : 0,
                    static_cast<int32_t>(policy_->GetClientIspCode()),
                    last.status,
                    last.result,
                    0,
                    0,
                    static_cast<int32_t>(attempts.size()),
                    scheme_ == "http" ? 1 : 0};
  qos.str_values = {host_,
                    path_,
                    FormatTunnelAttempts(attempts),
                    policy_->GetClientIsp(),
                    policy_->GetLocation(),
                    GetSecuritySoftIds() + last.effective_url};
  qos.Report();
  return last.ok;
}

bool HttpTunnel::Impl::GetResponseHeader(const std::string& name,
                                         std::string* value) const {
  for (const std::string& line : reply_headers_) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!SameHostName(line.substr(0, colon), name)) continue;
    if (value != nullptr) {
      value->clear();
      std::string rest = line.substr(colon + 1);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      *value = rest;
    }
    return true;
  }
  return false;
}

HttpTunnel::HttpTunnel() : HttpTunnel(&ServicePolicy::Instance()) {}
HttpTunnel::HttpTunnel(ServicePolicy* policy)
    : impl_(std::make_shared<Impl>(policy)) {}
HttpTunnel::~HttpTunnel() = default;

void HttpTunnel::SetScheme(const std::string& scheme) {
  if (impl_) impl_->scheme_ = scheme;
}
void HttpTunnel::SetHost(const std::string& host) {
  if (impl_) impl_->host_ = host;
}
void HttpTunnel::SetPort(uint16_t port) {
  if (impl_) impl_->port_ = port;
}
void HttpTunnel::SetPath(const std::string& path) {
  if (impl_) impl_->path_ = path;
}
void HttpTunnel::SetMethod(const std::string& method) {
  if (impl_) impl_->method_ = method;
}
void HttpTunnel::SetHeaders(const std::vector<std::string>& headers) {
  if (impl_) impl_->request_headers_ = headers;
}
bool HttpTunnel::Request(const std::string& body, std::string* reply,
                         int timeout_seconds, int* status, int* curl_result) {
  return ForwardOr(impl_, &Impl::Request, body, reply, timeout_seconds, status,
                   curl_result);
}
void HttpTunnel::GetLastError(std::string* error) {
  if (impl_ && error != nullptr) *error = impl_->last_error_;
}
bool HttpTunnel::GetResponseHeader(const std::string& name,
                                   std::string* value) {
  return ForwardOr(impl_, &Impl::GetResponseHeader, name, value);
}

std::shared_ptr<IServiceTunnel> CreateServiceTunnel() {
  return std::make_shared<HttpTunnel>();
}

std::shared_ptr<IServiceTunnel> CreateServiceTunnel(ServicePolicy* policy) {
  return std::make_shared<HttpTunnel>(policy);
}

}  // namespace velk::service
