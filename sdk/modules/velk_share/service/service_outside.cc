/*
 * Binds each need of the service components to the library's real function or singleton. The
 * lambdas capture nothing and look up their target when called, so building the struct starts none
 * of them.
 */
#include "sdk/modules/velk_share/service/service_outside.h"

#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk::service {

ServiceOutside ServiceOutside::Library() {
  ServiceOutside outside;
  outside.tick_ms = [] { return platform::GetTickCount(); };
  // Takes the owner as its own parameter, so `ServicePost` hands it on separately instead of
  // wrapping it inside the task.
  outside.post = [](ServicePost::Task task, ServicePost::Owner owner) {
    AsyncPostTask(std::move(task), std::move(owner));
  };
  // The ticket parameter selects the `ServiceInvoke` constructor that passes it through; a lambda
  // without it would still compile but drop the ticket.
  outside.invoke = [](const std::string& method,
                      const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite* response, int* http_status,
                      int* error_code,
                      const share::GameTicketSlotRecord* ticket) {
    return InvokeWithTicket(method, request, response, http_status, error_code,
                            ticket);
  };
  outside.new_guid = [](std::string* guid) { return GetGuidString(guid); };
  outside.fire_event = [](int32_t id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(id, event);
  };
  outside.report_qos = [](const qos::QosRecord& record) {
    qos::Qos::GetInstance()->Report(record);
  };
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  return outside;
}

}  // namespace velk::service
