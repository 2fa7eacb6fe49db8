// The screenshot helper the factory hands out: asks the platform client to
// take a screenshot, shares the platform's screenshot hot key with the game,
// and makes screenshot objects from the game's pixels or image files.
#ifndef VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_HELPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/public/velk_screenshot.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread; ReceivePackageFromPlatform from the platform-package dispatch,
// also on the game thread. The hot-key flags are atomic; no lock.
class VelkScreenshotHelper : public IVelkScreenshotHelper {
 public:
  class Pimpl;

  // Where requests and files go; tests record instead.
  struct Route {
    std::function<uint64_t()> game_id;
    std::function<uint64_t()> velk_id;
    std::function<bool(uint32_t)> pipe_available;
    std::function<bool(uint32_t, const velk_game_protocol::VelkGameMessage&)>
        send_pipe;
    // The per-user private folder the screenshot files live under.
    std::string private_root;
  };
  static Route LibraryRoute();

  // The library's one helper, made on first use.
  static VelkScreenshotHelper& Instance();

  VelkScreenshotHelper();  // without an implementation: neutral answers
  explicit VelkScreenshotHelper(Route route);
  ~VelkScreenshotHelper() override;
  VelkScreenshotHelper(const VelkScreenshotHelper&) = delete;
  VelkScreenshotHelper& operator=(const VelkScreenshotHelper&) = delete;

  IVelkScreenshot* CreateScreenshotWithRawData(const void* rgb_data,
                                               uint32_t len, uint32_t width,
                                               uint32_t height) override;
  IVelkScreenshot* CreateScreenshotWithLocalImage(
      const VelkString& image_file, const VelkString& thumbnail_file) override;
  // Asks the platform client for a new screenshot (id 0, to be taken now).
  // Every call ends in one event 18001: the platform's answer, or at once a
  // failure. True when the request reached the pipe.
  bool AsyncTakeScreenshot(const VelkString& user_data) override;
  void HookScreenshotHotKey(bool hook_hotkey) override;
  bool IsScreenshotHotKeyHooked() override;

  // Commands 132, 133 and 134.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

// The BMP file of raw pixels (blue, green, red, bottom row first, rows of
// width × 3 bytes): each row padded to 4 bytes. Empty when the pixels do not
// cover width × height or the file would pass 4 GiB.
std::string ScreenshotBmpBytes(const void* rgb_data, uint64_t len,
                               uint32_t width, uint32_t height);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_HELPER_H_
