#include "sdk/common/qos/qos.h"

#include <algorithm>
#include <cstdlib>

#include "sdk/common/neutral_answer.h"
#include "sdk/common/qos/qos_settings.h"
#include "sdk/common/shutdown_deadline.h"

namespace velk::qos {

namespace {

std::shared_ptr<QosCommand> CommandFromSettings(const QosSettings& settings) {
  QosOptions options;
  options.http.endpoint_url = settings.endpoint_url;
  options.http.ca_bundle = settings.ca_bundle;
  options.cache.folder = settings.cache_folder;
  return QosCommand::Create(std::move(options));
}

}  // namespace

Qos* Qos::GetInstance() {
  // Never destroyed, so a pool task or SDK thread that reports while the
  // process exits finds it. Its reporter still stops at exit, where its
  // destruction stopped it: the reports the platform never took go out
  // within the reporter's own default limit (0).
  static Qos* const instance = [] {
    auto* made = new Qos(CommandFromSettings(GetQosSettings()),
                         GetQosSettings().stop_timeout_ms);
    std::atexit([] {
      if (const auto& command = GetInstance()->impl_) command->WaitForStop(0);
    });
    return made;
  }();
  return instance;
}

Qos::Qos(std::shared_ptr<QosCommand> command, uint32_t stop_timeout_ms)
    : impl_(std::move(command)), stop_timeout_ms_(stop_timeout_ms) {}

bool Qos::Report(const QosRecord& record) {
  return impl_ != nullptr && impl_->Report(record);
}
void Qos::SetClientMode(uint32_t mode) {
  ForwardOr(impl_, &QosCommand::SetClientMode, mode);
}
void Qos::SetCommonInfo(uint64_t velk_id, uint64_t xkq_id, uint64_t game_id,
                        uint64_t zone_id, uint32_t account_value) {
  if (impl_) {
    impl_->SetCommonInfo(velk_id, xkq_id, game_id, zone_id, account_value);
  }
}
void Qos::SetXkqId(uint64_t xkq_id) {
  ForwardOr(impl_, &QosCommand::SetXkqId, xkq_id);
}
void Qos::SetCommonQosParams(const std::string& json_text) {
  ForwardOr(impl_, &QosCommand::SetCommonQosParams, json_text);
}
void Qos::ReportOfflineQosData() {
  ForwardOr(impl_, &QosCommand::ReportOfflineQosData);
}
bool Qos::ReportQueuedQos(uint64_t now_ms) {
  return impl_ != nullptr && impl_->ReportQueuedQos(now_ms);
}
const frame_work::DueTime& Qos::queued_pass_due() const {
  static const frame_work::DueTime* const never = [] {
    auto* due = new frame_work::DueTime();
    due->Set(frame_work::DueTime::kNever);
    return due;
  }();
  return impl_ != nullptr ? impl_->queued_pass_due() : *never;
}
void Qos::ReportPendingAndStop() {
  ForwardOr(impl_, &QosCommand::ReportPendingAndStop);
}
bool Qos::WaitForStop() {
  // The last reports get at least a second even when the shut-down's other
  // stops used up its bound (a slow End heartbeat under load): a healthy
  // endpoint takes them in that time, a stalled one costs no more. Never 0,
  // which would mean the handler's default limit.
  const uint32_t floor_ms = std::min<uint32_t>(stop_timeout_ms_, kStopFloorMs);
  return impl_ != nullptr &&
         impl_->WaitForStop(std::max<uint32_t>(
             {1u, floor_ms, ShutdownDeadline::Limit(stop_timeout_ms_)}));
}
void Qos::CopyQosKeptAtQuit(std::vector<QosKeptReport>* out) {
  out->clear();
  if (impl_) impl_->CopyQosKeptAtQuit(out);
}
void Qos::ConfirmQosKeptDelivered(const std::vector<QosKeptReport>& written) {
  ForwardOr(impl_, &QosCommand::ConfirmQosKeptDelivered, written);
}
bool Qos::ReportListOfQos(const std::vector<QosKeptReport>& reports) {
  return impl_ != nullptr && impl_->ReportListOfQos(reports);
}

}  // namespace velk::qos
