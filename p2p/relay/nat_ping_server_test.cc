// The ping-server client against ping servers on 127.0.0.2 that the test
// answers by hand; the relay clock is the test's.
#include "p2p/relay/nat_ping_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "p2p/relay/relay_mgr.h"
#include "ping_svr_message.pb.h"
#include "platform/socket_io.h"
#include "sandbox/relay/ping_standin.h"

namespace velk::service {
namespace {

// On a little-endian host the bytes lie in memory as 7F 00 00 02. The server lists carry the
// swapped value 0x7F000002, because Start takes host order.
constexpr uint32_t kServerIp = 0x0200007F;  // 127.0.0.2, network order

// Keeps each completion in a list, so comparing it with a one-element vector also proves that the
// callback came exactly once.
struct Recorder : PingSvrOperationEvent {
  void PingSvrOpFailed() override { ++failed; }
  void PingSvrOpComplete(uint32_t isp) override { completed.push_back(isp); }
  int failed = 0;
  std::vector<uint32_t> completed;
};

// The client address is unknown until Received has read a request from it, so a test calls
// Received before it answers.
struct Server {
  platform::SocketHandle socket = platform::kInvalidSocket;
  uint16_t port = 0;  // network order
  uint32_t client_ip = 0;
  uint16_t client_port = 0;
};

// Wires a client to a clock that moves only when a test changes `now`, with five pings per server
// and a time-out of 3000. The environment's lambdas capture `this`, so a Rig must stay where it
// was built.
struct Rig {
  explicit Rig(int servers, uint32_t quota = 3) {
    RelayMgr::Options options;
    options.factory = UnavailableRelayComponents();
    // Serves as the worker the client registers its socket with; the tests call OnTimer and
    // OnReadable themselves.
    relay = RelayMgr::Create(options);
    PingClientEnv env;
    env.now_ms = [this] { return now; };
    env.ping_max_count = [] { return 5u; };
    env.quota = [quota] { return quota; };
    env.timeout_ms = [] { return 3000u; };
    env.user_id = [] { return uint64_t{77}; };
    env.game_id = [] { return uint64_t{4200}; };
    env.report = [this](uint32_t isp, uint32_t count) {
      reports.emplace_back(isp, count);
    };
    client = std::make_unique<NatPingServer>(relay.get(), env);
    client->SetNotifier(&notifier);
    for (int i = 0; i < servers; ++i) {
      Server s;
      // Port 0 lets the system choose a free port, so the tests do not depend on a fixed one.
      s.socket = platform::BindUdp(kServerIp, 0, &s.port, nullptr);
      // Received reads each socket until nothing is left, which on a blocking socket would hang.
      platform::SetSocketNonBlocking(s.socket, true, nullptr);
      this->servers.push_back(s);
      PingServerInfo info;
      // Node ids start at 1, so server `index` is node index + 1, as Answer assumes.
      info.node_id = static_cast<uint32_t>(i + 1);
      info.ip = __builtin_bswap32(kServerIp);
      info.port = static_cast<uint16_t>((s.port >> 8) | (s.port << 8));
      list.push_back(info);
    }
  }
  ~Rig() {
    // The client's destructor does not close its socket, so it is closed here while the worker
    // still exists.
    client->CloseSocket();
    for (Server& s : servers) platform::CloseSocket(s.socket);
  }

  // The requests each server got since the last call, as node ids.
  std::vector<uint32_t> Received() {
    std::vector<uint32_t> nodes;
    // Waits on the first server only, so this needs a Rig with at least one server. The result is
    // in server order, not in the order of sending.
    platform::WaitSocket(servers[0].socket, platform::SocketWaitFor::kRead, 20);
    for (Server& s : servers) {
      uint8_t buffer[2048];
      int error = 0;
      long got;
      // Also records the client's address and port, which SendRaw uses as its destination.
      while ((got = platform::ReceiveFromIpv4(s.socket, buffer, sizeof buffer,
                                              &s.client_ip, &s.client_port,
                                              &error)) > 0) {
        RelayPkgHead head;
        PingPkg ping;
        // The head is 20 bytes long, so the body is parsed from offset 20.
        EXPECT_EQ(head.Unpack(buffer, static_cast<uint32_t>(got)), 20);
        EXPECT_EQ(head.cmd, RELAY_CMD_PING_REQ);
        EXPECT_TRUE(ping.ParseFromArray(buffer + 20, head.body_len));
        // The value of the flag that SendPingPkgs sets to ask for the client's details.
        EXPECT_EQ(ping.bit_flag(), 2u);
        EXPECT_EQ(ping.user_id(), 77u);
        nodes.push_back(ping.node_id());
      }
    }
    return nodes;
  }

