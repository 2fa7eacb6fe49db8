// Where the program that loaded the library lives: the check reads that
// executable's own blocks.
#ifndef VELK_INSTALLER_HELPER_HOST_PATHS_H_
#define VELK_INSTALLER_HELPER_HOST_PATHS_H_

#include <string>

namespace quarvel {

struct HostPaths {
  std::string executable;  // full path of the host's executable
  std::string folder;      // its folder, without a trailing separator
};

// Recorded on first use, which the shared library makes its load time.
const HostPaths& RecordedHostPaths();

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_HOST_PATHS_H_
