#include "sdk/modules/velk_sdk/screenshot/velk_screenshot.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the screenshot feature. Until it does,
// pimpl_ stays null and every operation answers its neutral value.

namespace velk {

VelkScreenshot::VelkScreenshot() = default;
VelkScreenshot::~VelkScreenshot() = default;

uint64_t VelkScreenshot::GetComponentVersion() { return 0; }

int32_t VelkScreenshot::Release() {
  delete this;
  return 0;
}

bool VelkScreenshot::SetLocation(const VelkString&) {
  return NeutralAnswer<bool>();
}

bool VelkScreenshot::SetUsers(const VelkArray<VelkID>&) {
  return NeutralAnswer<bool>();
}

bool VelkScreenshot::AssociatePublishedFiles(const VelkArray<SpaceWorkID>&) {
  return NeutralAnswer<bool>();
}

VelkResult VelkScreenshot::AsyncPublishScreenshot(const VelkString&,
                                                  const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

void VelkScreenshot::InitPath(const std::string&, const std::string&,
                              const std::string&) {}

}  // namespace velk