  // Server `index` sends `bytes` to the client, then the client reads.
  void SendRaw(size_t index, const std::string& bytes,
               platform::SocketHandle from = platform::kInvalidSocket) {
    const Server& s = servers[index];
    int error = 0;
    // `from` changes only the sending socket. The datagram still goes to the client but arrives
    // from a port that was not asked.
    platform::SendToIpv4(from == platform::kInvalidSocket ? s.socket : from,
                         bytes.data(), bytes.size(), s.client_ip, s.client_port,
                         &error);
    // The client's read does not block, so without this wait it could run before the datagram
    // arrives and find nothing.
    platform::WaitSocket(client->socket(), platform::SocketWaitFor::kRead, 500);
    client->OnReadable(client->socket());
  }
  void Answer(size_t index, uint32_t isp, uint16_t cmd = RELAY_CMD_PING_RSP,
              platform::SocketHandle from = platform::kInvalidSocket) {
    PingPkg answer;
    answer.set_seq(0);
    answer.set_bit_flag(1);
    answer.set_time_ms(0);
    answer.set_node_id(static_cast<uint32_t>(index + 1));
    answer.set_client_isp(isp);
    answer.set_client_ip(0x0100007F);
    answer.set_client_province(9);
    uint8_t buffer[256];
    // Takes the command at run time, so a test can send a well-formed packet with the wrong one.
    const int length = DoPackPkgCmd(cmd, answer, buffer, sizeof buffer);
    SendRaw(index, std::string(reinterpret_cast<char*>(buffer), length), from);
  }

  std::shared_ptr<RelayMgr> relay;
  uint64_t now = 1000;
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  Recorder notifier;
  // Declared after the worker, clock, reports and notifier it uses, so it is destroyed before
  // them.
  std::unique_ptr<NatPingServer> client;
  std::vector<Server> servers;
  std::vector<PingServerInfo> list;
};

// The quota of 3 reaches all three servers in the first pass. Two answers leave the step running;
// the third ends it with 1 | 1 | 4 = 5 and a count of 3, without a timer call.
TEST(NatPingServerTest, ThreeAnswersEndWithTheirIspBits) {
  Rig rig(3);
  ASSERT_TRUE(rig.client->Start(rig.list));
  EXPECT_EQ(rig.Received(), (std::vector<uint32_t>{1, 2, 3}));
  rig.Answer(0, 1);
  rig.Answer(1, 1);
  EXPECT_EQ(rig.client->state(), INatPingServer::kStateTesting);
  rig.Answer(2, 4);
  EXPECT_EQ(rig.client->state(), INatPingServer::kStateCompleted);
  EXPECT_EQ(rig.notifier.completed, (std::vector<uint32_t>{5}));
  EXPECT_EQ(rig.reports, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 3}}));
  EXPECT_EQ(rig.client->socket(), platform::kInvalidSocket);
}

TEST(NatPingServerTest, PassesTakeTheQuotaInTurn) {
  Rig rig(5);
  ASSERT_TRUE(rig.client->Start(rig.list));
  EXPECT_EQ(rig.Received(), (std::vector<uint32_t>{1, 2, 3}));
  // The clock has not moved, so this call can only send. The first pass left off after node 3, so
  // this one starts at node 4 and wraps.
  rig.client->OnTimer(20);
  // The servers are read in list order; the pass sent 4, 5 and then 1.
  EXPECT_EQ(rig.Received(), (std::vector<uint32_t>{1, 4, 5}));
}

