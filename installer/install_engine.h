// The install engine that drives the core installer library. Built empty; its
// commands and the start-up check it runs come with the engine's own work.
#ifndef VELK_INSTALLER_INSTALL_ENGINE_H_
#define VELK_INSTALLER_INSTALL_ENGINE_H_

namespace setup {

class InstallerEngine {
 public:
  InstallerEngine() = default;
  virtual ~InstallerEngine() = default;
};

}  // namespace setup

#endif  // VELK_INSTALLER_INSTALL_ENGINE_H_
