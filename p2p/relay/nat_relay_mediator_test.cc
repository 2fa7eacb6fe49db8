// The relay mediator driven tick by tick on the test thread, over scripted
// components and a relay manager whose worker does not run.
#include "p2p/relay/nat_relay_mediator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "p2p/p2sp/p2p_test_support.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "p2p/relay/velk_config.h"
#include "relay_service_comm.pb.h"
#include "sdk/common/log_test_support.h"

namespace velk::service {
namespace {

using Exceptions = std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>;

struct MediatorRig {
  MediatorRig() {
    components->script.first_answer = ClusterAnswer(4, {7, 8});
    components->script.isp_answer = ClusterAnswer(9, {20});
    components->script.probed_isp = 4;
    RelayMgr::Options options;
    options.factory = components;
    options.debug_folder = [this] { return debug_folder; };
    relay = RelayMgr::Create(options);
    relay->AddP2PCallback(&consumer);
    mediator =
        std::make_unique<NatRelayMediator>(relay.get(), components.get());
  }
  // Ticks and notes the state after each.
  std::vector<int> Tick(int passes = 1) {
    std::vector<int> states;
    for (int i = 0; i < passes; ++i) {
      mediator->OnTimer(20);
      states.push_back(mediator->state());
    }
    return states;
  }
  size_t Logged(const std::string& line) { return components->log.Count(line); }
  Exceptions exceptions() { return consumer.exceptions(); }

  ScopedQosRecorder qos_items;
  std::shared_ptr<ScriptedRelayComponents> components =
      std::make_shared<ScriptedRelayComponents>();
  std::string debug_folder;
  std::shared_ptr<RelayMgr> relay;
  RecordingConsumer consumer;
  std::unique_ptr<NatRelayMediator> mediator;
};

const Exceptions kOneFatal = {{0, 0, 1}};

TEST(NatRelayMediatorTest, FromTheClusterToALogin) {
  MediatorRig rig;
  rig.components->script.first_answer.add_client_configs("ping_max_count=9");
  rig.components->script.first_answer.set_client_flag(6);
  rig.components->script.first_answer.set_area_type(
      RELAY_CLUSTER_CLIENT_FROM_INTERNAL);
  rig.components->script.inner_ip = 0x0100007F;
  EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kUninited);
  ASSERT_TRUE(rig.mediator->Init());
  EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kGetClusterInfo);
  EXPECT_EQ(rig.Tick(3), std::vector<int>({2, 4, 5}));
  EXPECT_EQ(rig.Logged("cluster start 0"), 1u);
  EXPECT_EQ(rig.Logged("ping start 1"), 1u);
  EXPECT_EQ(rig.Logged("measure start 2"), 1u);
  EXPECT_EQ(rig.Logged("server start 7"), 1u);
  EXPECT_EQ(rig.components->qos.client_flag, 6u);
  EXPECT_EQ(rig.components->qos.client_area_type, 1u);
  EXPECT_EQ(VelkConfig::Instance().ping_max_count, 9u);
  EXPECT_EQ(rig.mediator->inner_ip(), 0x0100007Fu);
  EXPECT_EQ(rig.mediator->client_addr().client_isp(), 4u);
  ASSERT_EQ(rig.mediator->relay_servers().size(), 2u);
  EXPECT_EQ(rig.mediator->relay_servers()[0].port, 9007);
  EXPECT_EQ(rig.mediator->relay_servers()[0].ping_port, 9507);
  EXPECT_TRUE(rig.relay->high_freq_tick_mode());  // measuring
  rig.Tick();  // the finished measurement is released a tick later
  EXPECT_FALSE(rig.relay->high_freq_tick_mode());
  EXPECT_TRUE(rig.exceptions().empty());
  VelkConfig::Instance().UpdateConfig({});
}

