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

/// One screenshot made by the helper; the game ends it with Release. The
/// order of the operations is the binary interface; do not reorder.
class IVelkScreenshot : public IVelkComponent {
 public:
  virtual bool SetLocation(const VelkString& location) = 0;
  virtual bool SetUsers(const VelkArray<VelkID>& users) = 0;
  virtual bool AssociatePublishedFiles(
      const VelkArray<SpaceWorkID>& work_files) = 0;
  virtual VelkResult AsyncPublishScreenshot(const VelkString& work_name,
                                            const VelkString& user_data) = 0;
};

/// The order of the operations is the binary interface; do not reorder.
class IVelkScreenshotHelper {
 public:
  virtual IVelkScreenshot* CreateScreenshotWithRawData(const void* rgb_data,
                                                       uint32_t len,
                                                       uint32_t width,
                                                       uint32_t height) = 0;
  virtual IVelkScreenshot* CreateScreenshotWithLocalImage(
      const VelkString& image_file, const VelkString& thumbnail_file) = 0;
  virtual bool AsyncTakeScreenshot(const VelkString& user_data) = 0;
  virtual void HookScreenshotHotKey(bool hook_hotkey) = 0;
  virtual bool IsScreenshotHotKeyHooked() = 0;
  virtual ~IVelkScreenshotHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SCREENSHOT_H_
