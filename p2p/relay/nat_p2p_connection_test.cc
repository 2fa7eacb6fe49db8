// The direct connection against a scripted UDP host: the peer's inner,
// outer and a third address are sockets of the test, which answer INITs
// with ACKs from where the case says, or not at all. The relay clock is the
// ticks the test hands to OnUpdate.
#include "p2p/relay/nat_p2p_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/velk_config.h"
#include "platform/socket_io.h"
#include "relay_client_comm.pb.h"
#include "sdk/common/log_hook.h"

namespace velk::service {
namespace {

namespace pf = velk::platform;

// The session every case punches for: Send puts this token on a package unless told otherwise, and
// Info() hands it to the connection, so a package with another token stands for another session's.
constexpr uint32_t kToken = 0x5151;
constexpr uint64_t kLocalId = 11;
constexpr uint64_t kPeerId = 22;

uint32_t Ip(const char* dotted) {
  uint32_t ip = 0;
  pf::ParseDottedIpv4(dotted, &ip);
  return ip;
}

// One UDP endpoint of the test; addresses in network order.
struct Endpoint {
  // Port 0 lets the system pick a free port, which BindUdp writes back to port. Two endpoints on
  // one address therefore differ by port, which is what separates outer_ from remapped_.
  explicit Endpoint(const char* dotted) : ip(Ip(dotted)) {
    int error = 0;
    socket = pf::BindUdp(ip, 0, &port, &error);
    // Drain reads until a receive fails, so on a blocking socket it would hang once the queue is
    // empty.
    pf::SetSocketNonBlocking(socket, true, &error);
  }
  // The endpoint owns its socket. Cases pass endpoints by reference or pointer, because a copy
  // would close the same handle twice.
  ~Endpoint() { pf::CloseSocket(socket); }

  struct Received {
    RelayClientP2P message;
    std::string payload;
    uint32_t from_ip;
    uint16_t from_port;
  };

  // Every datagram waiting, parsed.
  std::vector<Received> Drain() {
    std::vector<Received> out;
    // Larger than the connection's 10240-byte send buffer, so no package it can pack is cut here.
    uint8_t buffer[12000];
    uint32_t from_ip = 0;
    uint16_t from_port = 0;
    int error = 0;
    long got;
    while ((got = pf::ReceiveFromIpv4(socket, buffer, sizeof buffer, &from_ip,
                                      &from_port, &error)) >= 0) {
      Received r;
      const uint8_t* payload = nullptr;
      uint32_t payload_length = 0;
      // Everything the connection sends must parse as a host-to-host package. A failure is
      // recorded without ending the loop, so the rest of the queue is still emptied.
      EXPECT_TRUE(ParseP2PPackage(buffer, uint32_t(got), &r.message, &payload,
                                  &payload_length));
      // The payload points into buffer, which the next receive overwrites, so it is copied out
      // here.
      r.payload.assign(reinterpret_cast<const char*>(payload), payload_length);
      r.from_ip = from_ip;
      r.from_port = from_port;
      out.push_back(std::move(r));
    }
    return out;
  }

  pf::SocketHandle socket = pf::kInvalidSocket;
  uint32_t ip;
  uint16_t port = 0;
};

// Stands in for the owning relay session and keeps what the connection reports to it, so that a
// case can also check that a dropped package reported nothing.
class RecordingSession : public P2PConnectionSession {
 public:
  void OnP2pQosData(uint32_t seq, uint8_t lost, uint16_t) override {
    qos.emplace_back(seq, lost);
  }
  // Counts only switches to on; one punch is expected to add exactly one.
  void SetHighFreqTest(bool on) override { high_freq_tests += on ? 1 : 0; }
  // Numbers start at 1 and the loss value is fixed at 3, so the first data package must carry 1
  // and 3. A refused send that still took a number would show up as a gap.
  void NextSendSeqAndLost(uint32_t* seq, uint32_t* lost) override {
    *seq = ++next_seq;
    *lost = 3;
  }
  void OnReceive(uint32_t length, bool via_p2s) override {
    received.emplace_back(length, via_p2s);
  }

