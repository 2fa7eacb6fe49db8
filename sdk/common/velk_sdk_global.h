// Which side the library runs on and the platform's system state (online,
// offline ...), plus the search for a file beside the library. Written by
// the mediator on the game's thread during start-up, read everywhere.
#ifndef VELK_SDK_COMMON_VELK_SDK_GLOBAL_H_
#define VELK_SDK_COMMON_VELK_SDK_GLOBAL_H_

#include <cstdint>
#include <memory>
#include <string>

namespace velk {

// Platform system states, the values of the game protocol's
// VelkPlatformStateType (the protocol schema declares the enumeration itself).
inline constexpr int32_t kPlatformStateUnknown = 0;
inline constexpr int32_t kPlatformStateOnline = 1;
inline constexpr int32_t kPlatformStateOffline = 2;
inline constexpr int32_t kPlatformStateExit = 3;

// SDK type of a library that runs inside a game.
inline constexpr int32_t kVelkSdkTypeGame = 1;

class VelkSDKGlobal {
 public:
  static VelkSDKGlobal& Instance();

  VelkSDKGlobal();
  ~VelkSDKGlobal();
  VelkSDKGlobal(const VelkSDKGlobal&) = delete;
  VelkSDKGlobal& operator=(const VelkSDKGlobal&) = delete;

  // Marks the library as running inside a game (type 1), also in the
  // common information store.
  void SetVelkSDKType();
  int32_t GetVelkSDKType() const;

  void SetPlatformSystemState(int32_t state);
  int32_t GetPlatformSystemState() const;  // 1 (online) until set
  bool IsOfflineMode() const;              // state 2

  // Looks for `file_name` in the library's folder, the executable's folder
  // and the platform's application folder, in that order. `file_path` holds
  // the last path tried; `folder` (when given) the folder of the one found.
  bool GetVelkModulePath(const std::u16string& file_name,
                         std::u16string* file_path,
                         std::u16string* folder = nullptr) const;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_SDK_GLOBAL_H_
