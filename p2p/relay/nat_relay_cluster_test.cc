// The relay cluster client against the cluster stand-in on 127.0.0.2 and
// against addresses where nothing listens; the test drives the sockets as
// the worker's loop does and gives the elapsed milliseconds itself.
#include "p2p/relay/nat_relay_cluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/relay/relay_mgr.h"
#include "platform/socket_io.h"
#include "relay_cluster_message.pb.h"
#include "sandbox/relay/cluster_standin.h"

namespace velk::service {
namespace {

// The result is in network order, as the `resolve` hook must hand it out. The parse result is not
// looked at, so the tests pass well-formed literals.
uint32_t Ip(const char* text) {
  uint32_t ip = 0;
  platform::ParseDottedIpv4(text, &ip);
  return ip;
}

// A port on 127.0.0.x where nothing listens.
uint16_t ClosedPort() {
  // Port 0 lets the system pick a free port, and closing the listener at once leaves a number that
  // refuses a connect.
  int error = 0;
  uint16_t bound = 0;
  const platform::SocketHandle s =
      platform::ListenTcp(Ip("127.0.0.2"), 0, &bound, &error);
  platform::CloseSocket(s);
  // The bound port is turned into the plain number that the `port` hook returns. For port 14001
  // (0x36B1), `bound` holds 0xB136; the shifts give 0xB1 and 0xB13600, and the cast keeps 0x36B1.
  return static_cast<uint16_t>((bound >> 8) | (bound << 8));
}

// Keeps the events in the order they arrive, so a test that compares the whole list also catches a
// second notification or a missing one.
struct Recorder : ClusterOperationEvent {
  void ClusterOpFailed(int32_t error, int32_t cluster_error) override {
    failures.emplace_back(error, cluster_error);
  }
  void ClusterOpComplete(const RelayClusterResponse& answer) override {
    completed.push_back(answer);
  }
  std::vector<std::pair<int32_t, int32_t>> failures;
  std::vector<RelayClusterResponse> completed;
};

// The hooks capture `this`, so a Rig must stay where it was built. `client` is declared last and
// so destroyed first, while the relay, the notifier and the record vectors it points to still
// exist.
struct Rig {
  explicit Rig(std::vector<uint32_t> resolved,
               std::vector<std::string> fixed = {}, uint16_t port = 0) {
    RelayMgr::Options options;
    options.factory = UnavailableRelayComponents();
    relay = RelayMgr::Create(options);
    RelayClusterEnv env;
    env.host = [] { return std::string("127.0.0.2"); };
    env.port = [this] { return cluster_port; };
    // The tests count their OnTimer steps against this value: 4999 is still inside the time-out,
    // 5000 ends it.
    env.connect_timeout_ms = [] { return 5000u; };
    // The look-up always succeeds here, so an empty list stands for a host without addresses, not
    // for a failed resolver.
    env.resolve = [resolved](const std::string&, std::vector<uint32_t>* out) {
      *out = resolved;
      return true;
    };
    env.fixed_ips = [this, fixed](const std::string&,
                                  std::vector<std::string>* out) {
      ++fixed_fetches;
      *out = fixed;
      return true;
    };
    // A constant draw makes the shuffle repeatable, which lets a test compare the order of the
    // attempts exactly.
    env.draw = [](uint32_t) { return 0u; };
    // These identity values appear word for word in the request texts the tests expect, so a
    // change here must be made there too.
    env.user_id = [] { return uint64_t{77}; };
    env.game_id = [] { return uint64_t{4200}; };
    env.game_version = [] { return std::string("1.2.3"); };
    env.client_version = [] { return std::string("9.9"); };
    env.report_failure = [this](const ClusterFailure& f) {
      records.push_back(f);
    };
    env.report_client_addr = [this](const RelayClientAddr& a) {
      client_ips.push_back(a.client_ip());
    };
    // The `port` hook reads this member when it is called, so it has to be set before the first
    // Start, not before the hook is built.
    cluster_port = port;
    client = std::make_unique<NatRelayCluster>(relay.get(), env);
    client->SetNotifier(&notifier);
  }

