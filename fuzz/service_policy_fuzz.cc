// The service layer reads two JSON documents from outside: the policy the
// platform hands over at start-up (addresses per domain and provider, the
// client's own address) and the file of last good addresses it left itself
// on disk. The input is both, split at its first zero byte.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_file.h"
#include "sdk/modules/velk_share/service/service_policy.h"

namespace {

// A private folder made for this run and removed at exit: the target
// writes nothing outside it.
const std::string& Folder() { return velk::fuzz::ScratchFolder(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Folder().empty()) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string policy(input.substr(0, cut));
  const std::string saved(cut == std::string_view::npos
                              ? std::string_view()
                              : input.substr(cut + 1));
  const std::string file = Folder() + "/velk_service.dat";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << saved;

  velk::service::ServicePolicy service_policy(file);
  service_policy.SetPolicy(policy);
  std::vector<std::string> ips;
  for (const char* domain : {"backend.velk.test", "", "a"}) {
    service_policy.GetDomainIps(domain, &ips);
    service_policy.HasLastSuccessIp(domain);
    if (!ips.empty()) {
      service_policy.MarkDomainIpAvailable(domain, ips.front());
      service_policy.MarkDomainIpUnavailable(domain, ips.back());
    }
  }
  service_policy.GetClientIspCode();
  service_policy.GetClientIsp();
  service_policy.GetLocation();
  velk::service::ParseIspCode(policy);
  std::error_code error;
  std::filesystem::remove(file, error);
  std::filesystem::remove(file + ".tmp", error);
  return 0;
}
