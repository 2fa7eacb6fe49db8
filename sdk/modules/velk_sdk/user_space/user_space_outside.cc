/*
 * Binds the user-space helper's outside functions to the library's own services: the shared
 * service outside, the SDK type from CommonInfo, and the logger.
 */
#include "sdk/modules/velk_sdk/user_space/user_space_outside.h"

#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"

namespace velk {

UserSpaceOutside UserSpaceOutside::Library() {
  UserSpaceOutside outside;
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  outside.sdk_type = [] {
    return CommonInfo::Instance().GetIntValue(common_info_key::kSdkType);
  };
  outside.log = [](int level, const std::string& line) {
    // The line goes in as an argument, so braces in its text are not read as format.
    VELK_LOG(level, "{}", line);
  };
  outside.log_enabled = [](int level) {
    g3log::logger* logger = g3log::logger::Instance();
    return logger != nullptr && logger->IsEnabled(level);
  };
  return outside;
}

}  // namespace velk