  std::vector<std::pair<uint32_t, uint32_t>> qos;
  int high_freq_tests = 0;
  uint32_t next_seq = 0;
  std::vector<std::pair<uint32_t, bool>> received;
};

class NatP2PConnectionTest : public ::testing::Test {
 protected:
  using Result = std::tuple<uint64_t, uint64_t, uint32_t, uint32_t>;

  // The connection sends on own_'s socket, as it would on a relay link's, and whatever the peers
  // send to own_ waits there until Deliver hands it over. remapped_ has outer_'s address but its
  // own port.
  NatP2PConnectionTest()
      : config_(""),
        own_("127.0.0.1"),
        inner_("127.0.0.6"),
        outer_("127.0.0.7"),
        third_("127.0.0.5"),
        remapped_("127.0.0.7"),
        connection_(own_.socket, &server_, &session_, Env()) {}

  // The record's clock reads now_ms_, so for the fixture's connection time moves only when Tick is
  // called. The callbacks capture the fixture, which must outlive each connection built with this
  // environment.
  NatP2PConnectionEnv Env() {
    NatP2PConnectionEnv env;
    env.config = &config_;
    env.report_result = [this](uint64_t local, uint64_t peer, uint32_t result,
                               uint32_t which) {
      results_.emplace_back(local, peer, result, which);
    };
    env.record.now_ms = [this] { return now_ms_; };
    return env;
  }

  // Only outer_ and inner_ are named to the connection. third_ is an address it was never told of,
  // and remapped_ matches the outer one in address but not in port.
  P2PStartRecord Info() const {
    P2PStartRecord info;
    info.local_id = kLocalId;
    info.peer_id = kPeerId;
    info.token = kToken;
    info.role = 1;
    info.peer_outer_ip = outer_.ip;
    info.peer_outer_port = outer_.port;
    info.peer_inner_ip = inner_.ip;
    info.peer_inner_port = inner_.port;
    return info;
  }

  bool Start() { return connection_.Start(Info()); }

  // The peer sends one package from `from` to the connection's socket.
  void Send(Endpoint& from, uint32_t cmd, uint32_t token = kToken,
            const std::string& payload = "", bool qos = false) {
    RelayClientP2P message;
    message.set_cmd(cmd);
    message.set_token(token);
    if (qos) {
      // The session numbers 40 and 2 are what RecordingSession must see as {40, 2} when the
      // connection accepts the item.
      message.mutable_qos_item()->set_seq(5);
      message.set_sess_seq(40);
      message.set_sess_lost(2);
    }
    uint8_t buffer[2048];
    const int size =
        DoPackPkgEx(RELAY_CMD_P2P, message, nullptr, 0, payload.data(),
                    uint32_t(payload.size()), buffer, sizeof buffer);
    ASSERT_GT(size, 0);
    int error = 0;
    pf::SendToIpv4(from.socket, buffer, size_t(size), own_.ip, own_.port,
                   &error);
  }

  // Hands what reached the connection's socket to it, as the session
  // manager does; the answers of HandlePackageRecveied.
  std::vector<bool> Deliver() {
    // Holds one answer per package, in the order read. True only says that the token matched, not
    // that the package was acted on, so cases check the effects separately. Replies leave through
    // own_ and wait in the peers' sockets.
    std::vector<bool> taken;
    for (Endpoint::Received& r : own_.Drain()) {
      taken.push_back(connection_.HandlePackageRecveied(
          r.from_ip, r.from_port, r.message,
          reinterpret_cast<const uint8_t*>(r.payload.data()),
          uint32_t(r.payload.size())));
    }
    return taken;
  }

  void Tick(uint64_t ms) {
    // The clock moves before the tick, so the record sees the new time while OnUpdate runs.
    now_ms_ += ms;
    connection_.OnUpdate(ms);
  }

