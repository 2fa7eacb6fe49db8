// The start of the relay path on the relay worker: the real cluster client,
// ping client and measurement against the cluster and ping stand-ins on
// 127.0.0.2, up to the login, which is the link's double here.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "p2p/p2sp/p2p_test_support.h"
#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "p2p/relay/nat_ping_server.h"
#include "p2p/relay/nat_relay_cluster.h"
#include "p2p/relay/nat_relay_mediator.h"
#include "p2p/relay/nat_relay_server_measure.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "p2p/relay/velk_config.h"
#include "platform/socket_io.h"
#include "sandbox/relay/cluster_standin.h"
#include "sandbox/relay/ping_standin.h"

namespace velk::service {
namespace {

constexpr uint32_t kStandInIp = 0x0200007F;  // 127.0.0.2, network order

// Records the server it is started with and stays logging in.
class LoginDouble final : public RecordingRelayServerMgr {
 public:
  void OnUpdate(uint64_t) override {}
};

// The real components with their process environments, the cluster pointed
// at the stand-in; what reached the login is kept for the test thread.
class StandInComponents final : public RelayComponentFactory {
 public:
  explicit StandInComponents(uint16_t cluster_port)
      : cluster_port_(cluster_port) {}

  std::unique_ptr<INatRelayCluster> CreateCluster(RelayWorker* relay) override {
    RelayClusterEnv env = ProcessClusterEnv(&qos);
    env.host = [] { return std::string("127.0.0.2"); };
    env.port = [this] { return cluster_port_; };
    env.resolve = [](const std::string&, std::vector<uint32_t>* out) {
      *out = {kStandInIp};
      return true;
    };
    env.fixed_ips = [](const std::string&, std::vector<std::string>*) {
      return false;
    };
    return std::make_unique<NatRelayCluster>(relay, env);
  }
  std::unique_ptr<INatPingServer> CreatePingServer(
      RelayWorker* relay) override {
    return std::make_unique<NatPingServer>(relay, ProcessPingEnv(&qos));
  }
  std::unique_ptr<INatRelayServerMeasure> CreateMeasure(
      RelayWorker* relay) override {
    return std::make_unique<NatRelayServerMeasure>(relay,
                                                   ProcessMeasureEnv(&qos));
  }
  std::unique_ptr<INatRelayServerMgr> CreateRelayServer(
      RelayWorker* relay) override {
    std::lock_guard<std::mutex> hold(lock_);
    ranked_ = static_cast<RelayMgr*>(relay)->mediator()->candidates();
    return std::make_unique<LoginDouble>();
  }
  RelayQosContext* QosContext() override { return &qos; }

  // The ranking the mediator held when the login was made; empty before.
  std::vector<uint32_t> ranked() {
    std::lock_guard<std::mutex> hold(lock_);
    return ranked_;
  }

  RelayQosContext qos;

 private:
  const uint16_t cluster_port_;
  std::mutex lock_;
  std::vector<uint32_t> ranked_;
};

RelayNodeItemCS* AddNode(velk::RelayClusterResponse* state, uint32_t id,
                         uint16_t ping_port) {
  RelayNodeItemCS* node = state->add_relay_node_list();
  node->mutable_node_trait()->set_node_id(id);
  node->mutable_node_trait()->set_node_flag(0);
  RelayProcItemCS* proc = node->add_relay_procs();
  proc->set_relay_ip(0x7F000002);
  proc->set_relay_port(9000 + id);
  proc->set_relay_isp(4);
  proc->set_ping_port(ping_port);
  return node;
}

// Runs a relay worker over `components` until `done` holds (or a generous
// bound), then stops it.
void RunWorkerUntil(const std::shared_ptr<StandInComponents>& components,
                    RecordingConsumer* consumer,
                    const std::function<bool()>& done) {
  RelayMgr::Options options;
  options.factory = components;
  options.debug_folder = [] { return std::string(); };
  std::shared_ptr<RelayMgr> relay = RelayMgr::Create(options);
  relay->AddP2PCallback(consumer);
  ASSERT_TRUE(relay->StartWorker());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  relay->Stop();
  VelkConfig::Instance().UpdateConfig({});
}

// Cluster (ISP 4), two ping servers that tell ISPs 1 and 8, the second
// cluster request for ISP 9, three relay nodes 400, 20 and 200 ms farther
// away than loopback: node 2, then 3, then 1 reach the login.
TEST(RelayPathStartTest, RankedServersReachTheLogin) {
  ScopedQosRecorder recorder;
  sandbox::PingStandIn pings;
  sandbox::PingServerScript isp1;
  isp1.client_isp = 1;
  sandbox::PingServerScript isp8;
  isp8.client_isp = 8;
  const uint16_t ping_a = pings.AddPingServer(kStandInIp, 0, isp1);
  const uint16_t ping_b = pings.AddPingServer(kStandInIp, 0, isp8);
  const uint64_t kDelays[] = {400, 20, 200};
  std::vector<uint16_t> node_ports;
  for (uint64_t delay : kDelays) {
    sandbox::RelayNodeScript node;
    node.delay_ms = delay;
    node_ports.push_back(pings.AddRelayNode(kStandInIp, 0, node));
  }
  ASSERT_TRUE(pings.Start());

  sandbox::ClusterStandIn cluster;
  ASSERT_TRUE(cluster.Start(kStandInIp, 0));
  velk::RelayClusterResponse state;
  state.set_result(velk::RELAY_ERR_CS_SUCC);
  state.mutable_client_addr()->set_client_ip(0);
  state.mutable_client_addr()->set_client_isp(4);
  for (uint32_t i = 0; i < 3; ++i) AddNode(&state, i + 1, node_ports[i]);
  for (uint16_t port : {ping_a, ping_b}) {
    RelayAddrInfoCS* ping = state.add_pingsvr_list();
    ping->set_node_id(port);
    ping->set_isp(4);
    ping->set_ip(0x7F000002);
    ping->set_port(port);
  }
  state.add_client_configs("measure_ping_max_count=4");
  state.set_client_flag(6);
  cluster.SetState(state);

  auto components = std::make_shared<StandInComponents>(cluster.port());
  RecordingConsumer consumer;
  RunWorkerUntil(components, &consumer,
                 [&] { return !components->ranked().empty(); });

  EXPECT_EQ(components->ranked(), (std::vector<uint32_t>{2, 3, 1}));
  EXPECT_TRUE(consumer.exceptions().empty());
  // The first request asked for the configuration, the second for ISP 9.
  const std::vector<std::string> requests = cluster.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find(R"("request_config":true)"), std::string::npos);
  EXPECT_NE(requests[1].find(R"("client_isp":9)"), std::string::npos);
  EXPECT_NE(requests[1].find(R"("request_config":false)"), std::string::npos);
  // Four pings per node, as the cluster's settings said.
  size_t node_pings = 0;
  for (const std::string& line : pings.requests()) {
    node_pings += line.find(R"("to":"relay_node")") != std::string::npos;
  }
  EXPECT_EQ(node_pings, 12u);
  // What the context learned on the way.
  EXPECT_EQ(components->qos.isp_detected, 9u);
  EXPECT_EQ(components->qos.ping_svr_return_count, 2u);
  EXPECT_EQ(components->qos.client_flag, 6u);
  EXPECT_NE(components->qos.cluster_client_addr.ip, 0u);
  EXPECT_EQ(components->qos.relay_svr_top3[0].node_id, 2u);
  EXPECT_GE(components->qos.relay_svr_top3[0].delay_avg, 20u);
  EXPECT_EQ(components->qos.relay_svr_top3[1].node_id, 3u);
  EXPECT_EQ(components->qos.relay_svr_top3[2].port, 9001u);
  EXPECT_TRUE(recorder.Of(kQosRelayClusterFailureId).empty());
}

}  // namespace
}  // namespace velk::service

