#include "sdk/modules/velk_sdk/store/assets_outside.h"

#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/velk_sdk_global.h"

namespace velk {

AssetsOutside AssetsOutside::Library() {
  AssetsOutside outside;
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
