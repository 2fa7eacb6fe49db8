/// \file
/// The platform's system state as a game sees it (online, offline mode ...).
#ifndef VELK_SDK_PUBLIC_VELK_SYSTEM_H_
#define VELK_SDK_PUBLIC_VELK_SYSTEM_H_

#include <cstdint>

namespace velk {

/// The platform state: IVelkFactory::VelkSystemHelper (slot 22) answers it.
/// The game never frees it. Game thread. One operation and no destructor in
/// the table: the binary interface.
class IVelkSystemHelper {
 public:
  /// The platform's own state value; 2 is its offline mode.
  virtual int32_t GetPlatformSystemState() = 0;

 protected:
  /// The object belongs to the library.
  ~IVelkSystemHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SYSTEM_H_