  // Punching, then an ACK from `from`.
  void PunchThrough(Endpoint& from) {
    // The first INIT burst is thrown away, so later drains hold only what the case itself causes.
    // A failed ASSERT leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(Start());
    inner_.Drain();
    outer_.Drain();
    Send(from, VELK_P2P_MSG_ACK);
    ASSERT_EQ(Deliver(), std::vector<bool>{true});
  }

  VelkConfig config_;
  // The peer's outer address with another port, as a NAT that remaps ports
  // answers from.
  Endpoint own_, inner_, outer_, third_, remapped_;
  RecordingRelayServerMgr server_;
  RecordingSession session_;
  std::vector<Result> results_;
  uint64_t now_ms_ = 1000;
  // Declared last so that the socket, configuration, clock and result list it uses exist before it
  // is built and are destroyed after it.
  NatP2PConnection connection_;
};

// Start sends the burst at 0 and every tenth 500 ms tick sends another, so the tenth leaves at
// 45000. The connection waits one more interval for an ACK and fails at 50000.
TEST_F(NatP2PConnectionTest, BurstsEveryFiveSecondsThenFailsAtFifty) {
  ASSERT_TRUE(Start());
  std::vector<uint64_t> bursts;
  uint64_t elapsed = 0;
  uint64_t failed_at = 0;
  for (;;) {
    const auto in = inner_.Drain();
    const auto out = outer_.Drain();
    // Each burst sends one INIT to each address, so the two sockets must always have received the
    // same number.
    ASSERT_EQ(in.size(), out.size()) << elapsed;
    if (!out.empty()) {
      EXPECT_EQ(out[0].message.cmd(), VELK_P2P_MSG_INIT);
      EXPECT_EQ(in[0].message.token(), kToken);
      bursts.push_back(elapsed);
    }
    if (connection_.state() == P2P_STATE_FAILED) {
      failed_at = elapsed;
      break;
    }
    ASSERT_EQ(connection_.state(), P2P_STATE_PUNCHING);
    // Ends the loop if the connection never fails; twice the expected 50000 ms leaves ample room.
    ASSERT_LT(elapsed, 100000u);
    Tick(500);
    elapsed += 500;
  }
  EXPECT_EQ(bursts, (std::vector<uint64_t>{0, 5000, 10000, 15000, 20000, 25000,
                                           30000, 35000, 40000, 45000}));
  EXPECT_EQ(failed_at, 50000u);
  // Result 2 is failure, and the address value stays 0 because no ACK ever fixed one.
  EXPECT_EQ(results_, (std::vector<Result>{{kLocalId, kPeerId, 2, 0}}));

  // A new start punches as long again, not a single burst.
  ASSERT_TRUE(Start());
  int again = 0;
  // 200 ticks are 100000 ms, again twice what is needed. The first pass counts the burst that
  // Start sent and the ticks bring the other nine, which makes ten.
  for (int i = 0; i < 200 && connection_.state() == P2P_STATE_PUNCHING; ++i) {
    again += int(outer_.Drain().size());
    Tick(500);
  }
  EXPECT_EQ(again, 10);
  EXPECT_EQ(connection_.state(), P2P_STATE_FAILED);
}

// Ticks come only when MsUntilDue asks for them, yet the bursts must fall at the same times as
// with steady 500 ms ticks. This is what lets a session sleep between ticks without slowing the
// punching.
TEST_F(NatP2PConnectionTest, TickedOnlyWhenDueItBurstsAndFailsOnTime) {
  ASSERT_TRUE(Start());
  // The time not yet ticked counts towards the next burst.
  EXPECT_EQ(connection_.MsUntilDue(4000), 1000u);
  std::vector<uint64_t> bursts;
  uint64_t elapsed = 0;
  for (;;) {
    if (!outer_.Drain().empty()) bursts.push_back(elapsed);
    inner_.Drain();
    if (connection_.state() == P2P_STATE_FAILED) break;
    ASSERT_LT(elapsed, 100000u);
    const uint64_t due = connection_.MsUntilDue(0);
    // The next burst is never more than one interval away. An earlier due time is allowed, since
    // the record's statistics count as work too.
    ASSERT_LE(due, 5000u);
    // A due time of 0 still moves the clock by 1 ms, otherwise the loop would stand still.
    Tick(std::max<uint64_t>(due, 1));
    elapsed += std::max<uint64_t>(due, 1);
  }
  EXPECT_EQ(bursts, (std::vector<uint64_t>{0, 5000, 10000, 15000, 20000, 25000,
                                           30000, 35000, 40000, 45000}));
  EXPECT_EQ(elapsed, 50000u);
  // Failed, only its record's statistics cycles are left.
  EXPECT_GT(connection_.MsUntilDue(0), 0u);
}

TEST_F(NatP2PConnectionTest, FailedSendToTheOuterAddressStaysUninited) {
  struct Case {
    const char* name;
    bool invalid_socket;
    // Zero keeps the outer address that Info() gives.
    uint32_t outer_ip;
  } kCases[] = {{"no socket", true, 0}, {"broadcast outer", false, 0xFFFFFFFF}};
  for (const Case& c : kCases) {
    NatP2PConnection connection(
        c.invalid_socket ? pf::kInvalidSocket : own_.socket, &server_,
        &session_, Env());
    P2PStartRecord info = Info();
    if (c.outer_ip != 0) info.peer_outer_ip = c.outer_ip;
    EXPECT_FALSE(connection.Start(info)) << c.name;
    EXPECT_EQ(connection.state(), P2P_STATE_UNINITED) << c.name;
    EXPECT_NE(connection.last_send_error(), 0) << c.name;
    // The inner address's INIT left first, whatever became of the outer.
    EXPECT_EQ(inner_.Drain().size(), c.invalid_socket ? 0u : 1u) << c.name;
    // 60000 ms is longer than a whole punching run, so a connection that kept punching in UNINITED
    // would have sent another INIT by now.
    connection.OnUpdate(60000);
    EXPECT_TRUE(inner_.Drain().empty()) << c.name;
  }
}

// The ACK's source address decides which_peer_addr and its port is not compared, so a remapped
// port still counts as outer (1). The port that is kept is the one the ACK came from, since the
// peer's NAT is reachable there.
TEST_F(NatP2PConnectionTest, FirstAckFixesThePeerAddress) {
  struct Case {
    const char* name;
    Endpoint* from;
    int32_t which;
  } kCases[] = {{"outer", &outer_, 1},
                {"inner", &inner_, 2},
                {"outer address, remapped port", &remapped_, 1}};
  for (const Case& c : kCases) {
    NatP2PConnection connection(own_.socket, &server_, &session_, Env());
    // Results, counters and sockets are shared by the cases, so each starts from cleared results
    // and drains the peers at its end.
    results_.clear();
    session_.high_freq_tests = 0;
    ASSERT_TRUE(connection.Start(Info()));
    Endpoint& from = *c.from;
    Send(from, VELK_P2P_MSG_ACK);
    // Deliver would hand the packages to the fixture's connection_, which was never started here,
    // so they go to the local one directly.
    for (Endpoint::Received& r : own_.Drain()) {
      EXPECT_TRUE(connection.HandlePackageRecveied(r.from_ip, r.from_port,
                                                   r.message, nullptr, 0));
    }
    EXPECT_EQ(connection.state(), P2P_STATE_COMMUNICATING) << c.name;
    EXPECT_EQ(connection.which_peer_addr(), c.which) << c.name;
    EXPECT_EQ(connection.peer_ip(), from.ip) << c.name;
    EXPECT_EQ(connection.peer_port(), from.port) << c.name;
    EXPECT_EQ(results_,
              (std::vector<Result>{{kLocalId, kPeerId, 1, uint32_t(c.which)}}))
        << c.name;
    EXPECT_EQ(session_.high_freq_tests, 1) << c.name;
    EXPECT_EQ(connection.record().token(), kToken) << c.name;
    inner_.Drain();
    outer_.Drain();
    remapped_.Drain();
  }
}

// The token travels in the clear: before the punch fixes the peer's
// address, only the addresses the relay named for the peer may fix it or be
// answered.
TEST_F(NatP2PConnectionTest, BeforeTheAckOnlyTheRelaysPeerAddressesCount) {
  ASSERT_TRUE(Start());
  inner_.Drain();
  outer_.Drain();
  Send(third_, VELK_P2P_MSG_ACK);
  Send(third_, VELK_P2P_MSG_INIT);
  Send(third_, VELK_P2P_MSG_HEARTBEAT_REQ, kToken, "", true);
  // All three carry the right token and so belong to this connection, but they change no state,
  // get no answer and report no quality data.
  EXPECT_EQ(Deliver(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(connection_.state(), P2P_STATE_PUNCHING);
  EXPECT_EQ(connection_.which_peer_addr(), 0);
  EXPECT_TRUE(third_.Drain().empty());
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(session_.qos.empty());
  // The dropped packages must not have spoiled the attempt: an ACK from the outer address still
  // completes it.
  Send(outer_, VELK_P2P_MSG_ACK);
  EXPECT_EQ(Deliver(), std::vector<bool>{true});
  EXPECT_EQ(connection_.state(), P2P_STATE_COMMUNICATING);
  EXPECT_EQ(connection_.peer_ip(), outer_.ip);
  EXPECT_EQ(connection_.peer_port(), outer_.port);
}

TEST_F(NatP2PConnectionTest, LaterPackagesGoToTheAckSourceOnly) {
  ASSERT_NO_FATAL_FAILURE(PunchThrough(remapped_));
  // The link communicates but is not in use yet, so game data is refused.
  EXPECT_FALSE(
      connection_.SendToPeer(reinterpret_cast<const uint8_t*>("early"), 5));
  connection_.BeginUse();
  ASSERT_TRUE(connection_.SendToPeer(
      reinterpret_cast<const uint8_t*>("game bytes"), 10));
  ASSERT_TRUE(connection_.MakeHeartbeatReq());
  auto at_source = remapped_.Drain();
  ASSERT_EQ(at_source.size(), 2u);
  EXPECT_EQ(at_source[0].message.cmd(), VELK_P2P_MSG_DATA);
  EXPECT_EQ(at_source[0].payload, "game bytes");
  EXPECT_TRUE(at_source[0].message.has_qos_item());
  // The refused "early" send must not have used up a number, so the first package that leaves
  // carries 1.
  EXPECT_EQ(at_source[0].message.sess_seq(), 1u);
  EXPECT_EQ(at_source[0].message.sess_lost(), 3u);
  EXPECT_EQ(at_source[1].message.cmd(), VELK_P2P_MSG_HEARTBEAT_REQ);
  // outer_ differs from the fixed peer only in its port, so this shows that the port is followed
  // as well as the address.
  EXPECT_TRUE(outer_.Drain().empty());
  EXPECT_TRUE(inner_.Drain().empty());
}

TEST_F(NatP2PConnectionTest, RightTokenFromAnotherAddressIsDroppedOnceFixed) {
  ASSERT_NO_FATAL_FAILURE(PunchThrough(outer_));
  Send(third_, VELK_P2P_MSG_INIT);
  Send(third_, VELK_P2P_MSG_DATA, kToken, "spoofed");
  // inner_ was acceptable while punching, but once outer_ is fixed it is as foreign as third_, and
  // even its quality item is ignored.
  Send(inner_, VELK_P2P_MSG_HEARTBEAT_REQ, kToken, "", true);
  EXPECT_EQ(Deliver(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(third_.Drain().empty());
  EXPECT_TRUE(inner_.Drain().empty());
  EXPECT_TRUE(outer_.Drain().empty());
  EXPECT_TRUE(server_.calls.empty());
  EXPECT_TRUE(session_.qos.empty());
}

// The peer leaves punching only when an ACK reaches it, so a side that already communicates must
// go on answering INITs. A repeated ACK changes nothing, and the result list keeps its single
// entry from the punch.
TEST_F(NatP2PConnectionTest, CommunicatingIgnoresAcksAndStillAnswersInits) {
  ASSERT_NO_FATAL_FAILURE(PunchThrough(outer_));
  Send(outer_, VELK_P2P_MSG_ACK);
  Send(outer_, VELK_P2P_MSG_INIT);
  EXPECT_EQ(Deliver(), (std::vector<bool>{true, true}));
  EXPECT_EQ(connection_.state(), P2P_STATE_COMMUNICATING);
  EXPECT_EQ(results_.size(), 1u);
  auto answers = outer_.Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message.cmd(), VELK_P2P_MSG_ACK);
  EXPECT_EQ(answers[0].message.token(), kToken);
}

TEST_F(NatP2PConnectionTest, PunchingAcceptsButDoesNotActOnLinkPackages) {
  ASSERT_TRUE(Start());
  inner_.Drain();
  outer_.Drain();
  Send(outer_, VELK_P2P_MSG_HEARTBEAT_REQ, kToken, "", true);
  Send(outer_, VELK_P2P_MSG_DATA, kToken, "too early");
  Send(outer_, 9);                              // no such cmd
  Send(outer_, VELK_P2P_MSG_INIT, kToken + 1);  // another session's
  // An unknown command with the right token is still taken. Only the wrong token gives false,
  // which lets the next session try the package.
  EXPECT_EQ(Deliver(), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(connection_.state(), P2P_STATE_PUNCHING);
  EXPECT_TRUE(outer_.Drain().empty());
  EXPECT_TRUE(server_.calls.empty());
  EXPECT_TRUE(session_.received.empty());
  // The heartbeat's QoS item still reached the session.
  EXPECT_EQ(session_.qos,
            (std::vector<std::pair<uint32_t, uint32_t>>{{40, 2}}));
}

TEST_F(NatP2PConnectionTest, PeerInitIsAnsweredWhilePunching) {
  ASSERT_TRUE(Start());
  inner_.Drain();
  outer_.Drain();
  Send(inner_, VELK_P2P_MSG_INIT);
  EXPECT_EQ(Deliver(), std::vector<bool>{true});
  // The ACK goes back to the address the INIT came from.
  auto answers = inner_.Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message.cmd(), VELK_P2P_MSG_ACK);
  // Answering is not being answered: still punching.
  EXPECT_EQ(connection_.state(), P2P_STATE_PUNCHING);
}

TEST_F(NatP2PConnectionTest, CommunicatingDeliversDataAndAnswersHeartbeats) {
  ASSERT_NO_FATAL_FAILURE(PunchThrough(outer_));
  Send(outer_, VELK_P2P_MSG_DATA, kToken, "abc", true);
  Send(outer_, VELK_P2P_MSG_INFO_CHANGE, kToken, "info");
  Send(outer_, VELK_P2P_MSG_HEARTBEAT_REQ, kToken, "", true);
  EXPECT_EQ(Deliver(), (std::vector<bool>{true, true, true}));
  // Data and link information both reach the server link, but only data counts as received by the
  // session: one entry of 3 bytes, not marked as relayed.
  EXPECT_EQ(server_.calls,
            (std::vector<std::string>{"recv 11>22:abc", "recv 11>22:info"}));
  EXPECT_EQ(session_.received,
            (std::vector<std::pair<uint32_t, bool>>{{3, false}}));
  auto answers = outer_.Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message.cmd(), VELK_P2P_MSG_HEARTBEAT_RSP);
  EXPECT_TRUE(answers[0].message.has_qos_item());
}

std::vector<std::string> g_lines;

void CaptureLine(int, const char*, int, const char* text) {
  g_lines.emplace_back(text);
}

// A heartbeat's answer and the datagram that carries it keep their lines'
// texts as the logger formats them later: the caller's name, and the peer's
// address as IpToText writes it.
TEST_F(NatP2PConnectionTest, AnAnswersLinesNameItsCallerAndThePeersAddress) {
  ASSERT_NO_FATAL_FAILURE(PunchThrough(outer_));
  g_lines.clear();
  velk::SetLogHook(&CaptureLine);
  Send(outer_, VELK_P2P_MSG_HEARTBEAT_REQ, kToken, "", true);
  Deliver();
  velk::SetLogHook(nullptr);
  ASSERT_EQ(outer_.Drain().size(), 1u);
  const std::string sendto = "NatP2PConnection::DoSendRequest, sendto " +
                             IpToText(outer_.ip) + ":" +
                             std::to_string(ntohs(outer_.port)) + ", send_len=";
  const std::string answer = "NatP2PConnection::MakeHeartbeatRsp, size=";
  auto logged = [](const std::string& head) {
    return std::any_of(g_lines.begin(), g_lines.end(), [&](const auto& line) {
      return line.rfind(head, 0) == 0;
    });
  };
  EXPECT_TRUE(logged(sendto)) << sendto;
  EXPECT_TRUE(logged(answer)) << answer;
}

TEST_F(NatP2PConnectionTest, StoppedConnectionTakesItsPackagesAndDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(PunchThrough(outer_));
  connection_.Stop();
  EXPECT_EQ(connection_.state(), P2P_STATE_COMPLETED);
  // COMPLETED is final, whereas a FAILED connection may be started again.
  EXPECT_FALSE(Start());
  Send(outer_, VELK_P2P_MSG_INIT);
  Send(outer_, VELK_P2P_MSG_DATA, kToken, "late");
  // The packages are still claimed, so they are not offered to other sessions, but neither an ACK
  // nor a delivery follows.
  EXPECT_EQ(Deliver(), (std::vector<bool>{true, true}));
  EXPECT_TRUE(outer_.Drain().empty());
  EXPECT_TRUE(server_.calls.empty());
}

// Punching needs no server link, so Start succeeds. Incoming packages are refused even with the
// right token, so the ACK is not acted on and the state stays PUNCHING.
TEST_F(NatP2PConnectionTest, WithoutServerLinkEveryPackageIsRefused) {
  NatP2PConnection connection(own_.socket, nullptr, nullptr, Env());
  ASSERT_TRUE(connection.Start(Info()));
  Send(outer_, VELK_P2P_MSG_ACK);
  for (Endpoint::Received& r : own_.Drain()) {
    EXPECT_FALSE(connection.HandlePackageRecveied(r.from_ip, r.from_port,
                                                  r.message, nullptr, 0));
  }
  EXPECT_EQ(connection.state(), P2P_STATE_PUNCHING);
}

TEST(P2PPackageTest, ParserTakesOnlyWholeHostToHostPackages) {
  RelayClientP2P message;
  message.set_cmd(VELK_P2P_MSG_DATA);
  message.set_token(7);
  uint8_t good[256];
  // "ext" is the second part of the package; the parser must skip it and return only the seven
  // bytes of "payload".
  const int size = DoPackPkgEx(RELAY_CMD_P2P, message, "ext", 3, "payload", 7,
                               good, sizeof good);
  ASSERT_GT(size, 0);
  struct Case {
    const char* name;
    // The length told to the parser, which may differ from what was packed. The 256-byte zeroed
    // datagram leaves room for the five extra bytes.
    uint32_t length;
    uint16_t cmd;
    bool ok;
  } kCases[] = {
      {"whole", uint32_t(size), RELAY_CMD_P2P, true},
      {"trailing bytes ignored", uint32_t(size) + 5, RELAY_CMD_P2P, true},
      {"cut short", uint32_t(size) - 1, RELAY_CMD_P2P, false},
      {"head only", 19, RELAY_CMD_P2P, false},
      {"another command", uint32_t(size), RELAY_CMD_DATA_PKG, false},
  };
  for (const Case& c : kCases) {
    uint8_t datagram[256] = {};
    std::copy(good, good + size, datagram);
    // Bytes 2 and 3 of the head hold the command, high byte first. Patching them alone leaves a
    // package that is otherwise whole.
    datagram[2] = uint8_t(c.cmd >> 8);
    datagram[3] = uint8_t(c.cmd);
    RelayClientP2P parsed;
    const uint8_t* payload = nullptr;
    uint32_t payload_length = 0;
    EXPECT_EQ(
        ParseP2PPackage(datagram, c.length, &parsed, &payload, &payload_length),
        c.ok)
        << c.name;
    if (c.ok) {
      EXPECT_EQ(parsed.token(), 7u) << c.name;
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(payload), payload_length),
          "payload")
          << c.name;
    }
  }
  // A body that is no message.
  uint8_t broken[64];
  RelayPkgHead head;
  head.cmd = RELAY_CMD_P2P;
  head.body_len = 4;
  // The lengths agree, 20 bytes of head and 4 of body, so only the body can make the parser refuse
  // it.
  head.pkg_len = 24;
  head.Pack(broken);
  // The body starts right behind the head. Each 0xFF announces a further byte of a protobuf
  // varint, so the first field tag never ends within the four bytes and parsing fails.
  broken[20] = 0xFF;
  broken[21] = 0xFF;
  broken[22] = 0xFF;
  broken[23] = 0xFF;
  RelayClientP2P parsed;
  const uint8_t* payload = nullptr;
  uint32_t payload_length = 0;
  EXPECT_FALSE(ParseP2PPackage(broken, 24, &parsed, &payload, &payload_length));
}

TEST(P2PPackageTest, TextIsThePrintersShortForm) {
  auto with = [](auto fill) {
    RelayClientP2P message;
    fill(&message);
    return message;
  };
  const RelayClientP2P kCases[] = {
      with([](RelayClientP2P*) {}),
      with([](RelayClientP2P* m) { m->set_cmd(VELK_P2P_MSG_HEARTBEAT_RSP); }),
      with([](RelayClientP2P* m) {
        m->set_token(4000000000u);
        m->set_sess_lost(0);
      }),
      with([](RelayClientP2P* m) { m->mutable_qos_item(); }),
      with([](RelayClientP2P* m) {
        m->set_cmd(3);
        m->set_token(77);
        m->set_sess_seq(12);
        m->set_sess_lost(1);
        RelayQosItem* item = m->mutable_qos_item();
        item->set_seq(9);
        item->set_lost(2);
        item->set_send_time_ms(UINT64_MAX);
        item->set_carry_time_ms(0);
        item->set_time_span_ms(100);
      }),
      with([](RelayClientP2P* m) {
        m->mutable_qos_item()->set_carry_time_ms(5);
      }),
      // Fields this side does not know: the printer's own text.
      with([](RelayClientP2P* m) {
        m->set_cmd(1);
        m->mutable_unknown_fields()->AddVarint(9, 33);
      }),
      with([](RelayClientP2P* m) {
        m->mutable_qos_item()->mutable_unknown_fields()->AddVarint(8, 1);
      }),
  };
  for (const RelayClientP2P& message : kCases) {
    EXPECT_EQ(P2PPackageText(message), message.ShortDebugString());
  }
  // The text names each field itself: a field added to either message must
  // be added to it too, and to the cases above.
  EXPECT_EQ(RelayClientP2P::descriptor()->field_count(), 5);
  EXPECT_EQ(RelayQosItem::descriptor()->field_count(), 5);
}

}  // namespace
}  // namespace velk::service
