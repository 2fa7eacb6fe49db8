// The system helper the factory hands out: the platform's system state as
// the game sees it.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_SYSTEM_VELK_SYSTEM_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_SYSTEM_VELK_SYSTEM_HELPER_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_system.h"

namespace velk {

// Any thread: the state is the implementation's (velk_system_helper_pimpl.h).
class VelkSystemHelper : public IVelkSystemHelper {
 public:
  class Pimpl;

  static VelkSystemHelper& Instance();

  // With the library's helper.
  VelkSystemHelper();
  // With `pimpl`, which may be null.
  explicit VelkSystemHelper(std::shared_ptr<Pimpl> pimpl);
  ~VelkSystemHelper();
  VelkSystemHelper(const VelkSystemHelper&) = delete;
  VelkSystemHelper& operator=(const VelkSystemHelper&) = delete;

  int32_t GetPlatformSystemState() override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_SYSTEM_VELK_SYSTEM_HELPER_H_