namespace velk::service {
namespace {

// A cluster answer without relay nodes or ping servers: the ping client and
// the measurement cannot start, the measurement's first update fails with 2,
// a failed login is reported and the callbacks hear one fatal error.
TEST(RelayPathStartTest, NoCandidateEndsInOneFatalError) {
  ScopedQosRecorder recorder;
  sandbox::ClusterStandIn cluster;
  ASSERT_TRUE(cluster.Start(kStandInIp, 0));
  velk::RelayClusterResponse state;
  state.set_result(velk::RELAY_ERR_CS_SUCC);
  state.mutable_client_addr()->set_client_ip(0);
  state.mutable_client_addr()->set_client_isp(4);
  cluster.SetState(state);
  auto components = std::make_shared<StandInComponents>(cluster.port());
  RecordingConsumer consumer;
  RunWorkerUntil(components, &consumer,
                 [&] { return !consumer.exceptions().empty(); });
  using Exceptions = std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>;
  EXPECT_EQ(consumer.exceptions(), (Exceptions{{0, 0, 1}}));
  const std::vector<QosItem> logins = recorder.Of(kQosRelaySvrLoginId);
  ASSERT_EQ(logins.size(), 1u);
  const std::vector<int32_t>& v = logins[0].int_values;
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(std::vector<int32_t>({v[0], v[1], v[6], v[7]}),
            std::vector<int32_t>({2, 2, 0, 1}));
  EXPECT_TRUE(components->ranked().empty());
}

}  // namespace
}  // namespace velk::service

namespace velk::service {
namespace {

// A cluster answering result 4: the attempt's record carries the codes, the
// try count and what the context knew of the ISP and the client.
TEST(RelayPathStartTest, AFailedClusterAnswerIsRecordedFieldByField) {
  ScopedQosRecorder recorder;
  sandbox::ClusterStandIn cluster;
  ASSERT_TRUE(cluster.Start(kStandInIp, 0));
  velk::RelayClusterResponse state;
  state.set_result(velk::RelaySvcErrCodeCS(4));
  state.mutable_client_addr()->set_client_ip(0);
  state.mutable_client_addr()->set_client_isp(4);
  cluster.SetState(state);
  auto components = std::make_shared<StandInComponents>(cluster.port());
  components->qos.isp_detected = 5;
  components->qos.ping_svr_return_count = 3;
  components->qos.client_flag = 6;
  components->qos.client_area_type = 1;
  RecordingConsumer consumer;
  RunWorkerUntil(components, &consumer,
                 [&] { return !consumer.exceptions().empty(); });
  const std::vector<QosItem> records = recorder.Of(kQosRelayClusterFailureId);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].int_values, (std::vector<int32_t>{8, 4, 1, 5, 3, 6, 1}));
  ASSERT_EQ(records[0].str_values.size(), 3u);
  EXPECT_EQ(records[0].str_values[1],
            "127.0.0.2-" + std::to_string(cluster.port()));
  // The client address the answer carried, whatever its result.
  EXPECT_NE(components->qos.cluster_client_addr.ip, 0u);
  EXPECT_EQ(components->qos.cluster_client_addr.isp, 4u);
}

}  // namespace
}  // namespace velk::service