TEST(NatRelayMediatorTest, ANodeWithoutAProcessHasNoAddress) {
  MediatorRig rig;
  RelayNodeItemCS* bare =
      rig.components->script.first_answer.add_relay_node_list();
  bare->mutable_node_trait()->set_node_id(30);
  bare->mutable_node_trait()->set_node_flag(5);
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick();
  ASSERT_EQ(rig.mediator->relay_servers().size(), 3u);
  const RelayNodeInfo& node = rig.mediator->relay_servers()[2];
  EXPECT_EQ(node.ip, 0xFFFFFFFFu);
  EXPECT_EQ(node.port, 0);
  EXPECT_EQ(node.node_flag, 5u);
}

TEST(NatRelayMediatorTest, TheIspRule) {
  struct Case {
    uint32_t probed;
    uint32_t cluster;
    bool same;
  } kCases[] = {
      {257, 256, true},       {256 | 4, 256, true},
      {256 | 8, 256, false},  {5, 1, false},
      {1, 1, true},           {5, 4, false},
      {0x80000000u, 9, true}, {8 | 1 | 4 | 256, 8, true},
      {8 | 2, 8, false},      {2, 256, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NatRelayMediator::IsSameIsp(c.probed, c.cluster), c.same)
        << c.probed << " against " << c.cluster;
  }
}

TEST(NatRelayMediatorTest, AProbedIspOfZeroGoesToTheMeasurement) {
  MediatorRig rig;
  rig.components->script.probed_isp = 0;
  ASSERT_TRUE(rig.mediator->Init());
  EXPECT_EQ(rig.Tick(2), std::vector<int>({2, 4}));
  EXPECT_EQ(rig.Logged("cluster start 0"), 1u);
  EXPECT_EQ(rig.Logged("create cluster"), 1u);
}

TEST(NatRelayMediatorTest, AnotherIspAsksTheClusterAgain) {
  MediatorRig rig;
  rig.components->script.probed_isp = 9;
  rig.components->script.isp_answer.add_client_configs("ping_max_count=3");
  ASSERT_TRUE(rig.mediator->Init());
  // The new request is answered in the tick that starts it.
  EXPECT_EQ(rig.Tick(4), std::vector<int>({2, 4, 5, 5}));
  EXPECT_EQ(rig.Logged("cluster start 9"), 1u);
  EXPECT_EQ(rig.Logged("measure start 1"), 1u);
  EXPECT_EQ(rig.Logged("server start 20"), 1u);
  // The answer to the ISP request carries no configuration or ping servers.
  EXPECT_EQ(VelkConfig::Instance().ping_max_count, 5u);
  ASSERT_EQ(rig.mediator->ping_servers().size(), 1u);
  EXPECT_EQ(rig.mediator->ping_servers()[0].isp, 4u);
}

TEST(NatRelayMediatorTest, AFailedProbeGoesToTheMeasurement) {
  MediatorRig rig;
  rig.components->script.ping = Outcome::kFail;
  ASSERT_TRUE(rig.mediator->Init());
  EXPECT_EQ(rig.Tick(3), std::vector<int>({2, 4, 5}));
  MediatorRig unstarted;
  unstarted.components->script.ping_start = false;
  ASSERT_TRUE(unstarted.mediator->Init());
  EXPECT_EQ(unstarted.Tick(2), std::vector<int>({4, 5}));
}

TEST(NatRelayMediatorTest, UnknownNodeIdsAreSkipped) {
  MediatorRig rig;
  rig.components->script.ranking = {42, 8, 7};
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick(3);
  EXPECT_EQ(rig.Logged("server start 8"), 1u);
  EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kRelayServerCommunicating);

  MediatorRig none;
  none.components->script.ranking = {42, 43};
  ASSERT_TRUE(none.mediator->Init());
  none.Tick(5);
  EXPECT_EQ(none.mediator->state(), NatRelayMediator::kFatalError);
  EXPECT_EQ(none.exceptions(), kOneFatal);
  EXPECT_EQ(none.Logged("create server"), 0u);
}

