// The mediator's part in QoS: the header and client mode of the start-up
// information, its own records, the per-frame pass and the hand-over of the
// records kept at quit to the platform client.
#include <memory>

#include "sdk/common/qos/qos.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/heartbeat/velk_heartbeat.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace velk {

using velk_game_protocol::VelkGameInitializeInfo;
using Pimpl = VelkGameMediator::Pimpl;

void Pimpl::ApplyQosHeader(const VelkGameInitializeInfo& info) {
  // Without an account record the header counts the default account type.
  uint32_t account_type = 1;
  if (info.has_account_info())
    account_type = info.account_info().account_type();
  qos::Qos* qos = qos::Qos::GetInstance();
  qos->SetCommonQosParams(info.qos_public_data());
  qos->SetCommonInfo(info.velk_id(), info.xkq_id(), info.game_id(),
                     info.zoon_id(), account_type - 1);
}

void Pimpl::ApplyQosClientMode(uint32_t platform_state) {
  // Reports made until now were queued; this sends them on their way.
  qos_mode_set_ = true;
  qos::Qos::GetInstance()->SetClientMode(
      platform_state == 2 ? qos::kQosModeOffline : qos::kQosModeHttp);
}

void Pimpl::ReportOfflineQos() {
  qos::Qos::GetInstance()->ReportOfflineQosData();
}

void Pimpl::ReportInitializeQos() {
  qos::QosRecord record;
  record.qos_id = kQosInitializeId;
  record.int_values = {initialize_ok_ ? 1 : 2, initialize_ok_ ? 0 : 3};
  qos::Qos::GetInstance()->Report(record);
}

void Pimpl::FlushQos() {
  if (qos_due_ == nullptr)
    qos_due_ = &qos::Qos::GetInstance()->queued_pass_due();
  if (qos_due_->IsDue(clock_.ms())) {
    qos::Qos::GetInstance()->ReportQueuedQos(clock_.ms());
  }
}

void Pimpl::DecideQosAtQuit() {
  send_qos_at_quit_ = false;
  if (!support_report_qos_for_game_) return;
  if (!NamedPipeMgr::Instance().IsPipeAvailable(platform_pipe_id_)) {
    VELK_LOGF_TRACE(
        "[VelkGameMediator]VelkFinalize, pipe[%u] gone, qos stays with the "
        "reporter",
        platform_pipe_id_);
    return;
  }
  qos::Qos::GetInstance()->ReportPendingAndStop();
  send_qos_at_quit_ = true;
}

void Pimpl::SendQosAtQuit() {
  // A game server or a failed start-up has no heartbeat; the hand-over needs
  // none of its state.
  std::shared_ptr<VelkHeartbeat> beat = heartbeat_;
  if (!beat) {
    beat = std::make_shared<VelkHeartbeat>(game_id_,
                                           VelkHeartbeat::LibraryOutside());
  }
  beat->DeliverQosAtQuit(platform_pipe_id_);
}

void Pimpl::StopQosReporter() {
  qos::Qos* qos = qos::Qos::GetInstance();
  if (!qos_mode_set_) {
    // No start-up information named a platform state (a dedicated server's
    // never does): every report of the run is still queued and would die
    // with the process. They go out now, or to the offline file when the
    // platform is offline.
    VELK_LOG_TRACE(
        "[VelkGameMediator]VelkFinalize, qos client mode never set, queued "
        "qos reported now");
    qos->SetClientMode(IsOnline() ? qos::kQosModeHttp : qos::kQosModeOffline);
  }
  qos->WaitForStop();
}

}  // namespace velk
