// Which addresses may serve a backend host when its name does not answer, and
// the address that last answered for each host, kept across runs in a small
// JSON file. One process-wide instance; the tunnel and the relay code share it.
#ifndef VELK_SHARE_SERVICE_SERVICE_POLICY_H_
#define VELK_SHARE_SERVICE_SERVICE_POLICY_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdk/modules/velk_share/service/service_lock.h"

namespace velk::service {

struct IspIpList {
  uint32_t isp = 0;
  std::set<std::string> ips;
};

// Reads an `isp` text of the policy: a number in any C base, else one of the
// short names ("dx" 1, "lt" 4, "yd" 256, "any" 0), else 0xFFFFFFFF.
uint32_t ParseIspCode(const std::string& text);

// Thread-safe; every operation takes the object's re-entrant lock.
class ServicePolicy {
 public:
  // The process-wide policy, saving beside the executable in
  // "config/velk_service.dat".
  static ServicePolicy& Instance();

  // A policy that keeps its last-success addresses in `last_success_file`.
  explicit ServicePolicy(std::string last_success_file);

  void SetServicePolicyInfo(const std::string& policy) { SetPolicy(policy); }
  void SetPolicy(const std::string& policy);

  bool HasLastSuccessIp(const std::string& domain);
  std::string GetLastSuccessIp(const std::string& domain);
  void MarkDomainIpAvailable(const std::string& domain, const std::string& ip);
  void MarkDomainIpUnavailable(const std::string& domain,
                               const std::string& ip);

  bool GetDomainIps(const std::string& domain, std::vector<std::string>* ips);
  bool GetServiceDomainIps(const std::string& domain,
                           std::vector<std::string>* ips) {
    return GetDomainIps(domain, ips);
  }

  uint32_t GetClientIspCode();
  std::string GetClientIsp();
  std::string GetLocation();

 private:
  void LoadLastSuccessIps();
  void SaveLastSuccessIps();

  CriticalSection lock_;  // guards every field below
  const std::string last_success_file_;
  bool client_info_loaded_ = false;
  uint32_t client_isp_code_ = 0;
  std::string client_ip_;
  std::string client_isp_;
  std::string location_;
  std::map<std::string, std::vector<IspIpList>> domains_;
  std::set<uint32_t> known_isp_codes_;
  std::map<std::string, std::string> last_success_ips_;
  bool last_success_loaded_ = false;
};

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SERVICE_POLICY_H_