  // The worker's dispatch for the client's one socket: a failed socket is an
  // exception unless `error_as_ready` shows it as Linux's poll may (readable
  // and writable with the error pending).
  void Drive(bool error_as_ready = false, int passes = 200) {
    // A pass waits at most 20 ms, so 200 passes give up after about 4 seconds instead of hanging
    // the test. OnTimer is never called here: time-outs come from the test alone.
    for (int i = 0; i < passes; ++i) {
      const int s = client->state();
      if (s == INatRelayCluster::kStateCompleted ||
          s == INatRelayCluster::kStateFailed) {
        return;
      }
      platform::PollEntry entry;
      entry.socket = client->socket();
      if (entry.socket == platform::kInvalidSocket) return;
      entry.want_read = true;
      // The relay's write set stands for this socket's own write interest, which holds because the
      // client's socket is the one registered there.
      entry.want_write = relay->write_set_size() > 0;
      int error = 0;
      // A quiet wait and a poll error both just use up a pass.
      if (platform::PollSockets(&entry, 1, 20, &error) <= 0) continue;
      if (entry.failed && !error_as_ready) {
        client->OnExcpetion(entry.socket);
        continue;
      }
      if (entry.readable || entry.failed) client->OnReadable(entry.socket);
      // OnReadable may have ended the attempt and moved on to another address. The write event
      // then belongs to the old socket and must not reach the new one.
      if (entry.socket != client->socket()) continue;
      if (entry.writable || (entry.failed && entry.want_write)) {
        // The interest is cleared before the call, so that interest the client sets again inside
        // OnWritable stays.
        relay->SetWriteInterest(entry.socket, false);
        client->OnWritable(entry.socket);
      }
    }
  }

