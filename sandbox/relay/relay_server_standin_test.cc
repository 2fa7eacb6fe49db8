// The relay server nodes of the stand-in as two raw UDP clients see them:
// logins, forwarding, the notices and the per-user results.
#include "sandbox/relay/relay_server_standin.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "p2p/relay/relay_pkg_head.h"
#include "platform/socket_io.h"
#include "platform/thread_count_test_support.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"
#include "sandbox/relay/cluster_standin.h"
#include "sandbox/relay/ping_standin.h"

namespace velk::sandbox {
namespace {

using service::RelayPkgHead;

constexpr uint32_t kNodeIp = 0x0200007F;  // 127.0.0.2, network order

// One client socket on 127.0.0.1.
class Client {
 public:
  explicit Client(uint16_t node_port)
      : node_port_(__builtin_bswap16(node_port)) {
    socket_ =
        platform::BindUdp(__builtin_bswap32(0x7F000001), 0, nullptr, nullptr);
  }
  ~Client() { platform::CloseSocket(socket_); }
  template <uint16_t kCmd>
  void Send(const google::protobuf::MessageLite& body) {
    uint8_t out[2048];
    const int n = service::DoPackPkg<kCmd>(body, out, sizeof out);
    SendRaw(std::string(reinterpret_cast<char*>(out), n));
  }
  void SendRaw(const std::string& bytes) {
    int error = 0;
    platform::SendToIpv4(socket_, bytes.data(), bytes.size(), kNodeIp,
                         node_port_, &error);
  }
  // The next package within 2 s: its command and the whole datagram.
  bool Receive(uint16_t* cmd, std::string* bytes) {
    if (platform::WaitSocket(socket_, platform::SocketWaitFor::kRead, 2000) !=
        platform::SocketWaitResult::kReady) {
      return false;
    }
    uint8_t in[4096];
    uint32_t ip = 0;
    uint16_t port = 0;
    const long n =
        platform::ReceiveFromIpv4(socket_, in, sizeof in, &ip, &port, nullptr);
    RelayPkgHead head;
    if (n <= 0 || head.Unpack(in, static_cast<uint32_t>(n)) <= 0) return false;
    *cmd = head.cmd;
    bytes->assign(reinterpret_cast<char*>(in), static_cast<size_t>(n));
    return true;
  }
  template <typename M>
  bool ReceiveAs(uint16_t want, M* message, std::string* raw = nullptr) {
    uint16_t cmd = 0;
    std::string bytes;
    if (!Receive(&cmd, &bytes) || cmd != want) return false;
    RelayPkgHead head;
    head.Unpack(reinterpret_cast<const uint8_t*>(bytes.data()),
                static_cast<uint32_t>(bytes.size()));
    if (raw != nullptr) *raw = bytes;
    return message->ParseFromArray(bytes.data() + service::kRelayPkgHeadLen,
                                   head.body_len);
  }
  uint64_t LogIn(uint64_t user) {
    RelayUserLoginReq request;
    request.mutable_user()->set_user_id(user);
    request.mutable_user()->set_game_id(1);
    request.set_guid("G");
    Send<service::RELAY_CMD_USER_LOGIN_REQ>(request);
    RelayUserLoginRsp answer;
    if (!ReceiveAs(service::RELAY_CMD_USER_LOGIN_RSP, &answer)) return 0;
    return answer.result() == RELAY_ERR_CS_SUCC ? answer.token() : 0;
  }

 private:
  platform::SocketHandle socket_;
  uint16_t node_port_;
};

RelayUserKey Key(uint64_t id) {
  RelayUserKey key;
  key.set_user_id(id);
  key.set_game_id(1);
  return key;
}

// A data package from `from` to `to` with `client_message` (none when
// empty) and `payload`.
std::string DataPackage(uint64_t token, uint64_t from, uint64_t to,
                        const std::string& client_message,
                        const std::string& payload) {
  RelayDataPkg package;
  package.set_token(token);
  *package.mutable_from_user() = Key(from);
  *package.mutable_to_user() = Key(to);
  uint8_t out[2048];
  const int n = service::DoPackPkgEx(
      service::RELAY_CMD_DATA_PKG, package, client_message.data(),
      static_cast<uint16_t>(client_message.size()), payload.data(),
      static_cast<uint32_t>(payload.size()), out, sizeof out);
  return n > 0 ? std::string(reinterpret_cast<char*>(out), n) : std::string();
}

Json::Value Parsed(const std::string& line) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors)) {
    ADD_FAILURE() << "not JSON: " << line;
  }
  return value;
}