TEST(NatRelayMediatorTest, FailOverOneTickAfterAFailureThenOneFatalError) {
  MediatorRig rig;
  rig.components->script.server = Outcome::kFail;
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick(3);
  ASSERT_EQ(rig.Logged("server start 7"), 1u);
  rig.Tick();  // the connection fails
  EXPECT_EQ(rig.Logged("server start 8"), 0u);
  rig.Tick();  // released, the next candidate starts
  EXPECT_EQ(rig.Logged("server stop"), 1u);
  EXPECT_EQ(rig.Logged("server start 8"), 1u);
  EXPECT_TRUE(rig.exceptions().empty());
  rig.Tick(2);  // fails, then no candidate is left
  EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kFatalError);
  EXPECT_EQ(rig.exceptions(), kOneFatal);
  // A second fatal condition calls nothing.
  rig.mediator->NotifyFatalError();
  rig.mediator->MeasureSvrOpFailed(1);
  rig.Tick(3);
  EXPECT_EQ(rig.exceptions(), kOneFatal);
}

// A fatal end is not the last: the cluster is asked again 1, 2, 4, 8 and
// 8 s after each round that ends fatally, the game hears of the outage
// once, and a round that logs in ends the back-off, so the next outage is
// told again and waits 1 s.
TEST(NatRelayMediatorTest, AFatalEndAsksTheClusterAgainWithABackOff) {
  MediatorRig rig;
  scripted::Server* server = nullptr;
  rig.components->on_server = [&](scripted::Server* s) { server = s; };
  rig.components->script.ranking = {42};  // no such node
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick(3);
  ASSERT_EQ(rig.mediator->state(), NatRelayMediator::kFatalError);
  EXPECT_EQ(rig.exceptions(), kOneFatal);
  std::vector<uint64_t> waits;
  for (int round = 0; round < 5; ++round) {
    const size_t asked = rig.Logged("cluster start 0");
    uint64_t waited = 0;
    while (rig.Logged("cluster start 0") == asked && waited < 20000) {
      rig.Tick();
      waited += 20;
    }
    waits.push_back(waited);
    // Answered in the tick that asked; then the probe, the measurement, no
    // node to log in to.
    rig.Tick(2);
    EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kFatalError);
  }
  EXPECT_EQ(waits, (std::vector<uint64_t>{1000, 2000, 4000, 8000, 8000}));
  EXPECT_EQ(rig.exceptions(), kOneFatal);
  EXPECT_EQ(rig.Logged("create server"), 0u);

  // The nodes come back: the next round logs in to the first.
  rig.components->script.ranking = {};
  rig.Tick(8000 / 20 + 4);
  EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kRelayServerCommunicating);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(rig.Logged("server start 7"), 1u);
  rig.Tick();
  EXPECT_EQ(rig.mediator->retry_left_ms(), 0u);
  EXPECT_EQ(rig.mediator->NextRetryWaitMs(), 1000u);
  // Both links fail in turn: the outage is told again, the wait starts at
  // 1 s.
  server->current_state = INatRelayServerMgr::kStateFailed;
  rig.Tick(2);  // released, the next one logs in
  EXPECT_EQ(rig.Logged("server start 8"), 1u);
  server->current_state = INatRelayServerMgr::kStateFailed;
  rig.Tick();  // released, none left
  EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kFatalError);
  EXPECT_EQ(rig.exceptions(), (Exceptions{{0, 0, 1}, {0, 0, 1}}));
  EXPECT_EQ(rig.mediator->retry_left_ms(), 1000u);
}

// Each phase answers its own next due time: the cluster's time-out, the
// probes' every pass, a finished component's release at once, the logged-in
// link's timers.
TEST(NatRelayMediatorTest, ItIsDueWhenItsSoonestPartIs) {
  MediatorRig rig;
  ComponentScript& script = rig.components->script;
  EXPECT_EQ(rig.mediator->MsUntilDue(), kRelayNothingDue);  // before Init
  script.cluster = Outcome::kSilent;
  script.cluster_period_ms = 3000;
  script.ping = Outcome::kSilent;
  script.server_due_ms = 4500;
  ASSERT_TRUE(rig.mediator->Init());
  EXPECT_EQ(rig.mediator->MsUntilDue(), 3000u);
  rig.mediator->OnTimer(1000);
  EXPECT_EQ(rig.mediator->MsUntilDue(), 2000u);
  script.cluster = Outcome::kSucceed;
  rig.mediator->OnTimer(2000);
  ASSERT_EQ(rig.mediator->state(), NatRelayMediator::kDetermineIsp);
  EXPECT_EQ(rig.mediator->MsUntilDue(), 0u);  // the answered cluster goes
  rig.mediator->OnTimer(1);
  EXPECT_EQ(rig.mediator->MsUntilDue(), kRelayPassMs);  // the probe pings
  script.ping = Outcome::kSucceed;
  rig.Tick(2);  // the probe, then the measurement, answer
  ASSERT_EQ(rig.mediator->state(), NatRelayMediator::kRelayServerCommunicating);
  EXPECT_EQ(rig.mediator->MsUntilDue(), 0u);  // the measurement goes
  rig.Tick();                                 // released; the link logs in
  EXPECT_EQ(rig.mediator->MsUntilDue(), 4500u);
}

