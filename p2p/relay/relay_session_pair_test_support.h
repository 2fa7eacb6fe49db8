// Two players' relay server links logged in to one relay server node of the
// stand-in, on one stepped relay clock: what the relay sessions' tests
// against the stand-in share. Each player records what its game is told.
#ifndef VELK_P2P_RELAY_RELAY_SESSION_PAIR_TEST_SUPPORT_H_
#define VELK_P2P_RELAY_RELAY_SESSION_PAIR_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p/relay/nat_p2p_connection_interface.h"
#include "p2p/relay/nat_relay_server_mgr.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/relay_session_test_support.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "p2p/relay/velk_config.h"
#include "p2p/relay/velk_relay_sess_record.h"
#include "platform/socket_io.h"
#include "relay_client_comm.pb.h"
#include "sandbox/relay/relay_server_standin.h"

namespace velk::service::pair_test {

inline constexpr uint32_t kNodeIp = 0x0200007F;  // 127.0.0.2, network order
inline constexpr uint64_t kGame = 4200;

// The requests the stand-in's nodes read, as JSON values.
inline std::vector<Json::Value> StandInRequests(
    sandbox::RelayServerStandIn& standin) {
  std::vector<Json::Value> out;
  std::unique_ptr<Json::CharReader> reader(
      Json::CharReaderBuilder().newCharReader());
  for (const std::string& text : standin.requests()) {
    Json::Value line;
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &line, &errors);
    out.push_back(std::move(line));
  }
  return out;
}

// What a player's game is told.
struct Game : IP2PNetworkingCallback {
  struct Package {
    uint64_t peer = 0;
    uint64_t local = 0;
    std::string data;
    uint32_t type = 0;
    uint8_t flag = 0;
  };
  void OnUserPackageReceived(uint64_t peer, uint64_t local, const void* data,
                             uint32_t size, uint32_t type,
                             uint8_t flag) override {
    packages.push_back({peer, local,
                        std::string(static_cast<const char*>(data), size), type,
                        flag});
  }
  void OnUserP2PRequestNotify(uint64_t local, uint64_t peer,
                              uint8_t flag) override {
    requests.push_back(std::to_string(local) + ">" + std::to_string(peer) +
                       " flag " + std::to_string(flag));
  }
  void OnP2PNetworkingException(uint64_t local, uint64_t peer,
                                uint32_t kind) override {
    exceptions.push_back(std::to_string(local) + ">" + std::to_string(peer) +
                         " kind " + std::to_string(kind));
  }
  void OnVelkIdActivated(uint64_t, uint32_t) override {}
  void OnVelkIdDeactivated(uint64_t, uint32_t) override {}
  std::vector<Package> packages;
  std::vector<std::string> requests;
  std::vector<std::string> exceptions;
};

// A direct connection that communicates at once and records its traffic.
class FakeP2PConnection : public INatP2PConnection {
 public:
  explicit FakeP2PConnection(std::function<uint64_t()> now)
      : record_(SessRecord::kLinkP2P, SessRecordEnv{std::move(now), nullptr}) {}
  bool Start(const P2PStartRecord& record) override {
    started = record;
    ++starts;
    return true;
  }
  void Stop() override { ++stops; }
  void OnUpdate(uint64_t) override {}
  // Its tick does nothing.
  uint64_t MsUntilDue(uint64_t) const override { return kRelayNothingDue; }
  int state() const override { return current_state; }
  bool in_use() const override { return using_; }
  void BeginUse() override {
    using_ = true;
    record_.OnBeginUse();
  }
  void EndUse() override {
    using_ = false;
    record_.OnEndUse();
  }
  SessRecord& record() override { return record_; }
  const SessRecord& record() const override { return record_; }
  bool SendToPeer(const uint8_t* data, uint32_t length) override {
    sent.emplace_back(reinterpret_cast<const char*>(data), length);
    return true;
  }
  bool SendInfoChange(const uint8_t* data, uint32_t length) override {
    info_changes.emplace_back(reinterpret_cast<const char*>(data), length);
    return true;
  }
  bool MakeHeartbeatReq() override {
    ++heartbeats;
    return true;
  }
  bool HandlePackageRecveied(uint32_t, uint16_t, const RelayClientP2P&,
                             const uint8_t*, uint32_t) override {
    return accept_packages;
  }
  int last_send_error() const override { return 0; }

