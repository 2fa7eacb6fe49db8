// The utilities the factory hands out, and the launch facts the mediator
// records for other modules. A forwarder to its implementation.
#ifndef VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_UTILS_H_
#define VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_UTILS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/utils/crash_data_hooks.h"
#include "sdk/public/velk_utils.h"

namespace velk {

namespace frame_work {
class DueTime;
}

namespace velk_game_protocol {
class VelkGameMessage;
}

class VelkUtils : public IVelkUtils {
 public:
  class Pimpl;

  static VelkUtils& Instance();
  explicit VelkUtils(std::shared_ptr<Pimpl> pimpl);
  ~VelkUtils() override;

  uint32_t GetTimeCountSinceGameLaunch() override;
  uint32_t GetTimeCountSinceComputerLaunch() override;
  uint32_t GetTimeFromServer() override;
  VelkResult AsyncGetImageData(const VelkString& image_path,
                               uint32_t scale_to_width,
                               uint32_t scale_to_height,
                               const VelkString& user_data) override;
  void GetErrorString(VelkResult result, VelkString* out) override;
  VelkResult DirtyWordsFilter(const VelkString& words, bool replace_sensitive,
                              VelkDirtyWordsCheckResult* out) override;
  int32_t GetVelkPlatformType() override;
  VelkResult GetLaunchAppParameters(int32_t app_type,
                                    VelkString* parameter) override;
  VelkResult GetPlatformLanguageCode(VelkString* out) override;
  VelkResult RegisterCrashCallback(VelkCrashCallback callback) override;
  VelkResult UnregisterCrashCallback() override;
  VelkResult SetWarningMessageCallback(
      VelkWarningMessageCallback callback) override;
  VelkResult GetCountryCodeOfCurrentLoggedInIP(VelkString* out) override;

  void SetLaunchAppType(uint32_t app_type);
  uint32_t GetLaunchAppType();
  void SetNamedPipeID(uint32_t pipe_id);
  uint32_t GetNamedPipeID();
  void SetLaunchCommandLine(const std::string& text);
  void SetQueryServerTimeUrl(const std::string& url);
  void SetCrashDetailBufferSize(uint32_t size);
  // The crash component hands in its reporter's data items and the storage
  // helper's marker when it installs.
  void SetCrashDataHooks(CrashDataHooks hooks);
  // From the crash reporter's thread while it handles a crash.
  void CallCrashCallback(const void* exception_info);
  void OutputWarningMessage(int32_t level, const char* text);
  // Once a frame with the frame clock.
  void Update(uint64_t now_ms);
  // When Update next has work; the frame reads it without a lock.
  const frame_work::DueTime& update_due() const;
  // The word-filter database from the platform client (command 136).
  void ReceiveDirtyCheckDatabaseFromPlatform(
      const velk_game_protocol::VelkGameMessage& package);
  bool UnloadDirtyCheckUtility();
  // At start-up when online, so the first country-code question usually
  // finds the answer waiting.
  void StartCountryCodeQuery();

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_UTILS_H_
