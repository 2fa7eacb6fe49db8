#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"

#include <ctime>

#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk {

AchievementOutside AchievementOutside::Library() {
  AchievementOutside outside;
  outside.now_seconds = [] {
    return static_cast<uint32_t>(std::time(nullptr));
  };
  outside.tick_ms = [] { return platform::GetTickCount(); };
  outside.post = [](std::function<void()> task) {
    AsyncPostTask(std::move(task), nullptr);
  };
  outside.invoke = [](const std::string& method,
                      const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite* response, int* status,
                      int* error) {
    return service::Invoke(method, request, response, status, error);
  };
  outside.report_qos = [](const qos::QosRecord& record) {
    qos::Qos::GetInstance()->Report(record);
  };
  outside.fire_event = [](int32_t id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(id, event);
  };
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.show_unlock_notice = [](const std::string& json) {
    return VelkSDKFloatWindow::GetInstance()
        .AsyncShowVelkFloatWindow_AchievementUnlocked(json.c_str());
  };
  return outside;
}

}  // namespace velk
