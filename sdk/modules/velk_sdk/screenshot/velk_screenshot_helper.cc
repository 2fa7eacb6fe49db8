#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the screenshot feature. Until it does,
// pimpl_ stays null and every operation answers its neutral value.

namespace velk {

VelkScreenshotHelper& VelkScreenshotHelper::Instance() {
  static VelkScreenshotHelper helper;
  return helper;
}

VelkScreenshotHelper::VelkScreenshotHelper() = default;
VelkScreenshotHelper::~VelkScreenshotHelper() = default;

IVelkScreenshot* VelkScreenshotHelper::CreateScreenshotWithRawData(const void*,
                                                                   uint32_t,
                                                                   uint32_t,
                                                                   uint32_t) {
  return NeutralAnswer<IVelkScreenshot*>();
}

IVelkScreenshot* VelkScreenshotHelper::CreateScreenshotWithLocalImage(
    const VelkString&, const VelkString&) {
  return NeutralAnswer<IVelkScreenshot*>();
}

bool VelkScreenshotHelper::AsyncTakeScreenshot(const VelkString&) {
  return NeutralAnswer<bool>();
}

void VelkScreenshotHelper::HookScreenshotHotKey(bool) {}

bool VelkScreenshotHelper::IsScreenshotHotKeyHooked() {
  return NeutralAnswer<bool>();
}

void VelkScreenshotHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage*) {}

}  // namespace velk
