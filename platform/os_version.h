// The version of the system the process runs on, in the terms of the Windows
// version checks the library makes (major.minor with a service pack).
#ifndef VELK_PLATFORM_OS_VERSION_H_
#define VELK_PLATFORM_OS_VERSION_H_

#include <cstdint>

namespace velk::platform {

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t service_pack_major = 0;
  bool workstation = true;
};

// What this host answers to the version checks. A Linux host has no Windows
// release; it answers as the newest one the checks know (10.0, workstation),
// so that features meant for current systems stay on.
OsVersion HostOsVersion();

// The version check itself: true when `version` is at least
// major.minor with at least the given service pack, compared in that order.
bool IsVersionAtLeast(const OsVersion& version, uint32_t major, uint32_t minor,
                      uint32_t service_pack_major);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_OS_VERSION_H_
