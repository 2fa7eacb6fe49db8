/*
 * Binds the assets code to the running library: the base service functions come in through a
 * base-class assignment, and the three added functions read the SDK globals at each call, so later
 * changes there are seen.
 */
#include "sdk/modules/velk_sdk/store/assets_outside.h"

#include "sdk/common/common_info.h"
#include "sdk/common/velk_sdk_global.h"

namespace velk {

AssetsOutside AssetsOutside::Library() {
  AssetsOutside outside;
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  outside.platform_state = [] {
    return VelkSDKGlobal::Instance().GetPlatformSystemState();
  };
  outside.signed_in_user = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  };
  outside.running_game = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  return outside;
}

}  // namespace velk
