// The game network across processes, as a game meets it: two games on the
// public headers (the loader, VelkFactory, IVelkNetwork, events 16001 and
// 16002), each under its own sandbox platform client with the network
// module enabled, are two players of one sandbox backend. They meet through
// the NAT stand-ins (direct mode) or the relay stand-in (relay mode 3), at
// marker files in a folder of the test.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "p2p/direct/nat_channel_pkg.h"
#include "p2p/direct/rtrans_adapter.h"
#include "platform/process.h"
#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sandbox/platform_client/sandbox_player.h"
#include "sandbox/platform_client/sandbox_session.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::SandboxPlayer;
using sandbox::SandboxSession;

constexpr uint64_t kPlayerDomain = 1ull << 56;

// A sanitizer's shadow memory grows with every allocation of the game, so
// its resident memory says nothing there of what the library holds: the
// memory checks are the plain build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
#else
constexpr bool kMeasuresMemory = true;
#endif
constexpr uint64_t kAId = kPlayerDomain + 201;
constexpr uint64_t kBId = kPlayerDomain + 202;

// One player's run: its session and its game's lines.
struct Seat {
  std::unique_ptr<SandboxSession> session;
  std::vector<Json::Value> lines;

  std::vector<Json::Value> Packages() const {
    std::vector<Json::Value> found;
    for (const Json::Value& line : lines) {
      if (line.isMember("package")) found.push_back(line);
    }
    return found;
  }
  std::vector<Json::Value> Events(int id) const {
    std::vector<Json::Value> found;
    for (const Json::Value& line : lines) {
      if (line.isMember("event") && line["event"].asInt() == id) {
        found.push_back(line);
      }
    }
    return found;
  }
  // The digests the game's "send" lines answered, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> digests;
    for (const Json::Value& line : lines) {
      if (line["call"] != "send") continue;
      for (const Json::Value& r : line["results"]) EXPECT_EQ(r.asInt(), 0);
      for (const Json::Value& d : line["digests"]) {
        digests.push_back(d.asString());
      }
    }
    return digests;
  }
  const Json::Value* Call(const std::string& op) const {
    for (const Json::Value& line : lines) {
      if (line["call"] == op) return &line;
    }
    return nullptr;
  }
  std::string Dump() const {
    std::string all;
    for (const Json::Value& line : lines) all += line.toStyledString();
    return all;
  }
};

// A line of `seat` answering `op`, whose index among such lines is `n`.
const Json::Value* NthCall(const Seat& seat, const std::string& op, size_t n) {
  for (const Json::Value& line : seat.lines) {
    if (line["call"] == op && n-- == 0) return &line;
  }
  return nullptr;
}

// What the sends of B's game (`from`) reached A's game (`to`): the count
// and chain of digests each kept, alike when every package came whole,
// once and in order.
void ExpectAllArrived(const Seat& from, uint64_t from_id, const Seat& to,
                      uint64_t to_id) {
  const Json::Value* sent = NthCall(from, "tally", 0);
  const Json::Value* read = NthCall(to, "tally", 0);
  ASSERT_NE(sent, nullptr) << from.Dump();
  ASSERT_NE(read, nullptr) << to.Dump();
  const Json::Value& s = (*sent)["sent"][std::to_string(to_id)];
  const Json::Value& r = (*read)["read"][std::to_string(from_id)];
  EXPECT_GT(s["count"].asUInt64(), 0u);
  EXPECT_EQ(r["count"].asUInt64(), s["count"].asUInt64());
  EXPECT_EQ(r["chain"].asString(), s["chain"].asString());
}

// The resident memory a game's n-th "rss" line gave, in kB.
long RssKb(const Seat& seat, size_t n) {
  const Json::Value* line = NthCall(seat, "rss", n);
  return line == nullptr ? 0 : (*line)["kb"].asInt64();
}

