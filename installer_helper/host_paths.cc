/*
 * Looks up the host's executable path and folder once and keeps them until exit.
 */
#include "installer_helper/host_paths.h"

#include "platform/paths.h"

namespace quarvel {

const HostPaths& RecordedHostPaths() {
  static const HostPaths* paths = new HostPaths{
      velk::platform::ExecutablePath(), velk::platform::ExecutableDir()};
  return *paths;
}

}  // namespace quarvel
