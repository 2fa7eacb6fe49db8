/*
 * Hands QoS items and the reporting user id to an installed hook or, without one, to the QoS
 * facade. Both hooks sit behind one lock as shared pointers. A report takes its own copy of the
 * pointer, so a hook replaced meanwhile stays alive until the calls that use it have returned.
 */
#include "sdk/modules/velk_share/service/qos_item.h"

#include <memory>
#include <mutex>

#include "sdk/common/qos/qos.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk::service {
namespace {

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<QosReportHook>& Hook() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static auto* const hook = new std::shared_ptr<QosReportHook>;
  return *hook;
}

std::shared_ptr<QosUserIdHook>& UserIdHook() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static auto* const hook = new std::shared_ptr<QosUserIdHook>;
  return *hook;
}

}  // namespace

QosUserIdHook SetQosUserIdHook(QosUserIdHook hook) {
  std::lock_guard<std::mutex> hold(HookLock());
  // Copied out before the slot is overwritten, so a caller can put the earlier hook back later; an
  // empty function stands for none.
  QosUserIdHook old = UserIdHook() ? *UserIdHook() : QosUserIdHook();
  UserIdHook() =
      hook ? std::make_shared<QosUserIdHook>(std::move(hook)) : nullptr;
  return old;
}

void SetQosReportUserId(uint64_t user_id) {
  std::shared_ptr<QosUserIdHook> hook;
  {
    // The lock is released before the hook runs, so a hook may itself replace hooks without a
    // deadlock.
    std::lock_guard<std::mutex> hold(HookLock());
    hook = UserIdHook();
  }
  // A hook is told about 0 as well, while the facade is not called for it.
  if (hook) {
    (*hook)(user_id);
  } else if (user_id != 0) {
    qos::Qos::GetInstance()->SetXkqId(user_id);
  }
}

QosReportHook SetQosReportHook(QosReportHook hook) {
  std::lock_guard<std::mutex> hold(HookLock());
  QosReportHook old = Hook() ? *Hook() : QosReportHook();
  Hook() = hook ? std::make_shared<QosReportHook>(std::move(hook)) : nullptr;
  return old;
}

bool QosItem::Report() const {
  std::shared_ptr<QosReportHook> hook;
  {
    std::lock_guard<std::mutex> hold(HookLock());
    hook = Hook();
  }
  if (hook) return (*hook)(*this);
  qos::QosRecord record;
  record.qos_id = qos_id;
  record.int_values = int_values;
  record.str_values = str_values;
  return qos::Qos::GetInstance()->Report(record);
}

}  // namespace velk::service
