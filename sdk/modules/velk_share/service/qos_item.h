// One QoS item of the service layer (an id, integer values and text values in
// the order added) and its hand-over to the QoS facade; a test may catch the
// items with a report hook instead.
#ifndef VELK_SHARE_SERVICE_QOS_ITEM_H_
#define VELK_SHARE_SERVICE_QOS_ITEM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velk::service {

struct QosItem {
  int32_t qos_id = 0;
  std::vector<int32_t> int_values;
  std::vector<std::string> str_values;

  // Hands a copy to the hook when one is set, else to the QoS facade; its
  // answer.
  bool Report() const;
};

// Receives every reported item, on the reporting thread.
using QosReportHook = std::function<bool(const QosItem& item)>;

// Replaces the hook; returns the old one.
QosReportHook SetQosReportHook(QosReportHook hook);

// The user id stamped on later QoS reports (the platform account id).
using QosUserIdHook = std::function<void(uint64_t user_id)>;
QosUserIdHook SetQosUserIdHook(QosUserIdHook hook);
void SetQosReportUserId(uint64_t user_id);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_QOS_ITEM_H_