  int current_state = kStateCommunicating;
  bool accept_packages = false;
  P2PStartRecord started;
  int starts = 0;
  int stops = 0;
  int heartbeats = 0;
  std::vector<std::string> sent;
  std::vector<std::string> info_changes;

 private:
  SessRecord record_;
  bool using_ = false;
};

// One player: its link, its sessions, its game, its transport connections.
struct Player {
  uint64_t id = 0;
  Game game;
  std::unique_ptr<rtrans::ConnectionMgr> connections;
  // Kept across its links, as the process's are.
  rtrans::DeliveredMarks marks{64};
  std::unique_ptr<NatRelayServerMgr> link;
  NatRelaySessMgr* sessions = nullptr;
  std::vector<FakeP2PConnection*> p2p;  // those its sessions made
  // False: its socket is not read and its link not ticked (a silent peer).
  bool pumped = true;
  // Set before Start: the queue its link takes operation items from (null:
  // none) and its session manager's NAT check (null: none).
  OperationItemSource* items = nullptr;
  std::function<std::unique_ptr<VelkNetChecker>()> make_net_checker;

  SessData* Session(uint64_t peer) { return sessions->GetSessData(id, peer); }
  void Send(uint64_t peer, const std::string& data, bool reliable = true,
            uint32_t type = 3, uint8_t flag = 1) {
    PendingPackage package;
    package.data = data;
    package.reliable = reliable;
    package.message_type = type;
    package.message_flag = flag;
    sessions->RequestToSendPackage(id, peer, std::move(package));
  }
};

class RelayPairTest : public ::testing::Test {
 protected:
  RelayPairTest() : config("") {
    config.relay_svr_heartbeat_timeout = 100000000;
  }
  ~RelayPairTest() override {
    for (Player* p : {&a, &b}) {
      if (p->link) p->link->Stop();
    }
    standin.Stop();
  }

  // Both players logged in to the node; `script` is the node's.
  void Start(const sandbox::RelayServerScript& script = {}) {
    node.node_id = 1;
    node.ip = __builtin_bswap32(kNodeIp);
    node.port = standin.AddNode(kNodeIp, 0, script);
    ASSERT_NE(node.port, 0);
    standin.Start();
    RelayMgr::Options options;
    options.factory = UnavailableRelayComponents();
    relay = RelayMgr::Create(options);
    a.id = 1001;
    b.id = 2002;
    for (Player* p : {&a, &b}) Make(p);
    for (Player* p : {&a, &b}) ASSERT_TRUE(p->link->Start(node, 0x0100007F));
    Drain();
    // A login the node did not answer asks again at its link's ticks.
    for (int i = 0; i < 90 && !(LoggedIn(a) && LoggedIn(b)); ++i) Step(100);
    ASSERT_TRUE(LoggedIn(a) && LoggedIn(b));
  }
  static bool LoggedIn(const Player& p) {
    return p.link->state() == INatRelayServerMgr::kStateCommunicating;
  }
  void Make(Player* p) {
    p->connections = std::make_unique<rtrans::ConnectionMgr>(
        [this] { return static_cast<uint32_t>(now); });
    RelayServerLinkEnv env;
    env.now_ms = [this] { return now; };
    env.config = &config;
    const uint64_t id = p->id;
    env.user_id = [id] { return id; };
    env.game_id = [] { return kGame; };
    env.qos = &qos;
    env.items = p->items != nullptr ? p->items : &no_items;
    env.make_sessions = [this, p](NatRelayServerMgr* link) {
      RelaySessionEnv session_env =
          TestRelaySessionEnv([this] { return now; }, &config, &qos,
                              p->connections.get(), &forgotten);
      session_env.own_player_id = [p] { return p->id; };
      session_env.delivered_marks = &p->marks;
      session_env.make_p2p = [this, p](SessData*) {
        auto made = std::make_unique<FakeP2PConnection>([this] { return now; });
        p->p2p.push_back(made.get());
        return made;
      };
      auto made = std::make_unique<NatRelaySessMgr>(
          link, session_env,
          p->make_net_checker ? p->make_net_checker() : nullptr);
      p->sessions = made.get();
      return made;
    };
    p->link = std::make_unique<NatRelayServerMgr>(relay.get(), env);
    p->link->SetCallbacks({&p->game});
  }

