// Relay sessions between two players' relay server links through the
// stand-in relay server node, against raw data packages through the same
// node, interleaved, with the logger running:
// - one 1200-byte unreliable package from the game's send to the peer's
//   callback, against one raw 10215 datagram of the same payload from socket
//   to socket (goal: at least half the packages per second, a ratio of at
//   most 2); p50 and p99 of the session's one-way times are reported;
// - 1 MB reliable, against 874 raw 1200-byte datagrams paced 32 at a time
//   (goal: at least 0.3 of the goodput, a ratio of at most 3.3).
// The node runs on a thread of its own; both links run on the benchmark's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/nat_relay_server_mgr.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/relay_session_test_support.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "p2p/relay/velk_config.h"
#include "platform/socket_io.h"
#include "relay_svr_message.pb.h"
#include "sandbox/relay/relay_server_standin.h"

namespace {

using namespace velk::service;  // NOLINT: a benchmark of this namespace
namespace platform = velk::platform;

constexpr uint32_t kNodeIp = 0x0200007F;  // 127.0.0.2, network order
constexpr uint32_t kLoopback = 0x0100007F;
constexpr uint64_t kTickMs = 20;  // the relay worker's pass

struct Game : IP2PNetworkingCallback {
  void OnUserPackageReceived(uint64_t, uint64_t, const void*, uint32_t size,
                             uint32_t, uint8_t) override {
    ++packages;
    bytes += size;
  }
  void OnUserP2PRequestNotify(uint64_t, uint64_t, uint8_t) override {}
  void OnP2PNetworkingException(uint64_t, uint64_t, uint32_t) override {}
  void OnVelkIdActivated(uint64_t, uint32_t) override {}
  void OnVelkIdDeactivated(uint64_t, uint32_t) override {}
  uint64_t packages = 0;
  uint64_t bytes = 0;
};

struct NoItems : OperationItemSource {
  void TakeOperationItems(OperationItemList* items) override { items->clear(); }
};

// Two links logged in to one node, a session between them accepted.
class Pair {
 public:
  bool Start() {
    node_.node_id = 1;
    node_.ip = __builtin_bswap32(kNodeIp);
    node_.port = standin.AddNode(kNodeIp, 0, {});
    if (node_.port == 0) return false;
    standin.Start();
    RelayMgr::Options options;
    options.factory = UnavailableRelayComponents();
    relay_ = RelayMgr::Create(options);
    for (int i = 0; i < 2; ++i) {
      Side& side = sides_[i];
      side.id = 1001 + static_cast<uint64_t>(i) * 1001;
      side.connections = std::make_unique<rtrans::ConnectionMgr>();
      RelayServerLinkEnv env;
      env.now_ms = NowMs;
      env.config = &config_;
      const uint64_t id = side.id;
      env.user_id = [id] { return id; };
      env.game_id = [] { return uint64_t{4200}; };
      env.qos = &qos_;
      env.items = &no_items_;
      rtrans::ConnectionMgr* connections = side.connections.get();
      env.make_sessions = [this, connections](NatRelayServerMgr* link) {
        return std::make_unique<NatRelaySessMgr>(
            link, TestRelaySessionEnv(NowMs, &config_, &qos_, connections));
      };
      side.link = std::make_unique<NatRelayServerMgr>(relay_.get(), env);
      side.link->SetCallbacks({&side.game});
      if (!side.link->Start(node_, kLoopback)) return false;
    }
    if (!PumpUntil([this] { return LoggedIn(0) && LoggedIn(1); })) {
      return false;
    }
    Send(std::string(8, 'x'), true);
    if (!PumpUntil([this] {
          return sides_[1].link->sessions()->GetSessData(sides_[1].id,
                                                         sides_[0].id);
        })) {
      return false;
    }
    sides_[1].link->MakeConnectRsp(sides_[1].id, sides_[0].id);
    return PumpUntil([this] { return sides_[1].game.packages == 1; });
  }
  ~Pair() {
    for (Side& side : sides_) {
      if (side.link) side.link->Stop();
    }
    standin.Stop();
  }

  void Send(const std::string& data, bool reliable) {
    PendingPackage package;
    package.data = data;
    package.reliable = reliable;
    package.message_type = 3;
    package.message_flag = 1;
    sides_[0].link->sessions()->RequestToSendPackage(sides_[0].id, sides_[1].id,
                                                     std::move(package));
  }
  // Ticks and reads both links until `done`; false after 10 s.
  template <typename Done>
  bool PumpUntil(Done done) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      Pump();
    }
    return true;
  }
  // One pass of the relay worker for both links: a wait of up to 20 ms for
  // their sockets, the reads, then each link's tick (as the worker ticks its
  // mediator after every pass).
  void Pump() {
    platform::PollEntry entries[2];
    for (int i = 0; i < 2; ++i) {
      entries[i].socket = sides_[i].link->server_socket();
      entries[i].want_read = true;
    }
    int error = 0;
    if (platform::PollSockets(entries, 2, static_cast<int>(kTickMs), &error) >
        0) {
      for (int i = 0; i < 2; ++i) {
        if (entries[i].readable) sides_[i].link->OnReadable(entries[i].socket);
      }
    }
    const uint64_t now = NowMs();
    for (Side& side : sides_) {
      side.link->OnUpdate(side.last_tick == 0 ? 0 : now - side.last_tick);
      side.last_tick = now;
    }
  }
  const Game& receiver() const { return sides_[1].game; }
  uint16_t node_port() const { return node_.port; }

  velk::sandbox::RelayServerStandIn standin;

 private:
  struct Side {
    uint64_t id = 0;
    Game game;
    std::unique_ptr<rtrans::ConnectionMgr> connections;
    std::unique_ptr<NatRelayServerMgr> link;
    uint64_t last_tick = 0;
  };
  bool LoggedIn(int i) {
    return sides_[i].link->state() == INatRelayServerMgr::kStateCommunicating;
  }
  RelayNodeInfo node_;
  VelkConfig config_{""};
  RelayQosContext qos_{NowMs};
  NoItems no_items_;
  std::shared_ptr<RelayMgr> relay_;
  Side sides_[2];
};

