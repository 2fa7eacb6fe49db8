// The process-wide QoS facade. Every backend call, the mediator and feature
// modules hand their measurements here as QosRecords.
//
// The mediator's calls over a game's life:
//   start-up:  SetCommonQosParams(qos_public_data), SetCommonInfo(...), then
//              SetClientMode(2 when the platform is offline, else 1): reports
//              made before that were queued and now go out in order.
//              VelkInitialize: ReportOfflineQosData() when online.
//   per frame: ReportQueuedQos(frame clock in ms).
//   quit:      ReportPendingAndStop() when the platform takes QoS over the
//              pipe; later reports are kept back. CopyQosKeptAtQuit(&kept),
//              send them (command 1039, at most 10 per message), then
//              ConfirmQosKeptDelivered(the pairs actually written) and
//              ReportListOfQos(the pairs that could not be sent). Last,
//              WaitForStop(): kept pairs never confirmed are posted there,
//              so none is lost silently. It waits for the posts as long as
//              the settings say (QosSettings::stop_timeout_ms).
#ifndef VELK_SDK_COMMON_QOS_QOS_H_
#define VELK_SDK_COMMON_QOS_QOS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/qos/qos_command.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/qos/qos_settings.h"

namespace velk::qos {

class Qos {
 public:
  // Built on first use from the settings of that moment; never destroyed:
  // the process's exit stops its reporter as destruction would.
  static Qos* GetInstance();

  // A facade of its own (tests); null builds a neutral one.
  explicit Qos(std::shared_ptr<QosCommand> command,
               uint32_t stop_timeout_ms = QosSettings().stop_timeout_ms);

  bool Report(const QosRecord& record);
  void SetClientMode(uint32_t mode);
  void SetCommonInfo(uint64_t velk_id, uint64_t xkq_id, uint64_t game_id,
                     uint64_t zone_id, uint32_t account_value);
  void SetXkqId(uint64_t xkq_id);
  void SetCommonQosParams(const std::string& json_text);
  void ReportOfflineQosData();
  bool ReportQueuedQos(uint64_t now_ms);
  // When ReportQueuedQos next has a pass to make; the frame reads it without
  // a lock. Never due for a facade without a command.
  const frame_work::DueTime& queued_pass_due() const;
  void ReportPendingAndStop();
  bool WaitForStop();
  // The least a shut-down leaves the last reports, whatever its other stops
  // took.
  static constexpr uint32_t kStopFloorMs = 1000;
  void CopyQosKeptAtQuit(std::vector<QosKeptReport>* out);
  void ConfirmQosKeptDelivered(const std::vector<QosKeptReport>& written);
  bool ReportListOfQos(const std::vector<QosKeptReport>& reports);

 private:
  std::shared_ptr<QosCommand> impl_;
  uint32_t stop_timeout_ms_;
};

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_H_