// Fifteen pings (three servers, five each) go in the start and four updates;
// the fifth update has nothing to send and ends, long before the time-out.
TEST(NatPingServerTest, SilentServersEndWhenThePingsAreUsedUp) {
  Rig rig(3);
  ASSERT_TRUE(rig.client->Start(rig.list));
  for (int update = 1; update <= 4; ++update) {
    rig.now += 20;
    rig.client->OnTimer(20);
    EXPECT_EQ(rig.client->state(), INatPingServer::kStateTesting) << update;
  }
  EXPECT_EQ(rig.Received().size(), 15u);
  rig.now += 20;
  rig.client->OnTimer(20);
  // Completed, not failed: only 100 of the 3000 have passed, and running out of pings counts as
  // completion even without answers.
  EXPECT_EQ(rig.client->state(), INatPingServer::kStateCompleted);
  EXPECT_EQ(rig.notifier.completed, (std::vector<uint32_t>{0}));
  EXPECT_EQ(rig.reports, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
}

// The limit is inclusive: 4000 - 1000 = 3000 already ends the step. The time-out is checked before
// sending, so it fails although four pings are left.
TEST(NatPingServerTest, TheTimeOutWithoutAnswersFails) {
  Rig rig(1, 1);
  ASSERT_TRUE(rig.client->Start(rig.list));
  rig.now += 3000;
  rig.client->OnTimer(3000);
  EXPECT_EQ(rig.client->state(), INatPingServer::kStateFailed);
  EXPECT_EQ(rig.notifier.failed, 1);
  EXPECT_EQ(rig.reports, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
}

// A double answer counts once; a datagram from a port that was not asked,
// even an empty one, is ignored unread (not counted, its ISP not taken); a
// malformed answer or a request's command is dropped and the step goes on.
TEST(NatPingServerTest, OnlyOneWellFormedAnswerPerAskedServerCounts) {
  Rig rig(2);
  ASSERT_TRUE(rig.client->Start(rig.list));
  // Called for its side effect: it stores the client's address for the answers below.
  rig.Received();
  uint16_t other_port = 0;
  const platform::SocketHandle other =
      platform::BindUdp(kServerIp, 0, &other_port, nullptr);
  rig.Answer(0, 16, RELAY_CMD_PING_RSP, other);
  rig.SendRaw(0, "", other);  // not the end of the step either
  // From a server that was asked and longer than a head, so it passes the sender check and is
  // dropped while the head is examined.
  rig.SendRaw(0, "garbage that is no head at all");
  rig.Answer(0, 32, RELAY_CMD_PING_REQ);
  EXPECT_EQ(rig.client->state(), INatPingServer::kStateTesting);
  EXPECT_EQ(rig.client->response_count(), 0u);
  rig.Answer(0, 1);
  // Taking the second answer would make the bits 1 | 2 = 3; they stay 1, and the other server's 4
  // then gives 5.
  rig.Answer(0, 2);
  EXPECT_EQ(rig.client->response_count(), 1u);
  EXPECT_EQ(rig.client->isp_bits(), 1u);
  rig.Answer(1, 4);
  EXPECT_EQ(rig.notifier.completed, (std::vector<uint32_t>{5}));
  platform::CloseSocket(other);
}

// One ping server of the stand-in per switch: only a well-formed answer
// from the server asked counts (once); otherwise the pings are used up and
// the step completes with nothing.
TEST(NatPingServerTest, TheStandInsSwitches) {
  using sandbox::PingAnswer;
  struct Case {
    const char* name;
    PingAnswer answer;
    uint32_t isp_bits;
    size_t count;
  } kCases[] = {
      {"normal", PingAnswer::kNormal, 4, 1},
      {"duplicates", PingAnswer::kDuplicates, 4, 1},
      {"silence", PingAnswer::kSilence, 0, 0},
      {"command 100", PingAnswer::kCommand100, 0, 0},
      {"garbage", PingAnswer::kGarbage, 0, 0},
      {"another port", PingAnswer::kOtherPort, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig(0);
    sandbox::PingStandIn standin;
    sandbox::PingServerScript script;
    script.client_isp = 4;
    script.answer = c.answer;
    PingServerInfo info;
    info.node_id = 1;
    info.ip = __builtin_bswap32(kServerIp);
    info.port = standin.AddPingServer(kServerIp, 0, script);
    ASSERT_NE(info.port, 0u);
    standin.Start();
    ASSERT_TRUE(rig.client->Start({info}));
    // Start sends the first ping and the first four turns the other four. The fifth turn's OnTimer
    // finds none left and completes the step, so a sixth turn merely leaves through the state
    // check.
    for (size_t sent = 1; sent <= 6; ++sent) {
      if (rig.client->state() != INatPingServer::kStateTesting) break;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (standin.requests().size() < std::min<size_t>(sent, 5) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // Gives the answer time to arrive; for a silent server the wait simply runs out.
      platform::WaitSocket(rig.client->socket(), platform::SocketWaitFor::kRead,
                           50);
      rig.client->OnReadable(rig.client->socket());
      if (rig.client->state() != INatPingServer::kStateTesting) break;
      // Advances by 100 at most over the loop, so the time-out of 3000 never decides a case.
      rig.now += 20;
      rig.client->OnTimer(20);
    }
    EXPECT_EQ(rig.client->state(), INatPingServer::kStateCompleted);
    EXPECT_EQ(rig.notifier.completed, (std::vector<uint32_t>{c.isp_bits}));
    EXPECT_EQ(rig.client->response_count(), c.count);
    const std::vector<std::string> requests = standin.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].find(R"("to":"ping_server")"), std::string::npos);
    EXPECT_NE(requests[0].find(R"("user_id":77)"), std::string::npos);
  }
}

// Refused before a socket is opened, so the state is untouched and the caller learns of it from
// the return value alone.
TEST(NatPingServerTest, AnEmptyListDoesNotStart) {
  Rig rig(0);
  EXPECT_FALSE(rig.client->Start({}));
  EXPECT_EQ(rig.client->state(), INatPingServer::kStateUninited);
  EXPECT_EQ(rig.notifier.failed, 0);
}

}  // namespace
}  // namespace velk::service