// Ticked only when it is due, as the worker does, the back-off keeps its
// waits and the worker sleeps through them.
TEST(NatRelayMediatorTest, TickedOnlyWhenDueTheBackOffKeepsItsWaits) {
  MediatorRig rig;
  rig.components->script.ranking = {42};  // no such node: every round fails
  ASSERT_TRUE(rig.mediator->Init());
  uint64_t now = 0;
  uint64_t fatal_at = 0;
  std::vector<uint64_t> waits;
  int fatal_ticks = 0;
  while (waits.size() < 5 && now < 60000) {
    const uint64_t due = rig.mediator->MsUntilDue();
    ASSERT_NE(due, kRelayNothingDue);
    const uint64_t step = std::max<uint64_t>(due, 1);
    const bool was_fatal =
        rig.mediator->state() == NatRelayMediator::kFatalError;
    now += step;
    rig.mediator->OnTimer(step);
    const bool fatal = rig.mediator->state() == NatRelayMediator::kFatalError;
    if (was_fatal) ++fatal_ticks;
    if (!was_fatal && fatal) fatal_at = now;
    if (was_fatal && !fatal) waits.push_back(now - fatal_at);
  }
  EXPECT_EQ(waits, (std::vector<uint64_t>{1000, 2000, 4000, 8000, 8000}));
  // Per round: the finished measurement's release, then the restart.
  EXPECT_EQ(fatal_ticks, 10);
}

// The round after a back-off starts with the cluster's whole time-out: the
// wait that ended the back-off is not the new request's.
TEST(NatRelayMediatorTest, ARestartedRequestHasItsWholeTimeOut) {
  MediatorRig rig;
  ComponentScript& script = rig.components->script;
  script.cluster = Outcome::kFail;
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick();
  ASSERT_EQ(rig.mediator->state(), NatRelayMediator::kFatalError);
  script.cluster = Outcome::kSilent;
  script.cluster_period_ms = 3000;
  rig.mediator->OnTimer(1);  // the failed request is released
  rig.mediator->OnTimer(rig.mediator->MsUntilDue());
  ASSERT_EQ(rig.Logged("cluster start 0"), 2u);
  EXPECT_EQ(rig.mediator->MsUntilDue(), 3000u);
}

// A new link's login registers only the local user: the ids the game
// activated on the last link (and those still being activated) are asked
// for on the next one, where they were once lost at a fail-over, and on the
// one after a link that never logged in.
TEST(NatRelayMediatorTest, ActivatedIdsGoOverToTheNextLink) {
  MediatorRig rig;
  rig.components->script.ranking = {7, 8, 7};
  scripted::Server* server = nullptr;
  rig.components->on_server = [&](scripted::Server* s) {
    if (server == nullptr) {
      // The id manager of the first link, as the game's activations left it.
      s->VelkIdMgr::Init(s, 1);
      s->VelkIdMgr::AddVelkId(55);
      s->VelkIdMgr::AddVelkId(56);
      s->SetActivated(55);
    }
    server = s;
  };
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick(4);
  ASSERT_EQ(rig.Logged("server start 7"), 1u);
  EXPECT_EQ(rig.Logged("server add 55"), 0u);
  const size_t local_adds = rig.Logged("server add 1");
  server->current_state = INatRelayServerMgr::kStateFailed;
  rig.components->script.server = Outcome::kFail;
  rig.Tick();
  EXPECT_EQ(rig.Logged("server start 8"), 1u);
  EXPECT_EQ(rig.Logged("server add 55"), 1u);
  EXPECT_EQ(rig.Logged("server add 56"), 1u);
  rig.Tick();  // node 8's login fails
  rig.components->script.server = Outcome::kSucceed;
  rig.Tick();
  EXPECT_EQ(rig.Logged("server start 7"), 2u);
  EXPECT_EQ(rig.Logged("server add 55"), 2u);
  EXPECT_EQ(rig.Logged("server add 56"), 2u);
  // The local user is the login's own.
  EXPECT_EQ(rig.Logged("server add 1"), local_adds);
}