  // Reads both sockets until neither has a datagram and the node has
  // answered everything it got.
  void Drain() {
    int quiet = 0;
    while (quiet < 2) {
      bool got = false;
      for (Player* p : {&a, &b}) {
        if (!p->pumped || !p->link) continue;
        const platform::SocketHandle s = p->link->server_socket();
        if (s == platform::kInvalidSocket) continue;
        if (platform::WaitSocket(s, platform::SocketWaitFor::kRead, 1) ==
            platform::SocketWaitResult::kReady) {
          p->link->OnReadable(s);
          got = true;
        }
      }
      quiet = got || !standin.Idle() ? 0 : quiet + 1;
    }
  }
  // The next datagram the node sends `p` is lost: read from its socket and
  // dropped. False when none comes within a second.
  bool LoseNext(Player* p) {
    const platform::SocketHandle s = p->link->server_socket();
    uint8_t datagram[65536];
    uint32_t address = 0;
    uint16_t port = 0;
    return platform::WaitSocket(s, platform::SocketWaitFor::kRead, 1000) ==
               platform::SocketWaitResult::kReady &&
           platform::ReceiveFromIpv4(s, datagram, sizeof datagram, &address,
                                     &port, nullptr) >= 0;
  }
  // One tick of `ms` on both links, then their answers.
  void Step(uint64_t ms) {
    now += ms;
    for (Player* p : {&a, &b}) {
      if (p->pumped) p->link->OnUpdate(ms);
    }
    Drain();
  }
  void StepFor(uint64_t total, uint64_t step) {
    for (uint64_t spent = 0; spent < total; spent += step) Step(step);
  }

  // Connected both ways: A sends `first` to B, B's game accepts.
  void Connect(const std::string& first = "hello") {
    a.Send(b.id, first);
    Drain();
    ASSERT_TRUE(b.link->MakeConnectRsp(b.id, a.id));
    Drain();
    Step(20);
    ASSERT_NE(a.Session(b.id), nullptr);
    ASSERT_TRUE(a.Session(b.id)->connected());
    ASSERT_TRUE(b.Session(a.id)->connected());
  }

  // The client messages `from` sent to `to` through the node, with `cmd`.
  std::vector<Json::Value> ClientMessages(uint64_t from, uint64_t to, int cmd) {
    std::vector<Json::Value> out;
    for (const Json::Value& line : StandInRequests(standin)) {
      if (line["cmd"].asInt() == RELAY_CMD_DATA_PKG &&
          line["from_user"].asUInt64() == from &&
          line["to_user"].asUInt64() == to &&
          line["client_cmd"].asInt() == cmd) {
        out.push_back(line);
      }
    }
    return out;
  }
  size_t Count(uint64_t from, uint64_t to, int cmd) {
    return ClientMessages(from, to, cmd).size();
  }
  // A client message from `from` to `to`, pushed by the node.
  void Inject(uint64_t from, uint64_t to, const RelayClientMessage& message,
              const std::string& payload = {}) {
    // Partial: a message without a required field is a case too.
    ASSERT_TRUE(standin.InjectClientMessage(
        0, from, to, message.SerializePartialAsString(), payload));
    Drain();
  }
  // The end codes of the session reports so far.
  std::vector<int32_t> EndCodes() {
    std::vector<int32_t> codes;
    for (const QosItem& item : reports.Of(kQosP2spConnectionId)) {
      codes.push_back(item.int_values.empty() ? -1 : item.int_values[0]);
    }
    return codes;
  }

  sandbox::RelayServerStandIn standin;
  RelayNodeInfo node;
  VelkConfig config;
  uint64_t now = 100000;
  RelayQosContext qos{[this] { return now; }};
  ScopedQosRecorder reports;
  std::vector<std::pair<uint64_t, uint64_t>> forgotten;
  struct NoItems : OperationItemSource {
    void TakeOperationItems(OperationItemList* items) override {
      items->clear();
    }
  } no_items;
  std::shared_ptr<RelayMgr> relay;
  Player a;
  Player b;
};

}  // namespace velk::service::pair_test

#endif  // VELK_P2P_RELAY_RELAY_SESSION_PAIR_TEST_SUPPORT_H_