// How much the game's resident memory grew from its first "rss" line to
// its second stays below `most_kb` (in the plain build).
void ExpectGrowthBelow(const Seat& seat, long most_kb) {
  if (!kMeasuresMemory) return;
  EXPECT_LT(RssKb(seat, 1) - RssKb(seat, 0), most_kb)
      << RssKb(seat, 0) << " kB before, " << RssKb(seat, 1) << " after";
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// The first datagram a fresh transport connection sends for one unreliable
// package: what a stranger's first datagram looks like.
std::string StrangersFirstDatagram() {
  struct Capture : service::RtransAdapterOwner {
    bool SendRemotePacketToUser(service::RtransAdapter&, const uint8_t* data,
                                uint32_t size) override {
      datagrams.emplace_back(reinterpret_cast<const char*>(data), size);
      return true;
    }
    bool PackageRecievedCallback(service::RtransAdapter&, const uint8_t*,
                                 uint32_t, bool, uint32_t) override {
      return true;
    }
    void OnRtransUnreachable(uint64_t, uint64_t) override {}
    std::vector<std::string> datagrams;
  } capture;
  rtrans_v1::ConnectionMgr connections([] { return 1000u; });
  service::RtransAdapter adapter(&capture, &connections, 1, 2);
  adapter.connection()->SendUnreliableData("forged", 6);
  return capture.datagrams.empty() ? "" : capture.datagrams.front();
}

// A channel data package to `receiver` with a stranger's datagram behind it,
// as the relay passes one on; `*id_at` is where its sender id lies (8
// bytes, big end first).
std::string ForgedDataPackage(uint64_t receiver, size_t* id_at) {
  constexpr uint64_t kMark = 0x0102030405060708ull;
  const std::string payload = StrangersFirstDatagram();
  auto pkg = std::make_unique<service::NatChannelPkg>();
  pkg->head.magic = service::NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = service::NAT_CHANNEL_CMD_DATA;
  pkg->head.user_id = kMark;
  pkg->body.data.data_len = static_cast<uint32_t>(payload.size());
  pkg->body.data.receiver = receiver;
  uint8_t buffer[2048];
  uint32_t written = 0;
  if (payload.empty() ||
      pkg->Pack(buffer, sizeof(buffer), &written) != service::kNatPkgOk) {
    return "";
  }
  const std::string packed(reinterpret_cast<char*>(buffer), written);
  *id_at = packed.find(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  if (*id_at == std::string::npos) return "";
  return packed + payload;
}

// The first line of the file that holds `text`; empty when none does.
std::string LineWith(const fs::path& path, const std::string& text) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

class NetworkEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = SandboxSession::BinDir() + "/velk_network_test_game";
    if (access(SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_NE(backend_, nullptr) << error;
    relay_ = sandbox::ChannelRelayServer::Start(0, &error);
    ASSERT_NE(relay_, nullptr) << error;
    nat_ = sandbox::NatOnlineServer::Start(0, &error);
    ASSERT_NE(nat_, nullptr) << error;
    sandbox::RelayAnswer relay;
    relay.relay_port = relay_->port();
    backend_->SetRelayAnswer(relay);
    config_.first_port = config_.second_port = nat_->port();
    config_.other_configs = {};
    backend_->SetClientConfigAnswer(config_);
    game_id_ = 7000 + static_cast<uint64_t>(getpid() % 100000) * 10;
    meet_ = fs::temp_directory_path() /
            ("velk_net_meet_" + std::to_string(getpid()));
    fs::remove_all(meet_);
    fs::create_directories(meet_);
  }
  void TearDown() override {
    relay_program_.Kill();
    int code = 0;
    relay_program_.Wait(5000, &code);
    std::error_code ignored;
    fs::remove_all(meet_, ignored);
  }

  std::string File(const char* name) const { return (meet_ / name).string(); }
  void BothSendFirst();
  void OneSideFirst();
  void OutrunTheLink();
  void SendToAnAbsentPeer();
  void SprayAbsentPeers();
  void FloodTheReader();

  // velk_sandbox_relay's cluster and one relay server node on 127.0.0.2;
  // the players are given relay mode 3 and the cluster's address. `configs`
  // go into the cluster's answer as the relay configuration;
  // `node_switches` go to the node.
  void StartRelayPath(const std::vector<std::string>& configs = {},
                      const std::string& node_switches = "") {
    std::string options;
    for (const std::string& config : configs) options += " --config " + config;
    const fs::path out = meet_ / "relay.out";
    std::string error;
    // The program picks its own port and prints it: a port found free here
    // may be taken by another test's program before it binds it.
    ASSERT_TRUE(relay_program_.Start(
        "/bin/sh",
        {"-c", "exec '" + SandboxSession::BinDir() +
                   "/velk_sandbox_relay' --ip 127.0.0.2 --port 0" + options +
                   " --relay_server 127.0.0.2" + node_switches + " >'" +
                   out.string() + "' 2>&1"},
        &error))
        << error;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string listening;
    while ((listening = LineWith(out, "listening ")).empty() &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(listening.empty()) << "velk_sandbox_relay";
    cluster_port_ = listening.substr(listening.rfind(':') + 1);
    relay_mode_ = 3;
  }

  // Runs A's and B's calls at once, each game under its own platform client;
  // both start their calls once both are logged in to the NAT online
  // server (an invitation reaches only a player logged in), by "go".
  // `meanwhile` runs after "go", while the games play.
  void Play(const Json::Value& a_calls, const Json::Value& b_calls,
            const std::function<void()>& meanwhile = nullptr) {
    std::string error;
    for (auto [seat, id, calls, name] :
         {std::tuple{&a_, kAId, &a_calls, "a"},
          std::tuple{&b_, kBId, &b_calls, "b"}}) {
      // Short: the pipe paths below it must fit a socket address.
      seat->session =
          std::make_unique<SandboxSession>(std::string("velk_nt") + name);
      sandbox::PointSessionAtBackend(seat->session.get(), *backend_);
      if (relay_mode_ != 0) {
        seat->session->SetEnvironment("VELK_RELAY_CLUSTER_HOST", "127.0.0.2");
        seat->session->SetEnvironment("VELK_RELAY_CLUSTER_PORT", cluster_port_);
      }
      SandboxPlayer player{id, id - kPlayerDomain + 9000,
                           std::string("player_") + name};
      player.need_network = true;
      player.base_relay_mode = player.target_relay_mode = relay_mode_;
      player.relay_match_ratio = 99;
      Json::Value all(Json::arrayValue);
      all.append(sandbox::ScriptedCall("wait_file", {{"file", File("go")}}));
      for (const Json::Value& call : *calls) all.append(call);
      ASSERT_TRUE(sandbox::StartScriptedGame(
          seat->session.get(), backend_.get(), game_, game_id_, player, all,
          Json::Value(Json::arrayValue), &error))
          << error;
    }
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (nat_->Users() != std::vector<uint64_t>{kAId, kBId} &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(nat_->Users(), (std::vector<uint64_t>{kAId, kBId}));
    // On the relay path both are logged in to the relay node too: data for
    // a player not yet there is a route exception.
    for (uint64_t id : {kAId, kBId}) {
      if (relay_mode_ == 0) break;
      while (!RelayPrinted(10201, id) &&
             std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(RelayPrinted(10201, id)) << id;
    }
    std::ofstream(File("go")) << "";
    if (meanwhile) meanwhile();
    for (Seat* seat : {&a_, &b_}) {
      EXPECT_EQ(seat->session->Finish(&error), 0) << error;
      seat->lines = sandbox::ScriptedGameLines(*seat->session);
      ASSERT_FALSE(seat->lines.empty());
    }
  }

  // Whether the relay stand-in printed a line of command `cmd` for `user`.
  bool RelayPrinted(int cmd, uint64_t user) const {
    return RelayCount(cmd, user) > 0;
  }
  // How many.
  size_t RelayCount(int cmd, uint64_t user) const {
    size_t count = 0;
    for (const Json::Value& line :
         SandboxSession::ReadJsonLines(meet_ / "relay.out")) {
      if (line["cmd"].asInt() == cmd && line["user_id"].asUInt64() == user) {
        ++count;
      }
    }
    return count;
  }
  // Waits for `done` for at most `seconds`.
  static bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void SurviveAnOutage(const std::function<void()>& cut,
                       const std::function<void()>& mend,
                       const std::function<bool()>& back);

  std::string game_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<sandbox::ChannelRelayServer> relay_;
  std::unique_ptr<sandbox::NatOnlineServer> nat_;
  sandbox::ClientConfigAnswer config_;
  platform::ChildProcess relay_program_;
  std::string cluster_port_;
  int32_t relay_mode_ = 0;
  uint64_t game_id_ = 0;
  fs::path meet_;
  Seat a_;
  Seat b_;
};

Json::Value Calls(std::initializer_list<Json::Value> calls) {
  Json::Value all(Json::arrayValue);
  for (const Json::Value& call : calls) all.append(call);
  return all;
}

Json::Value Send(uint64_t to, uint32_t size, bool reliable, uint32_t type,
                 uint64_t seed, uint32_t count = 1) {
  return sandbox::ScriptedCall("send", {{"to", Json::UInt64(to)},
                                        {"size", size},
                                        {"reliable", reliable},
                                        {"type", type},
                                        {"seed", Json::UInt64(seed)},
                                        {"count", count}});
}

// Reliable packages, each sent again a frame later while the path refuses
// it.
Json::Value SendUntilTaken(uint64_t to, uint32_t size, uint32_t type,
                           uint64_t seed, uint32_t count) {
  Json::Value call = Send(to, size, true, type, seed, count);
  call["again"] = true;
  return call;
}

Json::Value Receive(uint32_t count, bool accept = false) {
  return sandbox::ScriptedCall("receive",
                               {{"count", count}, {"accept", accept}});
}

// Waits for `count` packages of other types than `uncounted_type`.
Json::Value ReceiveAllBut(uint32_t count, uint32_t uncounted_type) {
  Json::Value call = Receive(count);
  call["uncounted_type"] = uncounted_type;
  return call;
}

// Both players send first, at once, and never accept: each one's packages
// reach the other whole, in order and with their types, a 1 MB reliable
// package among them; A's bad calls answer 2. Then A quits (VelkFinalize),
// and B hears it as a 16002 for A.
void NetworkEndToEndTest::BothSendFirst() {
  const Json::UInt64 a = kAId;
  const Json::UInt64 b = kBId;
  const Json::Value a_calls = Calls({
      Send(b, 1 << 20, true, 7, 1),
      Send(b, 300, true, 8, 10, 20),
      Send(b, 1000, false, 9, 40),
      Receive(21),
      sandbox::ScriptedCall("bad_calls", {{"peer", b}}),
      // All of A's packages arrived before A quits.
      sandbox::ScriptedCall("wait_file", {{"file", File("b_done")}}),
  });
  const Json::Value b_calls = Calls({
      Send(a, 500, true, 5, 100, 20),
      Send(a, 1 << 20, true, 6, 200),
      // A's 21 reliable packages: its unreliable one may come before the
      // last of them, and B's done would then let A quit before it.
      ReceiveAllBut(21, 9),
      sandbox::ScriptedCall("signal", {{"file", File("b_done")}}),
      // A's VelkFinalize.
      sandbox::ScriptedCall("wait", {{"event", 16002}}),
  });
  Play(a_calls, b_calls);
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  struct Case {
    Seat* from;
    Seat* to;
    uint64_t from_id;
    std::vector<uint32_t> reliable_types;
  } const kCases[] = {
      {&a_, &b_, kAId,
       [] {
         std::vector<uint32_t> t = {7};
         t.insert(t.end(), 20, 8);
         return t;
       }()},
      {&b_, &a_, kBId,
       [] {
         std::vector<uint32_t> t(20, 5);
         t.push_back(6);
         return t;
       }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.from_id);
    const std::vector<std::string> sent = c.from->Sent();
    std::vector<std::string> reliable_digests;
    std::vector<uint32_t> reliable_types;
    for (const Json::Value& p : c.to->Packages()) {
      EXPECT_EQ(p["from"].asUInt64(), c.from_id);
      if (p["type"].asUInt() == 9) continue;  // the unreliable one
      reliable_digests.push_back(p["digest"].asString());
      reliable_types.push_back(p["type"].asUInt());
    }
    std::vector<std::string> expected = sent;
    if (c.from == &a_) expected.pop_back();  // the unreliable one
    EXPECT_EQ(reliable_digests, expected) << c.to->Dump();
    EXPECT_EQ(reliable_types, c.reliable_types);
    // Neither game accepted: a 16001 may come (the peer's request can come
    // before the own first send), and the own send answers it.
    EXPECT_LE(c.to->Events(16001).size(), 1u) << c.to->Dump();
  }
  const Json::Value* bad = a_.Call("bad_calls");
  ASSERT_NE(bad, nullptr);
  for (const char* name : {"null_unreliable", "null_reliable", "to_zero",
                           "from_zero", "from_other", "close_unknown"}) {
    EXPECT_EQ((*bad)["results"][name].asInt(), 2) << name;
  }
  // No failure on the way (A quit first, B's end is after its calls), and
  // the quit heard once.
  EXPECT_TRUE(a_.Events(16002).empty()) << a_.Dump();
  const std::vector<Json::Value> quit = b_.Events(16002);
  ASSERT_EQ(quit.size(), 1u) << b_.Dump();
  EXPECT_EQ(quit[0]["peer"].asUInt64(), kAId);
}

TEST_F(NetworkEndToEndTest, BothSendFirstOnTheDirectPath) { BothSendFirst(); }

// The same on the relay path: relay mode 3 from the initialize information,
// which the backend's client configuration (no relay keys) leaves alone.
TEST_F(NetworkEndToEndTest, BothSendFirstOnTheRelayPath) {
  ASSERT_NO_FATAL_FAILURE(StartRelayPath());
  BothSendFirst();
}

// One side first: A sends, B's game is asked (16001) and accepts, then
// answers; A's packages sent before the accept arrive too, in order.
void NetworkEndToEndTest::OneSideFirst() {
  const Json::UInt64 a = kAId;
  const Json::UInt64 b = kBId;
  const Json::Value a_calls = Calls({
      Send(b, 700, true, 3, 1, 10),
      Receive(5),
      sandbox::ScriptedCall("wait_file", {{"file", File("b_done")}}),
  });
  const Json::Value b_calls = Calls({
      Receive(10, /*accept=*/true),
      Send(a, 200, true, 4, 50, 5),
      sandbox::ScriptedCall("signal", {{"file", File("b_done")}}),
      sandbox::ScriptedCall("wait", {{"event", 16002}}),
  });
  Play(a_calls, b_calls);
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  EXPECT_TRUE(a_.Events(16002).empty()) << a_.Dump();
  ASSERT_EQ(b_.Events(16002).size(), 1u) << b_.Dump();
  ASSERT_EQ(b_.Events(16001).size(), 1u) << b_.Dump();
  EXPECT_EQ(b_.Events(16001)[0]["peer"].asUInt64(), kAId);
  EXPECT_TRUE(a_.Events(16001).empty()) << a_.Dump();
  for (auto [from, to] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
    std::vector<std::string> got;
    for (const Json::Value& p : to->Packages()) {
      got.push_back(p["digest"].asString());
    }
    EXPECT_EQ(got, from->Sent());
  }
}

TEST_F(NetworkEndToEndTest, OneSideFirstOnTheDirectPath) { OneSideFirst(); }

TEST_F(NetworkEndToEndTest, OneSideFirstOnTheRelayPath) {
  ASSERT_NO_FATAL_FAILURE(StartRelayPath());
  OneSideFirst();
}

// A sends reliable packages far faster than the link carries them and
// sends again what the path refused: every package it was told is on its
// way reaches B, whole, once and in order. The relay path's worker once
// dropped what overflowed its transport's send queue after the game had
// been answered 0.
void NetworkEndToEndTest::OutrunTheLink() {
  constexpr uint32_t kCount = 24;
  const Json::Value a_calls = Calls({
      SendUntilTaken(kBId, 1 << 20, 11, 300, kCount),
      sandbox::ScriptedCall("wait_file", {{"file", File("b_done")}}),
  });
  const Json::Value b_calls = Calls({
      Receive(kCount, /*accept=*/true),
      sandbox::ScriptedCall("signal", {{"file", File("b_done")}}),
  });
  Play(a_calls, b_calls);
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  std::vector<std::string> got;
  for (const Json::Value& p : b_.Packages()) {
    EXPECT_EQ(p["type"].asUInt(), 11u);
    got.push_back(p["digest"].asString());
  }
  EXPECT_EQ(got, a_.Sent());
}

TEST_F(NetworkEndToEndTest, OutrunningTheDirectPathLosesNothing) {
  OutrunTheLink();
}

TEST_F(NetworkEndToEndTest, OutrunningTheRelayPathLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartRelayPath());
  OutrunTheLink();
}

// A sends to a player who never comes: the path keeps what it can hold for
// the session that cannot connect and refuses the rest at once (1), where
// the relay path once kept every package, however many, until the session
// gave up.
void NetworkEndToEndTest::SendToAnAbsentPeer() {
  constexpr uint32_t kCount = 16;
  constexpr uint64_t kAbsent = kPlayerDomain + 299;
  const Json::Value a_calls = Calls({
      Send(kAbsent, 1 << 20, true, 12, 500, kCount),
  });
  Play(a_calls, Calls({}));
  const Json::Value* sent = a_.Call("send");
  ASSERT_NE(sent, nullptr) << a_.Dump();
  uint32_t taken = 0;
  uint32_t refused = 0;
  for (const Json::Value& result : (*sent)["results"]) {
    if (result.asInt() == 0) ++taken;
    if (result.asInt() == 1) ++refused;
  }
  EXPECT_EQ(taken + refused, kCount) << a_.Dump();
  EXPECT_GE(taken, 1u) << a_.Dump();
  // The transport's bound of 8 MiB, heads included, holds fewer than eight.
  EXPECT_LT(taken, 8u) << a_.Dump();
}

TEST_F(NetworkEndToEndTest, SendsToAnAbsentPeerOnTheDirectPathAreBounded) {
  SendToAnAbsentPeer();
}

// Both players exchange reliable packages, the servers between them go
// silent for longer than the path's time-outs (`cut`, then `mend`), and once
// the path is `back` both exchange again: each side's packages after the
// outage reach the other, once and in order. The relay path once stayed in
// its fatal state for good (every send answered 0, then a 16002), and the
// direct path's channels, whose relay had lost where the players were,
// carried nothing again while their pings were still answered.
void NetworkEndToEndTest::SurviveAnOutage(const std::function<void()>& cut,
                                          const std::function<void()>& mend,
                                          const std::function<bool()>& back) {
  const Json::UInt64 a = kAId;
  const Json::UInt64 b = kBId;
  auto side = [this](Json::UInt64 to, uint64_t seed, const char* own,
                     const char* other) {
    return Calls({
        Send(to, 300, true, 21, seed, 5),
        Receive(5, /*accept=*/true),
        sandbox::ScriptedCall(
            "signal", {{"file", File((std::string(own) + "_before").c_str())}}),
        sandbox::ScriptedCall("wait_file", {{"file", File("resumed")}}),
        Send(to, 300, true, 22, seed + 100, 5),
        Receive(10, /*accept=*/true),
        sandbox::ScriptedCall(
            "signal", {{"file", File((std::string(own) + "_done").c_str())}}),
        sandbox::ScriptedCall(
            "wait_file",
            {{"file", File((std::string(other) + "_done").c_str())}}),
    });
  };
  Play(side(b, 1, "a", "b"), side(a, 50, "b", "a"), [&] {
    ASSERT_TRUE(WaitFor(
        [&] {
          return fs::exists(File("a_before")) && fs::exists(File("b_before"));
        },
        30));
    cut();
    mend();
    EXPECT_TRUE(WaitFor(back, 30)) << "the path did not come back";
    std::ofstream(File("resumed")) << "";
  });
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  for (auto [from, to] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
    std::vector<std::string> sent = from->Sent();
    // What came after the outage: every package of the new session, once and
    // in order.
    std::vector<std::string> after;
    for (const Json::Value& p : to->Packages()) {
      if (p["type"].asUInt() == 22) after.push_back(p["digest"].asString());
    }
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(after, std::vector<std::string>(sent.begin() + 5, sent.end()))
        << to->Dump();
  }
}

// What the relay path's players hear of an outage: the session with the
// peer ends with the link (16002, 15004), once.
void ExpectOneSessionEndEach(const Seat& a, const Seat& b) {
  for (auto [seat, peer] : {std::pair{&a, kBId}, std::pair{&b, kAId}}) {
    size_t ends = 0;
    for (const Json::Value& e : seat->Events(16002)) {
      if (e["peer"].asUInt64() != peer) continue;
      ++ends;
      EXPECT_EQ(e["result"].asInt(), 15004);
    }
    EXPECT_EQ(ends, 1u) << seat->Dump();
  }
}

// Login requests of `user` the NAT online server read from `from` on.
size_t LoginsOf(const sandbox::NatOnlineServer& server, uint64_t user,
                size_t from) {
  const std::vector<sandbox::NatDatagram> seen = server.Received();
  size_t count = 0;
  for (size_t i = from; i < seen.size(); ++i) {
    count += seen[i].command == 10101 && seen[i].user_id == user;
  }
  return count;
}

TEST_F(NetworkEndToEndTest, TheDirectPathComesBackAfterAnOutage) {
  // Heartbeats every second (the login lost after 3 s of silence), logins
  // tried again every second, the channels' idle time-out after 10 s.
  config_.other_configs = {"online_heartbeat_interval_sec = 1",
                           "online_login_retry_base_interval_sec = 1",
                           "online_login_retry_step_sec = 0",
                           "channel_ping_interval_sec = 1"};
  backend_->SetClientConfigAnswer(config_);
  size_t mended_at = 0;
  SurviveAnOutage(
      [&] {
        sandbox::NatOnlineSwitches online;
        online.silent = true;
        nat_->SetSwitches(online);
        sandbox::ChannelRelaySwitches relay;
        relay.silent = true;
        relay_->SetSwitches(relay);
        // The players' NAT mappings change meanwhile: the relay no longer
        // knows where they are.
        relay_->ForgetMemberAddresses();
        // Past the login's time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
      },
      [&] {
        mended_at = nat_->Received().size();
        nat_->SetSwitches({});
        relay_->SetSwitches({});
      },
      [&] {
        return LoginsOf(*nat_, kAId, mended_at) > 0 &&
               LoginsOf(*nat_, kBId, mended_at) > 0;
      });
}

TEST_F(NetworkEndToEndTest, TheRelayPathComesBackAfterAnOutage) {
  // Heartbeats every 300 ms, the login lost after 1.5 s of silence.
  ASSERT_NO_FATAL_FAILURE(StartRelayPath(
      {"relay_svr_heartbeat_inter=300", "relay_svr_heartbeat_timeout=1500",
       "connect_relay_cluster_timeout=1000"}));
  const pid_t relay = relay_program_.pid();
  size_t a_logins = 0;
  size_t b_logins = 0;
  SurviveAnOutage(
      [&] {
        a_logins = RelayCount(10201, kAId);
        b_logins = RelayCount(10201, kBId);
        ASSERT_EQ(kill(relay, SIGSTOP), 0);
        // Past the heartbeat time-out and the cluster's: both links end.
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
      },
      [&] { ASSERT_EQ(kill(relay, SIGCONT), 0); },
      [&] {
        // Both players logged in again.
        return RelayCount(10201, kAId) > a_logins &&
               RelayCount(10201, kBId) > b_logins;
      });
  ExpectOneSessionEndEach(a_, b_);
}

TEST_F(NetworkEndToEndTest, SendsToAnAbsentPeerOnTheRelayPathAreBounded) {
  ASSERT_NO_FATAL_FAILURE(StartRelayPath());
  SendToAnAbsentPeer();
}

// B quits and its destroy notice is lost on the way (the relay node drops
// every one, as a lossy link may): A hears the quit all the same, from the
// node's notice of B's logout, once.
TEST_F(NetworkEndToEndTest, AQuitWhoseNoticeIsLostIsHeardOnTheRelayPath) {
  ASSERT_NO_FATAL_FAILURE(StartRelayPath({}, " --relay_drop_disconn"));
  const Json::UInt64 a = kAId;
  const Json::UInt64 b = kBId;
  const Json::Value a_calls = Calls({
      Send(b, 100, true, 3, 1),
      Receive(1),
      sandbox::ScriptedCall("signal", {{"file", File("a_done")}}),
      sandbox::ScriptedCall("wait", {{"event", 16002}}),
  });
  const Json::Value b_calls = Calls({
      Send(a, 100, true, 3, 2),
      Receive(1),
      sandbox::ScriptedCall("wait_file", {{"file", File("a_done")}}),
  });
  Play(a_calls, b_calls);
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  const std::vector<Json::Value> quit = a_.Events(16002);
  ASSERT_EQ(quit.size(), 1u) << a_.Dump();
  EXPECT_EQ(quit[0]["peer"].asUInt64(), kBId);
  EXPECT_EQ(quit[0]["result"].asInt(), 15008);
}

// A player on the direct path writes the channel relay's address on
// datagrams of its own, each with another made-up sender, to the other
// player's channel sockets, between packages of its own. The victim hears
// of no stranger, its memory stays, and every real package arrives.
TEST_F(NetworkEndToEndTest, ForgedRelayDatagramsOpenNoSessions) {
  size_t id_at = 0;
  const std::string forged = ForgedDataPackage(kAId, &id_at);
  ASSERT_FALSE(forged.empty());
  constexpr uint32_t kStrangers = 1500;
  const std::string ports_file = File("ports");
  // The victim's sockets, as the relay sees them: its own channel and the
  // one it joined.
  std::thread aim([&] {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(40);
    std::vector<uint16_t> ports;
    while ((ports = relay_->PortsOf(kAId)).size() < 2 &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ofstream out(ports_file + ".part");
    for (uint16_t port : ports) out << port << " ";
    out.close();
    std::error_code ignored;
    fs::rename(ports_file + ".part", ports_file, ignored);
  });
  auto forge = [&](uint64_t first_id) {
    return sandbox::ScriptedCall("forge",
                                 {{"ports_file", ports_file},
                                  {"from_port", relay_->port()},
                                  {"template", Hex(forged)},
                                  {"id_at", static_cast<Json::UInt>(id_at)},
                                  {"first_id", Json::UInt64(first_id)},
                                  {"count", kStrangers}});
  };
  const Json::UInt64 a = kAId;
  const Json::UInt64 b = kBId;
  const Json::Value a_calls = Calls({
      Send(b, 100, true, 3, 1),
      Receive(20),
      sandbox::ScriptedCall("rss", {}),
      Receive(60),
      sandbox::ScriptedCall("rss", {}),
      sandbox::ScriptedCall("tally", {}),
      sandbox::ScriptedCall("signal", {{"file", File("a_done")}}),
  });
  const Json::Value b_calls = Calls({
      Send(a, 500, true, 5, 100, 20),
      Receive(1),
      forge(kPlayerDomain + 100000),
      Send(a, 500, true, 5, 200, 20),
      forge(kPlayerDomain + 200000),
      Send(a, 500, true, 5, 300, 20),
      sandbox::ScriptedCall("tally", {}),
      sandbox::ScriptedCall("wait_file", {{"file", File("a_done")}}),
  });
  Play(a_calls, b_calls);
  aim.join();
  const Json::Value* forged_line = NthCall(b_, "forge", 0);
  ASSERT_NE(forged_line, nullptr) << b_.Dump();
  if (!(*forged_line)["raw"].asBool()) {
    GTEST_SKIP() << "no raw socket here: nothing can be forged";
  }
  EXPECT_EQ((*forged_line)["ports"].asUInt(), 2u);
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  size_t strangers = 0;
  for (const Json::Value& request : a_.Events(16001)) {
    if (request["peer"].asUInt64() != kBId) ++strangers;
  }
  for (const Json::Value& p : a_.Packages()) {
    if (p["from"].asUInt64() != kBId) ++strangers;
  }
  EXPECT_EQ(strangers, 0u) << "requests and packages from strangers";
  ExpectAllArrived(b_, kBId, a_, kAId);
  ExpectGrowthBelow(a_, 8 * 1024);
}

// A player sends a large reliable package to each of many players who
// never come: the path holds a bounded amount over all of them and answers
// 1 past it, where it once took them all and grew past a gigabyte. The
// other player's packages reach it all the while.
void NetworkEndToEndTest::SprayAbsentPeers() {
  constexpr uint32_t kAbsent = 300;
  const Json::UInt64 a = kAId;
  const Json::Value a_calls = Calls({
      Receive(1, /*accept=*/true),
      sandbox::ScriptedCall("rss", {}),
      sandbox::ScriptedCall("spray",
                            {{"first", Json::UInt64(kPlayerDomain + 50000)},
                             {"count", kAbsent},
                             {"size", 1 << 20},
                             {"reliable", true}}),
      sandbox::ScriptedCall("rss", {}),
      Receive(41),
      sandbox::ScriptedCall("tally", {}),
      sandbox::ScriptedCall("signal", {{"file", File("a_done")}}),
  });
  const Json::Value b_calls = Calls({
      Send(a, 1000, true, 5, 1, 1),
      Send(a, 1000, true, 5, 10, 40),
      sandbox::ScriptedCall("tally", {}),
      sandbox::ScriptedCall("wait_file", {{"file", File("a_done")}}),
  });
  Play(a_calls, b_calls);
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  const Json::Value* spray = NthCall(a_, "spray", 0);
  ASSERT_NE(spray, nullptr);
  const uint32_t taken = (*spray)["results"]["0"].asUInt();
  const uint32_t refused = (*spray)["results"]["1"].asUInt();
  EXPECT_EQ(taken + refused, kAbsent) << spray->toStyledString();
  // 64 MiB over all pairs, heads included, holds fewer than 64 of them;
  // all 300, taken, grew the game by 315 to 390 MB.
  EXPECT_GE(taken, 1u);
  EXPECT_LT(taken, 64u);
  ExpectGrowthBelow(a_, 160 * 1024);
  ExpectAllArrived(b_, kBId, a_, kAId);
}

TEST_F(NetworkEndToEndTest, SendsToManyAbsentPeersOnTheDirectPathAreBounded) {
  SprayAbsentPeers();
}

TEST_F(NetworkEndToEndTest, SendsToManyAbsentPeersOnTheRelayPathAreBounded) {
  ASSERT_NO_FATAL_FAILURE(StartRelayPath());
  SprayAbsentPeers();
}

// A player floods the other with one-byte reliable packages while the
// other reads nothing for a while: what waits unread stays within the
// bound of packages (each takes a chunk of memory, far more than its byte),
// the rest waits at the transport, and once the reader reads, a bounded
// number a frame, every package arrives whole, once and in order.
void NetworkEndToEndTest::FloodTheReader() {
  // Fewer where a sanitizer slows the transport, within the waits.
  constexpr uint32_t kFlood = kMeasuresMemory ? 60000 : 20000;
  const Json::UInt64 a = kAId;
  const Json::Value a_calls = Calls({
      sandbox::ScriptedCall("quiet", {}),
      Receive(1, /*accept=*/true),
      sandbox::ScriptedCall("rss", {}),
      sandbox::ScriptedCall("signal", {{"file", File("a_ready")}}),
      sandbox::ScriptedCall("sleep", {{"ms", 4000}}),
      sandbox::ScriptedCall("rss", {}),
      Receive(1 + kFlood),
      sandbox::ScriptedCall("tally", {}),
      sandbox::ScriptedCall("signal", {{"file", File("a_done")}}),
  });
  const Json::Value b_calls = Calls({
      sandbox::ScriptedCall("quiet", {}),
      Send(a, 100, true, 4, 1),
      sandbox::ScriptedCall("wait_file", {{"file", File("a_ready")}}),
      SendUntilTaken(a, 1, 6, 1000, kFlood),
      sandbox::ScriptedCall("tally", {}),
      sandbox::ScriptedCall("wait_file", {{"file", File("a_done")}}),
  });
  Play(a_calls, b_calls);
  for (Seat* seat : {&a_, &b_}) {
    ASSERT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
  }
  ExpectAllArrived(b_, kBId, a_, kAId);
  ExpectGrowthBelow(a_, 48 * 1024);
}

TEST_F(NetworkEndToEndTest, AFloodOfTinyPackagesWaitsWithinItsBound) {
  FloodTheReader();
}

}  // namespace
}  // namespace velk