class RelayServerStandInTest : public ::testing::Test {
 protected:
  void Open(const RelayServerScript& script = {}) {
    port = standin.AddNode(kNodeIp, 0, script);
    ASSERT_NE(port, 0);
    standin.Start();
  }
  void WaitIdle() {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!standin.Idle() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  RelayServerStandIn standin;
  uint16_t port = 0;
};

TEST_F(RelayServerStandInTest, DataGoesUnchangedToTheLoggedInUser) {
  Open();
  Client a(port), b(port);
  const uint64_t token_a = a.LogIn(1);
  const uint64_t token_b = b.LogIn(2);
  ASSERT_NE(token_a, 0u);
  ASSERT_NE(token_b, 0u);
  EXPECT_NE(token_a, token_b);
  RelayDataPkg package;
  package.set_token(token_a);
  *package.mutable_from_user() = Key(1);
  *package.mutable_to_user() = Key(2);
  uint8_t out[256];
  const char ext[] = "message";
  const char payload[] = "payload";
  const int n = service::DoPackPkgEx(service::RELAY_CMD_DATA_PKG, package, ext,
                                     7, payload, 7, out, sizeof out);
  ASSERT_GT(n, 0);
  const std::string sent(reinterpret_cast<char*>(out), n);
  a.SendRaw(sent);
  uint16_t cmd = 0;
  std::string got;
  ASSERT_TRUE(b.Receive(&cmd, &got));
  EXPECT_EQ(got, sent);

  // Data for a user nobody logged in is a route exception to the sender.
  *package.mutable_to_user() = Key(99);
  a.Send<service::RELAY_CMD_DATA_PKG>(package);
  RelayExceptionNotify notice;
  ASSERT_TRUE(a.ReceiveAs(service::RELAY_CMD_EXCEPTION_NOTIFY, &notice));
  EXPECT_EQ(notice.type(), RELAY_NOTIFY_USER_ROUTE);
  EXPECT_EQ(notice.code(), static_cast<int>(kUnknownUserRouteCode));
  EXPECT_EQ(notice.to_user().user_id(), 99u);

  // A's logout tells B, its peer.
  RelayUserLogoutReq logout;
  logout.set_token(token_a);
  *logout.mutable_user() = Key(1);
  a.Send<service::RELAY_CMD_USER_LOGOUT_REQ>(logout);
  RelayUserQuitNotify quit;
  ASSERT_TRUE(b.ReceiveAs(service::RELAY_CMD_USER_QUIT_NOTIFY, &quit));
  EXPECT_EQ(quit.reason(), RELAY_USER_QUIT_LOGOUT);
  ASSERT_EQ(quit.quit_users_size(), 1);
  EXPECT_EQ(quit.quit_users(0).user_id(), 1u);
  EXPECT_EQ(standin.token_of(0, 1), 0u);
}

// A heartbeat from another address (the user's NAT gave it a new outer
// port after an outage) moves the user: data for it goes there from then
// on. One without the login's token moves nothing.
TEST_F(RelayServerStandInTest, AHeartbeatFromANewAddressMovesTheUser) {
  Open();
  Client before(port), b(port), after(port), stranger(port);
  const uint64_t token = before.LogIn(1);
  const uint64_t token_b = b.LogIn(2);
  ASSERT_NE(token_b, 0u);
  RelayUserHeartbeatReq heartbeat;
  *heartbeat.mutable_user() = Key(1);
  heartbeat.set_seq(1);
  heartbeat.set_time_ms(1);
  heartbeat.set_token(token);
  RelayUserHeartbeatRsp answer;
  after.Send<service::RELAY_CMD_USER_HEARTBEAT_REQ>(heartbeat);
  ASSERT_TRUE(after.ReceiveAs(service::RELAY_CMD_USER_HEARTBEAT_RSP, &answer));
  heartbeat.set_token(token + 1);
  stranger.Send<service::RELAY_CMD_USER_HEARTBEAT_REQ>(heartbeat);
  ASSERT_TRUE(
      stranger.ReceiveAs(service::RELAY_CMD_USER_HEARTBEAT_RSP, &answer));
  RelayDataPkg package;
  package.set_token(token_b);
  *package.mutable_from_user() = Key(2);
  *package.mutable_to_user() = Key(1);
  b.Send<service::RELAY_CMD_DATA_PKG>(package);
  uint16_t cmd = 0;
  std::string got;
  ASSERT_TRUE(after.Receive(&cmd, &got));
  EXPECT_EQ(cmd, service::RELAY_CMD_DATA_PKG);
}

// The node drops and holds back forwarded data by its seed alone, counts
// what it forwarded per pair, and injects client messages as a peer's.
TEST_F(RelayServerStandInTest, ForwardingFatesCountsAndInjections) {
  RelayServerScript script;
  script.forward_impairment.drop_percent = 30;
  script.forward_impairment.reorder_percent = 20;
  script.forward_impairment.reorder_window = 3;
  script.forward_seed = 5;
  Open(script);
  Client a(port), b(port);
  const uint64_t token_a = a.LogIn(1);
  ASSERT_NE(b.LogIn(2), 0u);
  constexpr int kSent = 100;
  for (int i = 0; i < kSent; ++i) {
    RelayDataPkg package;
    package.set_token(token_a);
    *package.mutable_from_user() = Key(1);
    *package.mutable_to_user() = Key(2);
    uint8_t out[256];
    const std::string payload = std::to_string(i);
    const int n = service::DoPackPkgEx(
        service::RELAY_CMD_DATA_PKG, package, "m", 1, payload.data(),
        static_cast<uint32_t>(payload.size()), out, sizeof out);
    a.SendRaw(std::string(reinterpret_cast<char*>(out), n));
  }
  int received = 0;
  uint16_t cmd = 0;
  std::string got;
  while (received < kSent && b.Receive(&cmd, &got)) ++received;
  const ImpairmentCounts counts = standin.forward_counts(0);
  EXPECT_EQ(counts.received, static_cast<uint64_t>(kSent));
  EXPECT_GT(counts.dropped, 0u);
  EXPECT_GT(counts.reordered, 0u);
  // Those still held back behind the last ones never left.
  EXPECT_LE(static_cast<uint64_t>(received), standin.forwarded(1, 2));
  EXPECT_EQ(standin.forwarded(1, 2) + counts.dropped, uint64_t{kSent});
  EXPECT_EQ(standin.forwarded(2, 1), 0u);

  ASSERT_TRUE(standin.InjectClientMessage(0, 7, 2, "client", "data"));
  RelayDataPkg injected;
  std::string raw;
  ASSERT_TRUE(b.ReceiveAs(service::RELAY_CMD_DATA_PKG, &injected, &raw));
  EXPECT_EQ(injected.from_user().user_id(), 7u);
  EXPECT_EQ(raw.substr(raw.size() - 10), "clientdata");
  EXPECT_FALSE(standin.InjectClientMessage(0, 7, 99, "client"));
}

// A node with a forwarding delay is one farther away: what it forwards
// leaves no sooner than the delay after it came, in the order it came, and
// the node is not idle while any of it waits.
TEST_F(RelayServerStandInTest, DelayedForwardingWaitsAndKeepsTheOrder) {
  constexpr int kDelayMs = 60;
  RelayServerScript script;
  script.forward_impairment.delay_ms = kDelayMs;
  Open(script);
  Client a(port), b(port);
  const uint64_t token_a = a.LogIn(1);
  ASSERT_NE(b.LogIn(2), 0u);
  const auto sent_at = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    RelayDataPkg package;
    package.set_token(token_a);
    *package.mutable_from_user() = Key(1);
    *package.mutable_to_user() = Key(2);
    uint8_t out[256];
    const std::string payload = "p" + std::to_string(i);
    const int n = service::DoPackPkgEx(
        service::RELAY_CMD_DATA_PKG, package, "m", 1, payload.data(),
        static_cast<uint32_t>(payload.size()), out, sizeof out);
    a.SendRaw(std::string(reinterpret_cast<char*>(out), n));
  }
  EXPECT_FALSE(standin.Idle());
  for (int i = 0; i < 3; ++i) {
    uint16_t cmd = 0;
    std::string got;
    ASSERT_TRUE(b.Receive(&cmd, &got));
    EXPECT_GE(std::chrono::steady_clock::now() - sent_at,
              std::chrono::milliseconds(kDelayMs));
    EXPECT_EQ(got.substr(got.size() - 2), "p" + std::to_string(i));
  }
  EXPECT_TRUE(standin.Idle());
  EXPECT_EQ(standin.forwarded(1, 2), 3u);
}

