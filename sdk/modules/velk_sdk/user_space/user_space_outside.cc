#include "sdk/modules/velk_sdk/user_space/user_space_outside.h"

#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"

namespace velk {

UserSpaceOutside UserSpaceOutside::Library() {
  UserSpaceOutside outside;
  outside.tick_ms = [] { return platform::GetTickCount(); };
  outside.post = [](std::function<void()> task) {
    AsyncPostTask(std::move(task), nullptr);
  };
  outside.report_qos = [](const qos::QosRecord& record) {
    qos::Qos::GetInstance()->Report(record);
  };
  outside.fire_event = [](int32_t id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(id, event);
  };
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.sdk_type = [] {
    return CommonInfo::Instance().GetIntValue(common_info_key::kSdkType);
  };
  outside.log = [](int level, const std::string& line) {
    VELK_LOG(level, "{}", line);
  };
  outside.log_enabled = [](int level) {
    g3log::logger* logger = g3log::logger::Instance();
    return logger != nullptr && logger->IsEnabled(level);
  };
  return outside;
}

}  // namespace velk
