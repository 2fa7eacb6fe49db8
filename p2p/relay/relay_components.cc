// The factory of a build without the relay components.
#include "p2p/relay/relay_components.h"

#include "p2p/relay/nat_ping_server.h"
#include "p2p/relay/nat_relay_cluster.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// Knows no cluster server address, as a cluster connection whose host name
// resolves to nothing.
class ClusterWithoutServers final : public NatRelayCluster {
 public:
  void SetNotifier(ClusterOperationEvent* notifier) override {
    VELK_LOGF_ERROR("NatRelayCluster::SetNotifier. notifier=%p",
                    static_cast<void*>(notifier));
    notifier_ = notifier;
  }
  int32_t Start(uint32_t isp, bool report_failures) override {
    isp_ = isp;
    VELK_LOGF_ERROR("NatRelayCluster::Start. Have no valid cluster server ip");
    state_ = kStateFailed;
    if (report_failures && notifier_ != nullptr) {
      notifier_->ClusterOpFailed(kClusterErrorNoServerIp, 0);
    }
    return kClusterErrorNoServerIp;
  }
  int state() const override { return state_; }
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

class SilentQosReporter final : public RelayQosReporter {
 public:
  void SetMasterId(uint64_t) override {}
  void SetClientFlag(uint32_t) override {}
  void SetAreaType(uint32_t) override {}
  void QosRelaySvrLogin(uint32_t, int32_t, uint32_t, uint32_t) override {}
};

// Without `real` the cluster knows no server and no ping client can be
// made; the measurement and relay-server components cannot be created yet.
class Components final : public RelayComponentFactory {
 public:
  explicit Components(bool real) : real_(real) {}
  std::unique_ptr<NatRelayCluster> CreateCluster(RelayMgr* relay_mgr) override {
    if (!real_) return std::make_unique<ClusterWithoutServers>();
    return std::make_unique<RelayClusterClient>(relay_mgr, ProcessClusterEnv());
  }
  std::unique_ptr<NatPingServer> CreatePingServer(
      RelayMgr* relay_mgr) override {
    if (!real_) return nullptr;
    return std::make_unique<PingServerClient>(relay_mgr, ProcessPingEnv());
  }
  std::unique_ptr<NatRelayServerMeasure> CreateMeasure(RelayMgr*) override {
    return nullptr;
  }
  std::unique_ptr<NatRelayServerMgr> CreateRelayServer(RelayMgr*) override {
    return nullptr;
  }
  RelayQosReporter* QosReporter() override { return &qos_; }

 private:
  const bool real_;
  SilentQosReporter qos_;
};

}  // namespace

std::shared_ptr<RelayComponentFactory> UnavailableRelayComponents() {
  return std::make_shared<Components>(false);
}

std::shared_ptr<RelayComponentFactory> ProcessRelayComponents() {
  // The ping, measurement and relay-server components join here.
  return std::make_shared<Components>(true);
}

}  // namespace velk::service
