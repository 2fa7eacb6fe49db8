/*
 * Gives a fixed host version and compares versions as tuples, so an earlier field decides before a
 * later one is looked at.
 */
#include "platform/os_version.h"

#include <tuple>

namespace velk::platform {

OsVersion HostOsVersion() { return OsVersion{10, 0, 0, true}; }

bool IsVersionAtLeast(const OsVersion& version, uint32_t major, uint32_t minor,
                      uint32_t service_pack_major) {
  return std::tie(version.major, version.minor, version.service_pack_major) >=
         std::tie(major, minor, service_pack_major);
}

}  // namespace velk::platform
