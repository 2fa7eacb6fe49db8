/// \file
/// Screenshots: taken by the platform client on the game's request or made
/// from the game's own pixels or image files, then published as space works.
#ifndef VELK_SDK_PUBLIC_VELK_SCREENSHOT_H_
#define VELK_SDK_PUBLIC_VELK_SCREENSHOT_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// One screenshot made by the helper; its files go to a private folder
/// (`$XDG_RUNTIME_DIR/velk/screenshots/`, else `/tmp/velk-$UID/screenshots/`,
/// 0700). The game ends it with Release. Game thread. The order of the
/// operations is the binary interface; do not reorder.
class IVelkScreenshot : public IVelkComponent {
 public:
  /// Records where the screenshot was taken; false for a published one.
  virtual bool SetLocation(const VelkString& location) = 0;
  /// Records the players shown; false for a published one.
  virtual bool SetUsers(const VelkArray<VelkID>& users) = 0;
  /// Records the space works shown; false for a published one.
  virtual bool AssociatePublishedFiles(
      const VelkArray<SpaceWorkID>& work_files) = 0;
  /// Publishes the screenshot as a space work of type
  /// kVelkSpaceWorkTypeScreenshot named `work_name`.
  /// Answered by event 18003 kVelkEventScreenshotPublishScreenshotFinished
  /// (velk_event::PublishScreenshotResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline; 19001 (a code without a name) when the
  /// space work that carries the screenshot could not be made.
  virtual VelkResult AsyncPublishScreenshot(const VelkString& work_name,
                                            const VelkString& user_data) = 0;
};

/// The screenshot helper: IVelkFactory::VelkScreenshotHelper (slot 20)
/// answers it; the game never frees it. Game thread. The order of the
/// operations is the binary interface; do not reorder.
class IVelkScreenshotHelper {
 public:
  /// A new screenshot, owned by the caller, from `len` bytes of RGB pixels
  /// of `width` by `height`; null for bad sizes or when the files cannot be
  /// written.
  virtual IVelkScreenshot* CreateScreenshotWithRawData(const void* rgb_data,
                                                       uint32_t len,
                                                       uint32_t width,
                                                       uint32_t height) = 0;
  /// A new screenshot, owned by the caller, from an image file and its
  /// thumbnail; null when they cannot be read.
  virtual IVelkScreenshot* CreateScreenshotWithLocalImage(
      const VelkString& image_file, const VelkString& thumbnail_file) = 0;
  /// Asks the platform to take a screenshot. True when the request went out:
  /// event 18001 kVelkEventScreenshotTakeScreenshotFinished
  /// (velk_event::TakeScreenshotResult) follows; false otherwise.
  virtual bool AsyncTakeScreenshot(const VelkString& user_data) = 0;
  /// Takes the platform's screenshot hot key for the game: while hooked, the
  /// key raises event 18002 kVelkEventScreenshotTakeScreenshotRequest
  /// (velk_event::ScreenshotRequestInfo) instead of a platform screenshot.
  virtual void HookScreenshotHotKey(bool hook_hotkey) = 0;
  /// Whether the game hooked the hot key.
  virtual bool IsScreenshotHotKeyHooked() = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkScreenshotHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SCREENSHOT_H_