  std::shared_ptr<RelayMgr> relay;
  uint16_t cluster_port = 0;
  int fixed_fetches = 0;
  std::vector<ClusterFailure> records;
  std::vector<uint32_t> client_ips;
  Recorder notifier;
  std::unique_ptr<NatRelayCluster> client;
};

// The records hold host order, unlike the addresses given to the Rig, so they are compared as
// text.
std::vector<std::string> RecordIps(const std::vector<ClusterFailure>& r) {
  std::vector<std::string> ips;
  for (const ClusterFailure& f : r) ips.push_back(HostIpToText(f.ip));
  return ips;
}

// Resolved addresses first (shuffled), then the fixed ones (shuffled), each
// once; the fixed list is fetched once; the sixth start finds nothing.
TEST(NatRelayClusterTest, EveryAddressRefusingEndsWithNoAddressLeft) {
  Rig rig({Ip("127.0.0.3"), Ip("127.0.0.4"), Ip("127.0.0.5")},
          {"127.0.0.6", "127.0.0.7"}, ClosedPort());
  // 0 means that the connect is under way. The refusals come later through the poll, and as
  // failures are retried, one Drive walks through all five addresses.
  ASSERT_EQ(rig.client->Start(0, true), 0);
  rig.Drive();
  EXPECT_EQ(rig.client->state(), INatRelayCluster::kStateFailed);
  // A draw of 0 each time: [3,4,5] -> [4,5,3]; [6,7] -> [7,6].
  EXPECT_EQ(RecordIps(rig.records),
            (std::vector<std::string>{"127.0.0.4", "127.0.0.5", "127.0.0.3",
                                      "127.0.0.7", "127.0.0.6"}));
  for (const ClusterFailure& f : rig.records) {
    EXPECT_EQ(f.error, 3);
    EXPECT_EQ(f.cluster_error, 0);
  }
  EXPECT_EQ(rig.client->try_count(), 6);
  EXPECT_EQ(rig.fixed_fetches, 1);
  // The five refusals go to the records; the notifier hears one event, the end of the list.
  EXPECT_EQ(rig.notifier.failures,
            (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
  EXPECT_EQ(rig.client->socket(), platform::kInvalidSocket);
  // A dropped socket must also leave the worker's read set, or the worker would go on watching a
  // closed handle.
  EXPECT_EQ(rig.relay->read_set_size(), 0u);
}

// Linux may show the refused connect as readable and writable with the
// error pending, not as an error event: still the failed connect (3).
TEST(NatRelayClusterTest, AFailedConnectSeenAsReadyIsTheConnectFailure) {
  Rig rig({Ip("127.0.0.3")}, {}, ClosedPort());
  ASSERT_EQ(rig.client->Start(0, true), 0);
  rig.Drive(/*error_as_ready=*/true);
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(rig.records[0].error, 3);
  EXPECT_EQ(rig.notifier.failures,
            (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
}

TEST(NatRelayClusterTest, NoAddressAtAllAnswersFour) {
  Rig rig({}, {}, 14001);
  // The end comes inside Start itself, so no Drive is needed, and port 14001 is never connected
  // to.
  EXPECT_EQ(rig.client->Start(0, true), 4);
  EXPECT_EQ(rig.client->state(), INatRelayCluster::kStateFailed);
  EXPECT_EQ(rig.notifier.failures,
            (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
  EXPECT_EQ(rig.client->socket(), platform::kInvalidSocket);
}

// A connect still pending at the time-out fails with 9, then the next
// address is tried.
TEST(NatRelayClusterTest, AConnectPastTheTimeOutFailsWithNine) {
  Rig rig({Ip("127.0.0.3")}, {}, ClosedPort());
  ASSERT_EQ(rig.client->Start(0, true), 0);
  // Without a Drive the client never sees the refusal, so for it the connect is still pending.
  // 4999 ms is one short of the limit of 5000, and the next millisecond reaches it.
  rig.client->OnTimer(4999);
  EXPECT_TRUE(rig.records.empty());
  rig.client->OnTimer(1);
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(rig.records[0].error, 9);
  EXPECT_EQ(rig.notifier.failures,
            (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
}

// A listening cluster with a full successful answer. It is built before the Rig, which needs its
// port, and so also outlives it.
struct Standin {
  Standin() {
    EXPECT_TRUE(server.Start(Ip("127.0.0.2"), 0));
    velk::RelayClusterResponse state;
    state.set_result(velk::RELAY_ERR_CS_SUCC);
    // This 0 is not what the client receives: the completion test expects the address of its own
    // end of the connection in this field.
    state.mutable_client_addr()->set_client_ip(0);
    state.mutable_client_addr()->set_client_isp(4);
    auto* node = state.add_relay_node_list();
    node->mutable_node_trait()->set_node_id(11);
    node->mutable_node_trait()->set_node_flag(0);
    state.add_client_configs("ping_max_count=7");
    state.add_p2p_rules("rule");
    auto* ping = state.add_pingsvr_list();
    ping->set_node_id(1);
    ping->set_isp(4);
    ping->set_ip(0x7F000002);
    ping->set_port(9000);
    state.set_client_flag(3);
    state.set_area_type(velk::RelayClusterClientAreaType(1));
    server.SetState(state);
  }
  sandbox::ClusterStandIn server;
};

TEST(NatRelayClusterTest, AnAnswerWithResultZeroCompletes) {
  Standin standin;
  Rig rig({Ip("127.0.0.2")}, {}, standin.server.port());
  ASSERT_EQ(rig.client->Start(0, true), 0);
  rig.Drive();
  ASSERT_EQ(rig.client->state(), INatRelayCluster::kStateCompleted);
  ASSERT_EQ(rig.notifier.completed.size(), 1u);
  const RelayClusterResponse& answer = rig.notifier.completed[0];
  EXPECT_EQ(answer.relay_node_list_size(), 1);
  EXPECT_EQ(answer.client_flag(), 3u);
  // client_addr is the caller's source (host order): the client's own
  // local address of the connection.
  ASSERT_EQ(rig.client_ips.size(), 1u);
  // Checked before the comparison below, which two zeros would also pass.
  EXPECT_NE(rig.client->inner_ip(), 0u);
  EXPECT_EQ(rig.client_ips[0], __builtin_bswap32(rig.client->inner_ip()));
  EXPECT_TRUE(rig.records.empty());
  // The client gives up its socket on completion by itself; the test never calls CloseSocket.
  EXPECT_EQ(rig.client->socket(), platform::kInvalidSocket);
  // The first request asks for the configuration and names no ISP.
  EXPECT_EQ(standin.server.requests(),
            (std::vector<std::string>{
                R"({"client_version":"9.9","cmd":10101,"game_id":4200,)"
                R"("game_version":"1.2.3","request_config":true,)"
                R"("request_relay_nodes":true,"user_id":77})"}));
}

TEST(NatRelayClusterTest, TheIspRequestNamesTheIspWithoutConfiguration) {
  Standin standin;
  Rig rig({Ip("127.0.0.2")}, {}, standin.server.port());
  ASSERT_EQ(rig.client->Start(5, true), 0);
  rig.Drive();
  ASSERT_EQ(rig.client->state(), INatRelayCluster::kStateCompleted);
  EXPECT_EQ(rig.client->isp(), 5u);
  // Compared with the request of ISP 0, this one adds `client_isp` and `flag` and turns
  // `request_config` off, while the relay nodes are still asked for.
  EXPECT_EQ(standin.server.requests(),
            (std::vector<std::string>{
                R"({"client_isp":5,"client_version":"9.9","cmd":10101,)"
                R"("flag":1,"game_id":4200,"game_version":"1.2.3",)"
                R"("request_config":false,"request_relay_nodes":true,)"
                R"("user_id":77})"}));
}

// Each wrong answer from the one address: its record's code, then the retry
// finds no address left (4, 0).
TEST(NatRelayClusterTest, WrongAnswersFailWithTheirCodes) {
  // `code` is the record's `error`. Its `cluster_error` stays 0 in these cases, as no answer gets
  // far enough for its result to count.
  struct Case {
    const char* name;
    sandbox::ClusterAnswer answer;
    int32_t code;
  };
  const Case kCases[] = {
      {"command 10101", sandbox::ClusterAnswer::kCommand10101, 6},
      {"body of 10240 bytes or more", sandbox::ClusterAnswer::kOversized, 1},
      {"body_len 0", sandbox::ClusterAnswer::kBodyLenZero, 7},
      {"pkg_len 20 is no close", sandbox::ClusterAnswer::kPkgLen20, 7},
      {"close after the head", sandbox::ClusterAnswer::kCloseAfterHead, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Standin standin;
    standin.server.SetAnswer(c.answer);
    Rig rig({Ip("127.0.0.2")}, {}, standin.server.port());
    ASSERT_EQ(rig.client->Start(0, true), 0);
    rig.Drive();
    // One record although Start ran twice: the second start, which finds no address, goes to the
    // notifier and not to the records.
    ASSERT_EQ(rig.records.size(), 1u);
    EXPECT_EQ(rig.records[0].error, c.code);
    EXPECT_EQ(rig.records[0].cluster_error, 0);
    EXPECT_EQ(rig.records[0].try_count, 1);
    EXPECT_EQ(rig.notifier.failures,
              (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
  }
}

// A cluster that accepts and never answers: the exchange times out (9).
TEST(NatRelayClusterTest, ASilentClusterTimesOutAfterTheConnect) {
  Standin standin;
  standin.server.SetAnswer(sandbox::ClusterAnswer::kSilence);
  Rig rig({Ip("127.0.0.2")}, {}, standin.server.port());
  ASSERT_EQ(rig.client->Start(0, true), 0);
  // With nothing to read, the 20 passes take about 0.4 seconds, enough to connect and send the
  // request.
  rig.Drive(false, 20);
  // Proves that the connect is over, so the time-out that follows is the exchange's and not the
  // connect's.
  EXPECT_EQ(rig.client->state(), INatRelayCluster::kStateHeadReceiving);
  rig.client->OnTimer(5000);
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(rig.records[0].error, 9);
  EXPECT_EQ(rig.client->state(), INatRelayCluster::kStateFailed);
}

// A cluster whose backlog is full leaves the connect pending until the
// time-out (9); one whose port is closed refuses it (3).
TEST(NatRelayClusterTest, AFullBacklogTimesOutAndAClosedPortRefuses) {
  struct Case {
    const char* name;
    sandbox::ClusterAnswer answer;
    int32_t code;
  } kCases[] = {
      {"full backlog", sandbox::ClusterAnswer::kFullBacklog, 9},
      {"port closed", sandbox::ClusterAnswer::kPortClosed, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Standin standin;
    standin.server.SetAnswer(c.answer);
    Rig rig({Ip("127.0.0.2")}, {}, standin.server.port());
    ASSERT_EQ(rig.client->Start(0, true), 0);
    rig.Drive(false, 10);
    // The refused connect has ended inside Drive already; the pending one needs the clock moved by
    // hand.
    if (c.code == 9) {
      EXPECT_EQ(rig.client->state(), INatRelayCluster::kStateConnecting);
      EXPECT_TRUE(rig.records.empty());
      rig.client->OnTimer(5000);
    }
    ASSERT_EQ(rig.records.size(), 1u);
    EXPECT_EQ(rig.records[0].error, c.code);
    EXPECT_EQ(rig.notifier.failures,
              (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
    // Neither case gets as far as sending a request.
    EXPECT_EQ(standin.server.requests().size(), 0u);
  }
}

// Two addresses of one stand-in answering `result`.
void RunAgainstResult(Standin& standin, Rig& rig, int result) {
  velk::RelayClusterResponse state;
  state.set_result(velk::RelaySvcErrCodeCS(result));
  state.mutable_client_addr()->set_client_ip(0);
  state.mutable_client_addr()->set_client_isp(0);
  standin.server.SetState(state);
  // An ASSERT in a helper returns from the helper alone; the caller's own checks still run after
  // it.
  ASSERT_EQ(rig.client->Start(0, true), 0);
  rig.Drive();
}

TEST(NatRelayClusterTest, ResultTwoHundredStopsTheRetries) {
  Standin standin;
  // The second entry gives the client somewhere to go, so a single connection shows that it chose
  // to stop.
  Rig rig({Ip("127.0.0.2"), Ip("127.0.0.2")}, {}, standin.server.port());
  RunAgainstResult(standin, rig, 200);
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(rig.records[0].error, 8);
  EXPECT_EQ(rig.records[0].cluster_error, 200);
  EXPECT_EQ(rig.client->try_count(), 1);
  EXPECT_EQ(standin.server.connections(), 1);
  // The notifier gets the answer's own failure, not the 4 of an exhausted list, because an address
  // was still left.
  EXPECT_EQ(rig.notifier.failures,
            (std::vector<std::pair<int32_t, int32_t>>{{8, 200}}));
}

TEST(NatRelayClusterTest, ResultFourTriesTheNextAddress) {
  Standin standin;
  // The same address twice is not merged: each entry gets its own attempt and its own connection.
  Rig rig({Ip("127.0.0.2"), Ip("127.0.0.2")}, {}, standin.server.port());
  RunAgainstResult(standin, rig, 4);
  ASSERT_EQ(rig.records.size(), 2u);
  for (const ClusterFailure& f : rig.records) {
    EXPECT_EQ(f.error, 8);
    EXPECT_EQ(f.cluster_error, 4);
  }
  EXPECT_EQ(standin.server.connections(), 2);
  // The client address is copied whatever the result.
  EXPECT_EQ(rig.client_ips.size(), 2u);
  // The end names no address left, with the last answer's result.
  EXPECT_EQ(rig.notifier.failures,
            (std::vector<std::pair<int32_t, int32_t>>{{4, 4}}));
}

}  // namespace
}  // namespace velk::service