TEST(NatRelayMediatorTest, TheConnectionPeeksAndTakesTheNextServer) {
  MediatorRig rig;
  rig.components->script.server = Outcome::kSilent;
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick(3);
  RelayNodeInfo next;
  EXPECT_TRUE(rig.mediator->GetNextRelayServer(nullptr, true));
  EXPECT_TRUE(rig.mediator->GetNextRelayServer(&next, false));
  EXPECT_EQ(next.node_id, 8u);
  EXPECT_FALSE(rig.mediator->GetNextRelayServer(&next, true));
}

TEST(NatRelayMediatorTest, ClusterFailures) {
  // Not supported: the manager stops and nobody is told; that end is
  // final, nothing asks again.
  MediatorRig quiet;
  quiet.components->script.cluster = Outcome::kFail;
  quiet.components->script.cluster_error = kClusterErrorAnswerFailed;
  quiet.components->script.cluster_result_code = kRelayErrRelayNotSupport;
  ASSERT_TRUE(quiet.mediator->Init());
  quiet.Tick(20000 / 20);
  EXPECT_EQ(quiet.mediator->state(), NatRelayMediator::kFatalError);
  EXPECT_TRUE(quiet.exceptions().empty());
  EXPECT_EQ(quiet.Logged("cluster start 0"), 1u);

  struct Case {
    int32_t error;
    int32_t result;
  } kCases[] = {{kClusterErrorAnswerFailed, 6},
                {kClusterErrorBadAnswer, 0},
                {1, kRelayErrRelayNotSupport}};
  for (const Case& c : kCases) {
    MediatorRig rig;
    rig.components->script.cluster = Outcome::kFail;
    rig.components->script.cluster_error = c.error;
    rig.components->script.cluster_result_code = c.result;
    ASSERT_TRUE(rig.mediator->Init());
    rig.Tick(3);
    EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kFatalError);
    EXPECT_EQ(rig.exceptions(), kOneFatal) << c.error << " " << c.result;
  }
}

TEST(NatRelayMediatorTest, InitFailures) {
  MediatorRig no_cluster;
  no_cluster.components->script.create_cluster = false;
  EXPECT_FALSE(no_cluster.mediator->Init());
  EXPECT_TRUE(no_cluster.exceptions().empty());

  // A request that cannot start has gone through the fatal path already.
  MediatorRig no_server_ip;
  no_server_ip.components->script.cluster_start_result =
      kClusterErrorNoServerIp;
  EXPECT_FALSE(no_server_ip.mediator->Init());
  EXPECT_EQ(no_server_ip.mediator->state(), NatRelayMediator::kFatalError);
  EXPECT_EQ(no_server_ip.exceptions(), kOneFatal);
  no_server_ip.Tick(2);  // not initialised: the tick does nothing
  EXPECT_EQ(no_server_ip.Logged("create ping"), 0u);
}