// Two raw sockets logged in to the same node, sending data packages.
class RawPair {
 public:
  bool Start(uint16_t node_port) {
    port_ = __builtin_bswap16(node_port);
    for (int i = 0; i < 2; ++i) {
      sockets_[i] = platform::BindUdp(kLoopback, 0, nullptr, nullptr);
      if (sockets_[i] == platform::kInvalidSocket) return false;
      velk::RelayUserLoginReq login;
      login.mutable_user()->set_user_id(9001 + static_cast<uint64_t>(i));
      login.mutable_user()->set_game_id(4200);
      login.set_guid("RAW");
      uint8_t out[256];
      const int n = DoPackPkg<RELAY_CMD_USER_LOGIN_REQ>(login, out, sizeof out);
      if (!Send(i, out, static_cast<uint32_t>(n)) || !Receive(i)) return false;
    }
    velk::RelayDataPkg body;
    body.set_token(0);
    body.mutable_from_user()->set_user_id(9001);
    body.mutable_from_user()->set_game_id(4200);
    body.mutable_to_user()->set_user_id(9002);
    body.mutable_to_user()->set_game_id(4200);
    const std::string payload(1200, 'r');
    const int n = DoPackPkgEx(RELAY_CMD_DATA_PKG, body, "m", 1, payload.data(),
                              1200, package_, sizeof package_);
    length_ = n > 0 ? static_cast<uint32_t>(n) : 0;
    return length_ != 0;
  }
  ~RawPair() {
    for (platform::SocketHandle s : sockets_) {
      if (s != platform::kInvalidSocket) platform::CloseSocket(s);
    }
  }
  bool SendOne() { return Send(0, package_, length_); }
  bool ReceiveOne() { return Receive(1); }

 private:
  bool Send(int i, const uint8_t* data, uint32_t length) {
    return platform::SendToIpv4(sockets_[i], data, length, kNodeIp, port_,
                                nullptr) > 0;
  }
  bool Receive(int i) {
    if (platform::WaitSocket(sockets_[i], platform::SocketWaitFor::kRead,
                             2000) != platform::SocketWaitResult::kReady) {
      return false;
    }
    uint8_t in[2048];
    return platform::ReceiveFromIpv4(sockets_[i], in, sizeof in, nullptr,
                                     nullptr, nullptr) > 0;
  }
  platform::SocketHandle sockets_[2] = {platform::kInvalidSocket,
                                        platform::kInvalidSocket};
  uint16_t port_ = 0;
  uint8_t package_[2048] = {};
  uint32_t length_ = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(p * (values.size() - 1));
  return values[index];
}

// The logger running, both pairs connected; false (the run skipped) else.
bool StartBoth(benchmark::State& state, Pair* pair, RawPair* raw) {
  velk::bench::StartGameLogger();
  if (pair->Start() && raw->Start(pair->node_port())) return true;
  state.SkipWithError("the pair did not connect");
  return false;
}

void BM_UnreliablePackage(benchmark::State& state) {
  Pair pair;
  RawPair raw;
  if (!StartBoth(state, &pair, &raw)) return;
  const std::string payload(1200, 'u');
  std::vector<double> one_way_us;
  velk::bench::MeasureAgainstAnchor(
      state, 50,
      [&] {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t before = pair.receiver().packages;
        pair.Send(payload, false);
        const bool got =
            pair.PumpUntil([&] { return pair.receiver().packages > before; });
        one_way_us.push_back(std::chrono::duration<double, std::micro>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
        return got;
      },
      [&] { return raw.SendOne() && raw.ReceiveOne(); });
  state.counters["p50_us"] = Percentile(one_way_us, 0.5);
  state.counters["p99_us"] = Percentile(one_way_us, 0.99);
}
BENCHMARK(BM_UnreliablePackage)->Iterations(20)->UseRealTime();

void BM_ReliableMegabyte(benchmark::State& state) {
  Pair pair;
  RawPair raw;
  if (!StartBoth(state, &pair, &raw)) return;
  const std::string megabyte(1 << 20, 'm');
  constexpr int kChunks = (1 << 20) / 1200 + 1;
  velk::bench::MeasureAgainstAnchor(
      state, 1,
      [&] {
        const uint64_t before = pair.receiver().packages;
        pair.Send(megabyte, true);
        return pair.PumpUntil(
            [&] { return pair.receiver().packages > before; });
      },
      [&] {
        for (int sent = 0; sent < kChunks; sent += 32) {
          const int window = std::min(32, kChunks - sent);
          for (int i = 0; i < window; ++i) {
            if (!raw.SendOne()) return false;
          }
          for (int i = 0; i < window; ++i) {
            if (!raw.ReceiveOne()) return false;
          }
        }
        return true;
      });
}
BENCHMARK(BM_ReliableMegabyte)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
