// One backend exchange over libcurl: scheme, host, port, path, method and
// header lines, tried against the host's last good address, the host name and
// the policy's addresses, with one QoS record (1487) per exchange.
#ifndef VELK_SHARE_SERVICE_HTTP_TUNNEL_H_
#define VELK_SHARE_SERVICE_HTTP_TUNNEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::service {

class ServicePolicy;

inline constexpr int32_t kTunnelQosId = 1487;

class IServiceTunnel {
 public:
  virtual ~IServiceTunnel() = default;
  virtual void SetScheme(const std::string& scheme) = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetPort(uint16_t port) = 0;
  virtual void SetPath(const std::string& path) = 0;
  virtual void SetMethod(const std::string& method) = 0;
  virtual void SetHeaders(const std::vector<std::string>& headers) = 0;
  // Performs the exchange; true when the last try got a 2xx or 3xx answer
  // without a transfer error. `status` and `curl_result` may be null.
  virtual bool Request(const std::string& body, std::string* reply,
                       int timeout_seconds, int* status, int* curl_result) = 0;
  virtual void GetLastError(std::string* error) = 0;
  // The value of the first reply header of that name (any letter case), one
  // blank after the colon dropped. `value` may be null.
  virtual bool GetResponseHeader(const std::string& name,
                                 std::string* value) = 0;
};

// Thread: one call on one thread. Each operation forwards to the shared
// implementation.
class HttpTunnel : public IServiceTunnel {
 public:
  HttpTunnel();
  explicit HttpTunnel(ServicePolicy* policy);
  ~HttpTunnel() override;

  void SetScheme(const std::string& scheme) override;
  void SetHost(const std::string& host) override;
  void SetPort(uint16_t port) override;
  void SetPath(const std::string& path) override;
  void SetMethod(const std::string& method) override;
  void SetHeaders(const std::vector<std::string>& headers) override;
  bool Request(const std::string& body, std::string* reply, int timeout_seconds,
               int* status, int* curl_result) override;
  void GetLastError(std::string* error) override;
  bool GetResponseHeader(const std::string& name, std::string* value) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A new tunnel over the process-wide service policy, or over `policy`.
std::shared_ptr<IServiceTunnel> CreateServiceTunnel();
std::shared_ptr<IServiceTunnel> CreateServiceTunnel(ServicePolicy* policy);

struct TunnelAttempt {
  std::string ip;  // an address text, or the host name
  int status = 0;
  int curl_result = 0;
};

// "ip,status,result;" for every try, sorted by the address text.
std::string FormatTunnelAttempts(std::vector<TunnelAttempt> attempts);

// Ids of known security programs that are running, each once, as "1;5;".
// Once the task pool's Finalize has begun, the ids last found (empty if none
// were looked for yet): a call ending within the pool's stop has no time for
// a look at every process.
std::string GetSecuritySoftIds();

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_HTTP_TUNNEL_H_