TEST(NatRelayMediatorTest, ComponentsThatCannotBeMadeOrStarted) {
  MediatorRig no_ping;
  no_ping.components->script.create_ping = false;
  ASSERT_TRUE(no_ping.mediator->Init());
  no_ping.Tick(3);
  EXPECT_EQ(no_ping.mediator->state(), NatRelayMediator::kGetClusterInfo);
  EXPECT_TRUE(no_ping.exceptions().empty());

  // An empty server list: the measurement does not start, nothing moves.
  MediatorRig no_nodes;
  no_nodes.components->script.first_answer = ClusterAnswer(4, {});
  ASSERT_TRUE(no_nodes.mediator->Init());
  no_nodes.Tick(4);
  EXPECT_EQ(no_nodes.mediator->state(), NatRelayMediator::kDetermineIsp);
  EXPECT_TRUE(no_nodes.exceptions().empty());

  struct Case {
    const char* name;
    bool create_measure;
    Outcome measure;
    bool create_server;
    bool server_start;
  } kCases[] = {
      {"no measurement", false, Outcome::kSucceed, true, true},
      {"measurement failed", true, Outcome::kFail, true, true},
      {"no connection", true, Outcome::kSucceed, false, true},
      {"connection not started", true, Outcome::kSucceed, true, false},
  };
  for (const Case& c : kCases) {
    MediatorRig rig;
    rig.components->script.create_measure = c.create_measure;
    rig.components->script.measure = c.measure;
    rig.components->script.create_server = c.create_server;
    rig.components->script.server_start = c.server_start;
    ASSERT_TRUE(rig.mediator->Init());
    rig.Tick(4);
    EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kFatalError) << c.name;
    EXPECT_EQ(rig.exceptions(), kOneFatal) << c.name;
  }
  MediatorRig failed;
  failed.components->script.measure = Outcome::kFail;
  ASSERT_TRUE(failed.mediator->Init());
  failed.Tick(3);
  // A failed login: kind 2, the measurement's reason, first login, last try.
  const std::vector<QosItem> logins = failed.qos_items.Of(kQosRelaySvrLoginId);
  ASSERT_EQ(logins.size(), 1u);
  const std::vector<int32_t>& v = logins[0].int_values;
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(std::vector<int32_t>({v[0], v[1], v[6], v[7]}),
            std::vector<int32_t>({2, 3, 0, 1}));
}

TEST(NatRelayMediatorTest, APinnedTestServerIsLoggedInToDirectly) {
  struct Case {
    const char* name;
    const char* section;
    uint16_t port_low;
    uint16_t port_high;
  } kCases[] = {
      {"one port", "ip=127.0.0.1\nport_min=7000\n", 7000, 7000},
      {"range", "ip=127.0.0.1\nport_min=7000\nport_max=7010\n", 7000, 7010},
      {"range upside down", "ip=127.0.0.1\nport_min=7000\nport_max=10\n", 7000,
       7000},
  };
  for (const Case& c : kCases) {
    velk::testing::ScopedTempDir dir;
    MediatorRig rig;
    rig.debug_folder = dir.path() + "/";
    velk::testing::WriteFile(rig.debug_folder + "velk.cfg",
                             std::string("[relay_server]\n") + c.section);
    ASSERT_TRUE(rig.mediator->Init());
    rig.Tick();
    EXPECT_EQ(rig.mediator->state(),
              NatRelayMediator::kRelayServerCommunicating)
        << c.name;
    EXPECT_EQ(rig.Logged("server start 9999"), 1u) << c.name;
    EXPECT_EQ(rig.Logged("create ping"), 0u) << c.name;
    EXPECT_EQ(rig.Logged("create measure"), 0u) << c.name;
    ASSERT_EQ(rig.mediator->relay_servers().size(), 1u) << c.name;
    const RelayNodeInfo& node = rig.mediator->relay_servers()[0];
    EXPECT_EQ(node.ip, 0x7F000001u) << c.name;
    EXPECT_GE(node.port, c.port_low) << c.name;
    EXPECT_LE(node.port, c.port_high) << c.name;
  }
  // No address or no port: not pinned.
  velk::testing::ScopedTempDir dir;
  MediatorRig rig;
  rig.debug_folder = dir.path() + "/";
  velk::testing::WriteFile(rig.debug_folder + "velk.cfg",
                           "[relay_server]\nip=127.0.0.1\n");
  ASSERT_TRUE(rig.mediator->Init());
  rig.Tick();
  EXPECT_EQ(rig.mediator->state(), NatRelayMediator::kDetermineIsp);
}

}  // namespace
}  // namespace velk::service