// What waits out a forwarding delay is bounded over all nodes: past the
// bound a node drops what comes, as a full router queue does, and counts
// each drop, while what it holds still leaves at its time.
TEST_F(RelayServerStandInTest, DelayedForwardingIsBoundedAndCountsDrops) {
  RelayServerScript script;
  script.forward_impairment.delay_ms = 30000;
  Open(script);
  Client a(port), b(port);
  const uint64_t token_a = a.LogIn(1);
  ASSERT_NE(b.LogIn(2), 0u);
  RelayDataPkg package;
  package.set_token(token_a);
  *package.mutable_from_user() = Key(1);
  *package.mutable_to_user() = Key(2);
  const std::string payload(1000, 'x');
  uint8_t out[1400];
  const int n = service::DoPackPkgEx(
      service::RELAY_CMD_DATA_PKG, package, "m", 1, payload.data(),
      static_cast<uint32_t>(payload.size()), out, sizeof out);
  ASSERT_GT(n, 0);
  const std::string datagram(reinterpret_cast<char*>(out), n);
  const uint64_t fits =
      RelayServerStandIn::kDelayedBytesBound / static_cast<size_t>(n);
  const uint64_t total = fits + 20;
  uint64_t sent = 0;
  while (sent < total) {
    // In rounds the node reads before the next, so no socket buffer drops.
    for (int i = 0; i < 64 && sent < total; ++i, ++sent) a.SendRaw(datagram);
    for (int spin = 0; spin < 5000; ++spin) {
      if (standin.forward_counts(0).delivered >= sent) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(standin.forward_counts(0).delivered, sent);
  }
  EXPECT_EQ(standin.delay_overflows(), total - fits);
  EXPECT_FALSE(standin.Idle());
}

// Each data package is recorded with its pair, its size and the client
// message's command (a session's destroy notice with its fields), whether
// the node forwards it or answers a route exception.
TEST_F(RelayServerStandInTest, DataPackagesAreRecordedWithTheirFields) {
  Open();
  Client a(port), b(port);
  const uint64_t token = a.LogIn(1);
  ASSERT_NE(b.LogIn(2), 0u);
  RelayClientMessage data_message;
  data_message.set_cmd(6);
  RelayClientMessage destroy;
  destroy.set_cmd(3);
  destroy.mutable_disconn()->set_sess_key("k1");
  destroy.mutable_disconn()->set_token(77);
  destroy.mutable_disconn()->set_flag(2);
  struct Case {
    const char* name;
    uint64_t to;
    std::string client_message;
    std::string payload;
    const char* fields;  // beyond cmd, node, from_user, to_user and size
  } kCases[] = {
      {"game data", 2, data_message.SerializeAsString(), "payload",
       R"({"client_cmd":6})"},
      {"no client message", 2, "", "raw", "{}"},
      {"destroy notice", 2, destroy.SerializeAsString(), "",
       R"({"client_cmd":3,"disconn_flag":2,"disconn_key":"k1",)"
       R"("disconn_token":77})"},
      {"unknown user", 99, data_message.SerializeAsString(), "x",
       R"({"client_cmd":6})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string package =
        DataPackage(token, 1, c.to, c.client_message, c.payload);
    ASSERT_FALSE(package.empty());
    uint64_t next = 0;
    standin.RequestsSince(&next);  // past what came before
    a.SendRaw(package);
    uint16_t cmd = 0;
    std::string got;
    ASSERT_TRUE((c.to == 2 ? b : a).Receive(&cmd, &got));
    const std::vector<std::string> lines = standin.RequestsSince(&next);
    ASSERT_EQ(lines.size(), 1u);
    Json::Value expected = Parsed(c.fields);
    expected["cmd"] = service::RELAY_CMD_DATA_PKG;
    expected["node"] = 0;
    expected["from_user"] = 1;
    expected["to_user"] = Json::UInt64(c.to);
    expected["size"] = Json::UInt64(package.size());
    // Both read by the same reader, so that numbers compare as numbers.
    EXPECT_EQ(Parsed(lines[0]),
              Parsed(Json::writeString(Json::StreamWriterBuilder(), expected)))
        << lines[0];
  }
}

// What the node forwards leaves in the order it came and before anything
// the node sends after it: the peer hears the last packages of a user that
// logs out before the notice of its logout.
TEST_F(RelayServerStandInTest, ForwardsLeaveInOrderBeforeALaterNotice) {
  Open();
  Client a(port), b(port);
  const uint64_t token = a.LogIn(1);
  ASSERT_NE(b.LogIn(2), 0u);
  constexpr int kSent = 40;
  for (int i = 0; i < kSent; ++i) {
    a.SendRaw(DataPackage(token, 1, 2, "", "p" + std::to_string(i)));
  }
  RelayUserLogoutReq logout;
  logout.set_token(token);
  *logout.mutable_user() = Key(1);
  a.Send<service::RELAY_CMD_USER_LOGOUT_REQ>(logout);
  for (int i = 0; i < kSent; ++i) {
    uint16_t cmd = 0;
    std::string got;
    ASSERT_TRUE(b.Receive(&cmd, &got)) << i;
    ASSERT_EQ(cmd, service::RELAY_CMD_DATA_PKG) << i;
    const std::string payload = "p" + std::to_string(i);
    EXPECT_EQ(got.substr(got.size() - payload.size()), payload);
  }
  RelayUserQuitNotify quit;
  EXPECT_TRUE(b.ReceiveAs(service::RELAY_CMD_USER_QUIT_NOTIFY, &quit));
}

// The node keeps the last kKeptRequests records; a reader that asks for
// what is new hears how many it missed and never the same record twice.
TEST_F(RelayServerStandInTest, KeepsTheLastRecordsAndTellsWhatWasPassedOver) {
  Open();
  Client a(port);
  constexpr uint64_t kExtra = 100;
  constexpr uint64_t kTotal = RelayServerStandIn::kKeptRequests + kExtra;
  // Commands no node knows, each its own, recorded and never answered; in
  // chunks the socket's buffer holds.
  for (uint64_t i = 0; i < kTotal; ++i) {
    RelayPkgHead head;
    head.cmd = static_cast<uint16_t>(30000 + i);
    head.pkg_len = service::kRelayPkgHeadLen;
    uint8_t out[service::kRelayPkgHeadLen];
    ASSERT_GT(head.Pack(out), 0);
    a.SendRaw(std::string(reinterpret_cast<char*>(out), sizeof out));
    if (i % 500 == 499) WaitIdle();
  }
  WaitIdle();
  const std::vector<std::string> kept = standin.requests();
  ASSERT_EQ(kept.size(), RelayServerStandIn::kKeptRequests);
  EXPECT_EQ(Parsed(kept.front())["cmd"].asUInt64(), 30000 + kExtra);
  EXPECT_EQ(Parsed(kept.back())["cmd"].asUInt64(), 30000 + kTotal - 1);
  struct Case {
    uint64_t next;
    uint64_t lines;
    uint64_t passed;
  } kCases[] = {
      {0, RelayServerStandIn::kKeptRequests, kExtra},
      {kExtra - 1, RelayServerStandIn::kKeptRequests, 1},
      {kTotal - 3, 3, 0},
      {kTotal, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.next);
    uint64_t next = c.next;
    uint64_t passed = 99;
    const std::vector<std::string> lines =
        standin.RequestsSince(&next, &passed);
    EXPECT_EQ(lines.size(), c.lines);
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(next, kTotal);
    if (!lines.empty()) {
      EXPECT_EQ(Parsed(lines.front())["cmd"].asUInt64(),
                30000 + kTotal - c.lines);
    }
  }
}

TEST_F(RelayServerStandInTest, AppendAnswersCarryPerUserResults) {
  RelayServerScript script;
  script.user_results[8] = RELAY_ERR_CS_USER_NUM_FULL;
  Open(script);
  Client a(port);
  const uint64_t token = a.LogIn(1);
  RelayAppendUsersReq append;
  append.set_token(token);
  *append.mutable_user() = Key(1);
  *append.add_append_users() = Key(7);
  *append.add_append_users() = Key(8);
  a.Send<service::RELAY_CMD_APPEND_USERS_REQ>(append);
  RelayAppendUsersRsp answer;
  ASSERT_TRUE(a.ReceiveAs(service::RELAY_CMD_APPEND_USERS_RSP, &answer));
  EXPECT_EQ(answer.result(), RELAY_ERR_CS_SUCC);
  ASSERT_EQ(answer.append_users_result_size(), 2);
  EXPECT_EQ(answer.append_users_result(0).result(), RELAY_ERR_CS_SUCC);
  EXPECT_EQ(answer.append_users_result(1).result(), RELAY_ERR_CS_USER_NUM_FULL);
  // The appended id receives; a notice on demand reaches it.
  EXPECT_TRUE(standin.SendQuitNotice(0, 7, {5}, RELAY_USER_QUIT_TIMEOUT));
  RelayUserQuitNotify quit;
  ASSERT_TRUE(a.ReceiveAs(service::RELAY_CMD_USER_QUIT_NOTIFY, &quit));
  EXPECT_EQ(quit.reason(), RELAY_USER_QUIT_TIMEOUT);
  EXPECT_FALSE(standin.SendQuitNotice(0, 8, {5}, RELAY_USER_QUIT_LOGOUT));
}

TEST_F(RelayServerStandInTest, LoginSwitches) {
  struct Case {
    const char* name;
    uint32_t result;
    bool bad_head;
    bool parses;
  } kCases[] = {
      {"refused", 200, false, true},
      {"result 12", 12, false, false},
      {"bad head", 0, true, false},
  };
  for (const Case& c : kCases) {
    RelayServerStandIn local;
    RelayServerScript script;
    script.login_result = c.result;
    script.bad_head = c.bad_head;
    const uint16_t node = local.AddNode(kNodeIp, 0, script);
    local.Start();
    Client a(node);
    RelayUserLoginReq request;
    *request.mutable_user() = Key(1);
    request.set_guid("");
    a.Send<service::RELAY_CMD_USER_LOGIN_REQ>(request);
    RelayUserLoginRsp answer;
    EXPECT_EQ(a.ReceiveAs(service::RELAY_CMD_USER_LOGIN_RSP, &answer), c.parses)
        << c.name;
    if (c.parses) {
      EXPECT_EQ(static_cast<uint32_t>(answer.result()), c.result);
      EXPECT_FALSE(answer.has_token());
      EXPECT_TRUE(answer.has_client_addr());
    }
  }
}

// A user told another address hears it in its login and heartbeat answers,
// which still reach its true source; other users hear their source.
TEST_F(RelayServerStandInTest, TellsOneUserTheClientAddrItWasGiven) {
  RelayServerScript script;
  script.told_addrs[1] = {0x7F000009, 4242};
  Open(script);
  struct Case {
    uint64_t user;
    uint32_t ip;  // host order
    bool told_port;
  } kCases[] = {{1, 0x7F000009, true}, {2, 0x7F000001, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    Client client(port);
    RelayUserLoginReq login;
    *login.mutable_user() = Key(c.user);
    login.set_guid("G");
    client.Send<service::RELAY_CMD_USER_LOGIN_REQ>(login);
    RelayUserLoginRsp logged;
    ASSERT_TRUE(client.ReceiveAs(service::RELAY_CMD_USER_LOGIN_RSP, &logged));
    RelayUserHeartbeatReq heartbeat;
    heartbeat.set_token(logged.token());
    *heartbeat.mutable_user() = Key(c.user);
    heartbeat.set_seq(1);
    heartbeat.set_time_ms(5);
    client.Send<service::RELAY_CMD_USER_HEARTBEAT_REQ>(heartbeat);
    RelayUserHeartbeatRsp echoed;
    ASSERT_TRUE(
        client.ReceiveAs(service::RELAY_CMD_USER_HEARTBEAT_RSP, &echoed));
    for (const RelayClientAddr* addr :
         {&logged.client_addr(), &echoed.client_addr()}) {
      EXPECT_EQ(addr->client_ip(), c.ip);
      if (c.told_port) {
        EXPECT_EQ(addr->client_port(), 4242u);
      }
    }
  }
}

// A profile or a benchmark in the same process finds each stand-in's
// serving thread by its name, and only that thread carries it.
TEST(RelayStandInsTest, EachServingThreadCarriesItsStandInsName) {
  RelayServerStandIn nodes;
  ASSERT_NE(nodes.AddNode(kNodeIp, 0, {}), 0);
  ASSERT_TRUE(nodes.Start());
  PingStandIn pings;
  ASSERT_TRUE(pings.Start());
  ClusterStandIn cluster;
  ASSERT_TRUE(cluster.Start(kNodeIp, 0));
  const std::vector<std::string> names = platform::ProcessThreadNames();
  for (const char* name :
       {RelayServerStandIn::kThreadName, PingStandIn::kThreadName,
        ClusterStandIn::kThreadName}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
}

}  // namespace
}  // namespace velk::sandbox
