// What the platform client says about itself: its client type, its
// environment type (2 is the test environment) and its language. Set by the
// mediator from the initialize information on the game's thread, read
// everywhere.
#ifndef VELK_SDK_COMMON_VELK_PLATFORM_INFO_H_
#define VELK_SDK_COMMON_VELK_PLATFORM_INFO_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

class IVelkPlatformInfo {
 public:
  virtual ~IVelkPlatformInfo() = default;
  virtual void SetPlatformClientType(uint32_t type) = 0;
  virtual uint32_t GetPlatformClientType() = 0;
  virtual void SetPlatformEnvironmentType(uint32_t type) = 0;
  virtual uint32_t GetPlatformEnvironmentType() = 0;
  virtual VelkResult SetPlatformLanguage(const VelkString& language) = 0;
  virtual VelkResult GetPlatformLanguage(VelkString* out) = 0;
};

class VelkPlatformInfo : public IVelkPlatformInfo {
 public:
  static VelkPlatformInfo& Instance();

  VelkPlatformInfo();
  ~VelkPlatformInfo() override;
  VelkPlatformInfo(const VelkPlatformInfo&) = delete;
  VelkPlatformInfo& operator=(const VelkPlatformInfo&) = delete;

  void SetPlatformClientType(uint32_t type) override;
  uint32_t GetPlatformClientType() override;  // 0 until set
  void SetPlatformEnvironmentType(uint32_t type) override;
  uint32_t GetPlatformEnvironmentType() override;  // 0 until set
  // An empty language is refused with kErrorInvalidParam.
  VelkResult SetPlatformLanguage(const VelkString& language) override;
  // "zh_CN" until set.
  VelkResult GetPlatformLanguage(VelkString* out) override;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_PLATFORM_INFO_H_
