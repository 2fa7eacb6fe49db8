/*
 * Builds the relay components for a worker through one factory class whose fixed flag selects
 * between two sets. With the flag, each create call makes a new component from the given worker
 * and an environment built on the shared QoS context, and passes its ownership to the caller.
 * Without it, the cluster fails on each Start and the other three creators return null.
 */
#include "p2p/relay/relay_component_factory.h"

#include <utility>

#include "p2p/relay/nat_ping_server.h"
#include "p2p/relay/nat_relay_cluster.h"
#include "p2p/relay/nat_relay_server_measure.h"
#include "p2p/relay/nat_relay_server_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// Knows no cluster server address, as a cluster connection whose host name
// resolves to nothing.
class ClusterWithoutServers final : public INatRelayCluster {
 public:
  void SetNotifier(ClusterOperationEvent* notifier) override {
    VELK_LOGF_ERROR("NatRelayCluster::SetNotifier. notifier=%p",
                    static_cast<void*>(notifier));
    notifier_ = notifier;
  }
  int32_t Start(uint32_t isp, bool report_failures) override {
    isp_ = isp;
    VELK_LOGF_ERROR("NatRelayCluster::Start. Have no valid cluster server ip");
    // Set before the callback, so a notifier that asks state() from its handler already sees the
    // failure. No member is read after the callback, so the handler may detach by setting a null
    // notifier.
    state_ = kStateFailed;
    if (report_failures && notifier_ != nullptr) {
      notifier_->ClusterOpFailed(kClusterErrorNoServerIp, 0);
    }
    return kClusterErrorNoServerIp;
  }
  int state() const override { return state_; }
  // Start has already failed by the time it returns, so no timed work is left for a tick.
  void OnTimer(uint64_t) override {}
  uint32_t isp() const override { return isp_; }
  uint32_t inner_ip() const override { return 0; }
  platform::SocketHandle socket() const override {
    return platform::kInvalidSocket;
  }
  void CloseSocket() override {}

 private:
  ClusterOperationEvent* notifier_ = nullptr;
  uint32_t isp_ = 0;
  int state_ = kStateUninited;
};

// Without `real` the cluster knows no server and no other component can be
// made.
class Components final : public RelayComponentFactory {
 public:
  Components(bool real, RunModeCallbacks run_mode)
      : real_(real), run_mode_(std::move(run_mode)) {}
  std::unique_ptr<INatRelayCluster> CreateCluster(
      RelayWorker* worker) override {
    if (!real_) return std::make_unique<ClusterWithoutServers>();
    return std::make_unique<NatRelayCluster>(worker,
                                             ProcessClusterEnv(QosContext()));
  }
  std::unique_ptr<INatPingServer> CreatePingServer(
      RelayWorker* worker) override {
    if (!real_) return nullptr;
    return std::make_unique<NatPingServer>(worker,
                                           ProcessPingEnv(QosContext()));
  }
  std::unique_ptr<INatRelayServerMeasure> CreateMeasure(
      RelayWorker* worker) override {
    if (!real_) return nullptr;
    return std::make_unique<NatRelayServerMeasure>(
        worker, ProcessMeasureEnv(QosContext()));
  }
  std::unique_ptr<INatRelayServerMgr> CreateRelayServer(
      RelayWorker* worker) override {
    if (!real_) return nullptr;
    return std::make_unique<NatRelayServerMgr>(
        worker, ProcessRelayServerLinkEnv(QosContext(), run_mode_));
  }
  RelayQosContext* QosContext() override {
    // Both variants share this one instance, so the answer is non-null even where the components
    // cannot be made.
    return &RelayQosContext::Instance();
  }

 private:
  const bool real_;
  const RunModeCallbacks run_mode_;
};

}  // namespace

std::shared_ptr<RelayComponentFactory> UnavailableRelayComponents() {
  // The empty callbacks are never used: CreateRelayServer, the only reader of run_mode_, returns
  // null before it gets to them.
  return std::make_shared<Components>(false, RunModeCallbacks());
}

std::shared_ptr<RelayComponentFactory> ProcessRelayComponents(
    const RunModeCallbacks& run_mode) {
  // A static setting for the whole process, made first so that it is in place before this factory
  // can create a component.
  RelayQosContext::SetProcessRunStat(run_mode.run_stat_qos);
  return std::make_shared<Components>(true, run_mode);
}

}  // namespace velk::service
