// The screenshot helper the factory hands out: asks the platform client to
// take a screenshot and makes screenshot objects from the game's pixels or
// image files.
#ifndef VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_HELPER_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_screenshot.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread; ReceivePackageFromPlatform from the platform-package dispatch,
// also on the game thread. No lock of its own.
class VelkScreenshotHelper : public IVelkScreenshotHelper {
 public:
  class Pimpl;

  // The library's one helper, made on first use.
  static VelkScreenshotHelper& Instance();

  VelkScreenshotHelper();
  ~VelkScreenshotHelper() override;
  VelkScreenshotHelper(const VelkScreenshotHelper&) = delete;
  VelkScreenshotHelper& operator=(const VelkScreenshotHelper&) = delete;

  IVelkScreenshot* CreateScreenshotWithRawData(const void* rgb_data,
                                               uint32_t len, uint32_t width,
                                               uint32_t height) override;
  IVelkScreenshot* CreateScreenshotWithLocalImage(
      const VelkString& image_file, const VelkString& thumbnail_file) override;
  // Asks the platform client for a new screenshot (id 0, to be taken now).
  bool AsyncTakeScreenshot(const VelkString& user_data) override;
  void HookScreenshotHotKey(bool hook_hotkey) override;
  bool IsScreenshotHotKeyHooked() override;

  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_HELPER_H_
