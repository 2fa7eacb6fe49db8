// The NAT manager against the sandbox backend, NAT online server and channel
// relay on loopback. Each player is a manager of its own whose worker the
// test runs pass by pass (no threads), with the clocks stepped; the last
// tests start the real threads.
#include "p2p/direct/nat_mgr_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "p2p/direct/direct_test_support.h"
#include "p2p/direct/nat_online_body.h"
#include "p2p/p2sp/holding_consumer_test_support.h"
#include "p2p/p2sp/looking_game_test_support.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sdk/common/log_hook.h"
#include "sdk/modules/velk_share/service/qos_item.h"

namespace velk::service {
namespace {

using sandbox::ChannelRelayServer;
using sandbox::ChannelRelaySwitches;
using sandbox::NatOnlineServer;

constexpr uint64_t kA = 100;
constexpr uint64_t kB = 200;

std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

// What a game hears of its direct path; it accepts every request unless
// told not to.
class Game : public HoldingConsumer {
 public:
  struct Package {
    uint64_t from;
    uint64_t to;
    std::string data;
    uint32_t type;
    uint8_t flag;
  };
  void OnUserPackageReceived(uint64_t remote, uint64_t local, const void* data,
                             uint32_t len, uint32_t type,
                             uint8_t flag) override {
    std::lock_guard<std::mutex> hold(lock);
    delivering_threads.insert(std::this_thread::get_id());
    packages.push_back({remote, local,
                        std::string(static_cast<const char*>(data), len), type,
                        flag});
  }
  // The packages so far, for a test whose workers run on threads.
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> data;
    for (const Package& p : packages) data.push_back(p.data);
    return data;
  }
  void OnUserP2PRequestNotify(uint64_t local, uint64_t remote,
                              uint8_t flag) override {
    requests.emplace_back(local, remote, flag);
    if (accept && impl != nullptr) impl->AcceptP2PRequest(local, remote);
  }
  void OnP2PNetworkingException(uint64_t local, uint64_t remote,
                                uint32_t kind) override {
    exceptions.emplace_back(local, remote, kind);
  }
  void OnVelkIdActivated(uint64_t, uint32_t) override {}
  void OnVelkIdDeactivated(uint64_t, uint32_t) override {}

  bool Has(const std::string& data) const {
    for (const Package& p : packages) {
      if (p.data == data) return true;
    }
    return false;
  }

  NatMgrImpl* impl = nullptr;
  bool accept = true;
  std::mutex lock;  // of `packages` and `delivering_threads`
  std::vector<Package> packages;
  std::set<std::thread::id> delivering_threads;
  std::vector<std::tuple<uint64_t, uint64_t, uint8_t>> requests;
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> exceptions;
};

// One player's process: its online manager, transport and manager.
struct Side {
  // A worker on a thread of its own reports into the fields below until it
  // is stopped.
  ~Side() {
    if (impl) impl->Stop();
  }
  uint64_t id = 0;
  std::unique_ptr<OnlineMgr> online;
  std::unique_ptr<rtrans_v1::ConnectionMgr> connections;
  Game game;
  // The manager's consumers: the game alone.
  std::vector<IP2PNetworkingCallback*> consumers{&game};
  std::unique_ptr<NatMgrImpl> impl;
  std::vector<uint32_t> sleeps;
  std::vector<std::pair<uint64_t, uint64_t>> deleted_sessions;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> modes;
  int held_offers = 0;
  bool fail_socket = false;
  bool fail_threads = false;
  size_t most_polled = 0;
  std::vector<int> wait_timeouts;
  // Called in each wait with its time-out (the test's clock stands still
  // unless it moves it).
  std::function<void(int timeout_ms)> during_wait;
  // The sockets of each wait and look, in their order.
  std::vector<std::vector<platform::SocketHandle>> polled;
};

class NatMgrTest : public direct_test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    std::string error;
    relay_ = ChannelRelayServer::Start(0, &error);
    ASSERT_TRUE(relay_) << error;
    nat_ = NatOnlineServer::Start(0, &error);
    ASSERT_TRUE(nat_) << error;
    sandbox::RelayAnswer relay;
    relay.relay_port = relay_->port();
    backend_->SetRelayAnswer(relay);
    config_answer_.first_port = nat_->port();
    config_answer_.second_port = nat_->port();
    config_answer_.other_configs = {};
    backend_->SetClientConfigAnswer(config_answer_);
  }
  void TearDown() override {
    sides_.clear();
    BackendTest::TearDown();
  }

  DirectClock Clock() {
    DirectClock clock;
    clock.now_ms = [this] { return now_; };
    clock.wall_seconds = [this] { return static_cast<int64_t>(now_ / 1000); };
    return clock;
  }

  // A player whose worker the test runs; started and past its first
  // exchange unless `start` is false. With `threads`, the player's worker
  // runs on its own thread on the real clocks instead, once started.
  Side* MakeSide(uint64_t id, bool start = true, bool threads = false) {
    auto side = std::make_unique<Side>();
    Side* raw = side.get();
    raw->id = id;
    OnlineMgr::Options online;
    online.local_id = id;
    raw->online = std::make_unique<OnlineMgr>(online);
    raw->connections = std::make_unique<rtrans_v1::ConnectionMgr>(
        threads ? std::function<uint32_t()>()
                : [this] { return static_cast<uint32_t>(now_); });
    NatMgrImpl::Options options;
    options.online = raw->online.get();
    options.local_id = id;
    options.clock = Clock();
    options.connections = raw->connections.get();
    options.callbacks = [raw]() -> const std::vector<IP2PNetworkingCallback*>& {
      return raw->consumers;
    };
    options.delete_relay_session = [raw](uint64_t local, uint64_t peer) {
      raw->deleted_sessions.emplace_back(local, peer);
    };
    options.relay_mode = [raw](uint32_t base, uint32_t target, uint32_t ratio) {
      raw->modes.emplace_back(base, target, ratio);
    };
    options.offer_held_saved = [raw] { ++raw->held_offers; };
    options.create_socket = [raw](int* error) {
      if (raw->fail_socket) return platform::kInvalidSocket;
      platform::SocketHandle socket = platform::CreateUdpSocket(error);
      platform::SetSocketNonBlocking(socket, true, error);
      return socket;
    };
    // The test is the worker.
    options.start_thread = [raw](platform::Thread*, std::function<void()>) {
      return !raw->fail_threads;
    };
    options.wait = [raw](platform::PollEntry* entries, size_t count,
                         int timeout_ms, int* error) {
      raw->most_polled = std::max(raw->most_polled, count);
      raw->wait_timeouts.push_back(timeout_ms);
      raw->polled.emplace_back();
      for (size_t i = 0; i < count; ++i) {
        raw->polled.back().push_back(entries[i].socket);
      }
      if (raw->during_wait) raw->during_wait(timeout_ms);
      return platform::PollSockets(entries, count, timeout_ms == 0 ? 0 : 2,
                                   error);
    };
    options.sleep = [raw](uint32_t ms) { raw->sleeps.push_back(ms); };
    options.all_pairs = all_pairs_;
    options.max_bindings = max_bindings_;
    if (threads) {
      options.clock = DirectClock();
      options.start_thread = nullptr;
      options.wait = nullptr;
      options.sleep = nullptr;
    }
    raw->impl = std::make_unique<NatMgrImpl>(options);
    raw->game.impl = raw->impl.get();
    sides_.push_back(std::move(side));
    if (threads) {
      EXPECT_TRUE(raw->impl->Start());
    } else if (start) {
      EXPECT_TRUE(raw->impl->Start());
      raw->impl->WorkerBegin();
    }
    return raw;
  }

  // Worker passes of every side, 5 ms of clock each, until `done`.
  bool Pump(const std::vector<Side*>& sides, const std::function<bool()>& done,
            int passes = 4000) {
    for (int i = 0; i < passes && !done(); ++i) {
      now_ += 5;
      for (Side* side : sides) side->impl->WorkerPass();
    }
    return done();
  }
  void Settle(const std::vector<Side*>& sides, int passes = 20) {
    Pump(
        sides, [] { return false; }, passes);
  }
  bool LoggedIn(const std::vector<Side*>& sides) {
    return Pump(sides, [&] {
      for (Side* side : sides) {
        if (!side->online->logged_in()) return false;
      }
      return true;
    });
  }
  bool Send(Side* side, uint64_t to, const std::string& data, bool reliable,
            uint32_t type = 7, uint64_t from = 0,
            uint8_t flag = kNetworkApiMessageFlag) {
    return side->impl->SendPackageToUser(
        from != 0 ? from : side->id, to, data.data(),
        static_cast<uint32_t>(data.size()), reliable, type, flag);
  }
  // For sides whose workers run on threads: `done` within 10 s.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  static bool HasReceived(Side* side, const std::string& data) {
    const std::vector<std::string> got = side->game.Received();
    return std::find(got.begin(), got.end(), data) != got.end();
  }
  // Connect for sides with threads. Sent as the players log in: the
  // channel's invitation waits for A's login, the transport's resends for
  // B's.
  void ConnectThreaded(Side* a, Side* b) {
    ASSERT_TRUE(Send(a, b->id, "ping", true));
    ASSERT_TRUE(WaitFor([&] { return HasReceived(b, "ping"); }));
    ASSERT_TRUE(Send(b, a->id, "pong", true));
    ASSERT_TRUE(WaitFor([&] { return HasReceived(a, "pong"); }));
  }
  // A has sent to B, B accepted and answered: each is in the other's
  // private channel.
  void Connect(Side* a, Side* b) {
    ASSERT_TRUE(LoggedIn({a, b}));
    ASSERT_TRUE(Send(a, b->id, "ping", true));
    ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("ping"); }));
    ASSERT_TRUE(Send(b, a->id, "pong", true));
    ASSERT_TRUE(Pump({a, b}, [a] { return a->game.Has("pong"); }));
  }
  // A and B connected as Connect does, both transports offering the fast
  // form.
  void ConnectFast(Side** a, Side** b) {
    *a = MakeSide(kA);
    *b = MakeSide(kB);
    (*a)->connections->set_offer_fast_form(true);
    (*b)->connections->set_offer_fast_form(true);
    Connect(*a, *b);
  }
  // `user`, a second local user of `a`, reaches B.
  void SecondUserSends(Side* a, Side* b, uint64_t user) {
    a->impl->ActivateUser(user);
    ASSERT_TRUE(
        Pump({a, b}, [a, user] { return a->online->IsVelkIdOnline(user); }));
    ASSERT_TRUE(Send(a, b->id, "from second", true, 7, user));
    ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("from second"); }));
  }
  // The packages among `of` that the side's game got, in their order.
  static std::vector<std::string> GotOf(const Side* side,
                                        const std::vector<std::string>& of) {
    std::vector<std::string> got;
    for (const Game::Package& p : side->game.packages) {
      if (std::find(of.begin(), of.end(), p.data) != of.end()) {
        got.push_back(p.data);
      }
    }
    return got;
  }
  uint64_t OwnChannel(Side* side) {
    uint64_t id = 0;
    side->impl->OwnChannelId(side->id, &id);
    return id;
  }

  std::unique_ptr<ChannelRelayServer> relay_;
  std::unique_ptr<NatOnlineServer> nat_;
  sandbox::ClientConfigAnswer config_answer_;
  AllPairsSendLimits all_pairs_;  // of the sides made after a change
  size_t max_bindings_ = kMaxBindings;
  uint64_t now_ = 7000000;
  direct_test::QosRecorder qos_;
  std::vector<std::unique_ptr<Side>> sides_;
};

// --- Two players ----------------------------------------------------------

TEST_F(NatMgrTest, PlayersExchangePackagesThroughTheirChannels) {
  struct Case {
    uint32_t drop_percent;
  } kCases[] = {{0}, {5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.drop_percent);
    sides_.clear();
    nat_->ClearReceived();
    ChannelRelaySwitches switches;
    switches.data_loss.drop_percent = c.drop_percent;
    switches.loss_seed = 89;
    relay_->SetSwitches(switches);
    Side* a = MakeSide(kA);
    Side* b = MakeSide(kB);
    ASSERT_TRUE(LoggedIn({a, b}));

    const std::string big = Pattern(1 << 20, 1);
    const std::string datagram = Pattern(1200, 2);
    ASSERT_TRUE(Send(a, kB, big, true, 7));
    ASSERT_TRUE(Send(a, kB, datagram, false, 9));
    ASSERT_TRUE(Send(a, kB, "tail", true, 7));
    ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("tail"); }));
    // A's channel invited B, whose game was asked and accepted.
    EXPECT_GE(nat_->CountOf(p2p::kNatCmdInviteUserReq), 1u);
    ASSERT_EQ(b->game.requests.size(), 1u);
    EXPECT_EQ(b->game.requests[0], std::make_tuple(kB, kA, uint8_t{1}));
    std::vector<std::string> reliable;
    for (const Game::Package& p : b->game.packages) {
      EXPECT_EQ(p.from, kA);
      EXPECT_EQ(p.to, kB);
      // Each with the type it was sent with, the cut 1 MB package too.
      EXPECT_EQ(p.type, p.data == datagram ? 9u : 7u);
      EXPECT_EQ(p.flag, 1);
      if (p.data != datagram) reliable.push_back(p.data);
    }
    ASSERT_EQ(reliable.size(), 2u);
    EXPECT_TRUE(reliable[0] == big);
    EXPECT_EQ(reliable[1], "tail");
    // The cached datagram left once B was in: with no loss it arrives.
    if (c.drop_percent == 0) {
      EXPECT_TRUE(b->game.Has(datagram));
    }

    // B answers through its own channel; A joins it unasked.
    const std::string answer = Pattern(5000, 3);
    ASSERT_TRUE(Send(b, kA, answer, true));
    ASSERT_TRUE(Pump({a, b}, [a, &answer] { return a->game.Has(answer); }));
    EXPECT_TRUE(a->game.requests.empty());
    // One binding per pair carries both directions.
    EXPECT_EQ(a->impl->BindingPairs(),
              (std::vector<std::pair<uint64_t, uint64_t>>{{kA, kB}}));
    EXPECT_EQ(b->impl->BindingPairs(),
              (std::vector<std::pair<uint64_t, uint64_t>>{{kB, kA}}));
  }
}

// A channel's set-up steps (its socket, its relay, its negotiation) follow
// each other without a pass's wait between them: a pass in which a channel
// took a step only looks at the sockets. An idle pass waits its full time.
TEST_F(NatMgrTest, AChannelThatTookAStepDoesNotWaitForItsNext) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  ASSERT_TRUE(LoggedIn({a, b}));
  Settle({a, b});
  a->wait_timeouts.clear();
  a->impl->WorkerPass();
  ASSERT_FALSE(a->wait_timeouts.empty());
  EXPECT_GT(a->wait_timeouts.back(), 0);
  ASSERT_TRUE(Send(a, kB, "first", true));
  // The pass that makes the channel for the send has it take its first
  // step, and then does not wait.
  for (int pass = 0; pass < 10 && a->impl->channel_count() == 0; ++pass) {
    a->impl->WorkerPass();
  }
  ASSERT_EQ(a->impl->channel_count(), 1u);
  EXPECT_EQ(a->wait_timeouts.back(), 0);
  ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("first"); }));
}

// The switch's saved packages that a game did not take at its accept have no
// transport to offer them again: every pass of the worker does, idle or not.
TEST_F(NatMgrTest, EveryPassOffersTheSwitchsHeldPackagesAgain) {
  Side* idle = MakeSide(kA, /*start=*/false);
  Side* a = MakeSide(kB);
  const int before = a->held_offers;
  Settle({idle, a}, 3);
  EXPECT_EQ(idle->held_offers, 3);
  EXPECT_EQ(a->held_offers, before + 3);
}

// A player whose game is still logging in when the first package for it
// leaves: the server answers that it is offline, and the sender's channel
// invites it again soon after, so the package reaches it once it is in,
// not the whole package cache time later (reliable) or never (unreliable,
// which expires first).
TEST_F(NatMgrTest, APeerStillLoggingInIsInvitedAgainSoon) {
  for (bool reliable : {true, false}) {
    SCOPED_TRACE(reliable);
    sides_.clear();
    nat_->ClearReceived();
    // A player of its own each time: the server still counts the last one
    // in.
    const uint64_t b_id = reliable ? kB : kB + 1;
    Side* a = MakeSide(kA);
    Side* b = MakeSide(b_id, false);
    ASSERT_TRUE(LoggedIn({a}));
    ASSERT_TRUE(Send(a, b_id, "early", reliable));
    // Found offline, and asked again while B still is.
    ASSERT_TRUE(Pump(
        {a}, [this] { return nat_->CountOf(p2p::kNatCmdInviteUserReq) >= 3; }));
    ASSERT_TRUE(b->impl->Start());
    b->impl->WorkerBegin();
    ASSERT_TRUE(LoggedIn({b}));
    const uint64_t in_at = now_;
    ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("early"); }));
    EXPECT_LT(now_ - in_at, 1000u);
  }
}

// Games that send first and never accept: each side's own channel invites
// the other, and a side that opened the pair by its own send joins the
// peer's channel unasked, in every order of the first sends.
TEST_F(NatMgrTest, BothSendingFirstConnectInEveryOrder) {
  enum Order { kAtOnce, kAfterTheInvitation, kAfterTheFirstPackage };
  for (Order order : {kAtOnce, kAfterTheInvitation, kAfterTheFirstPackage}) {
    SCOPED_TRACE(order);
    sides_.clear();
    Side* a = MakeSide(kA);
    Side* b = MakeSide(kB);
    a->game.accept = b->game.accept = false;
    ASSERT_TRUE(LoggedIn({a, b}));
    ASSERT_TRUE(Send(a, kB, "from a", true, 11));
    if (order == kAfterTheInvitation) {
      ASSERT_TRUE(Pump({a, b}, [b] { return !b->game.requests.empty(); }));
    }
    if (order == kAfterTheFirstPackage) {
      // B's game accepted A's session the way the switch does it.
      ASSERT_TRUE(Pump({a, b}, [b] { return !b->game.requests.empty(); }));
      b->impl->AcceptP2PRequest(kB, kA);
      ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("from a"); }));
    }
    ASSERT_TRUE(Send(b, kA, "from b", true, 12));
    // At once, not after the silence that has the channels negotiate
    // again: B's send opened the pair even when A's invitation came first
    // and found no binding.
    const uint64_t sent_at = now_;
    ASSERT_TRUE(Pump({a, b}, [a, b] {
      return a->game.Has("from b") && b->game.Has("from a");
    }));
    EXPECT_LT(now_ - sent_at, 1000u);
    for (const Game::Package& p : a->game.packages) EXPECT_EQ(p.type, 12u);
    for (const Game::Package& p : b->game.packages) EXPECT_EQ(p.type, 11u);
    // And on: later packages both ways.
    ASSERT_TRUE(Send(a, kB, "again a", false, 13));
    ASSERT_TRUE(Send(b, kA, "again b", true, 14));
    ASSERT_TRUE(Pump({a, b}, [a, b] {
      return a->game.Has("again b") && b->game.Has("again a");
    }));
  }
}

// One package of the set-up lost one way, as a loaded network loses one:
// both players' first packages still arrive within a few negotiation
// time-outs, not only when the transport's silence bound has the channels
// negotiate again half a minute later. The entry notice is the one a
// repeated request does not bring back: the owner of a channel that never
// heard of the peer's entry holds the packages for it, and the peer, in the
// channel already, takes its invitations for done.
TEST_F(NatMgrTest, ASetUpPackageLostOneWayDelaysTheFirstPackagesBriefly) {
  struct Case {
    const char* lost;
    uint32_t neg_requests = 0;
    uint32_t neg_answers = 0;
    uint32_t entry_notices = 0;
    uint32_t invite_notices = 0;
    uint64_t user = 0;
    bool in_joins = false;
    // Three negotiation time-outs (3 s each), or less.
    uint64_t bound_ms = 9000;
  };
  const Case kCases[] = {
      {"nothing", 0, 0, 0, 0, 0, false, 1000},
      {"A's channel's negotiation request", 1, 0, 0, 0, kA},
      {"A's channel's negotiation answer", 0, 1, 0, 0, kA},
      {"an invitation", 0, 0, 0, 1, 0},
      {"B's join request", 1, 0, 0, 0, kB, true},
      // A's packages for B tell B that the relay took its request: B asks
      // again at once instead of after a whole time-out.
      {"B's join answer", 0, 1, 0, 0, kB, true, 2000},
      {"the notice of B's entry to A", 0, 0, 1, 0, kB},
      {"the notice of A's entry to B", 0, 0, 1, 0, kA},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lost);
    sides_.clear();
    ChannelRelaySwitches relay;
    relay.lost_neg_requests = c.neg_requests;
    relay.lost_neg_answers = c.neg_answers;
    relay.lost_entry_notices = c.entry_notices;
    relay.loss_user = c.user;
    relay.loss_in_joins = c.in_joins;
    relay_->SetSwitches(relay);
    relay_->ClearReceived();
    sandbox::NatOnlineSwitches online;
    online.lost_invite_notices = c.invite_notices;
    nat_->SetSwitches(online);
    Side* a = MakeSide(kA);
    Side* b = MakeSide(kB);
    ASSERT_TRUE(LoggedIn({a, b}));
    // Both send first and on, a reliable package every 100 ms, as a game
    // does: the first that arrives each way is timed.
    const uint64_t sent_at = now_;
    int sent = 0;
    Pump(
        {a, b},
        [&] {
          if ((now_ - sent_at) / 100 >= static_cast<uint64_t>(sent)) {
            const std::string n = std::to_string(sent++);
            EXPECT_TRUE(Send(a, kB, "a" + n, true));
            EXPECT_TRUE(Send(b, kA, "b" + n, true));
          }
          return !a->game.packages.empty() && !b->game.packages.empty();
        },
        12000);
    ASSERT_FALSE(a->game.packages.empty());
    ASSERT_FALSE(b->game.packages.empty());
    EXPECT_LE(now_ - sent_at, c.bound_ms);
    // A set-up that lost nothing asks the relay nothing more: each player
    // negotiates its own channel and its join.
    if (std::string_view(c.lost) == "nothing") {
      EXPECT_EQ(relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ), 4u);
    }
    // And on, both ways.
    ASSERT_TRUE(Send(a, kB, "again a", true));
    ASSERT_TRUE(Send(b, kA, "again b", true));
    ASSERT_TRUE(Pump({a, b}, [a, b] {
      return a->game.Has("again b") && b->game.Has("again a");
    }));
  }
}

// Invitations a game never answered do not crowd out a newer one: the
// newest is still noted, so a send right after it joins the inviter's
// channel at once, as in the table above.
TEST_F(NatMgrTest, UnansweredInvitationsLeaveRoomForTheNewest) {
  constexpr uint64_t kC = 300;
  constexpr uint64_t kD = 400;
  max_bindings_ = 2;
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Side* c = MakeSide(kC);
  Side* d = MakeSide(kD);
  const std::vector<Side*> all{a, b, c, d};
  for (Side* side : all) side->game.accept = false;
  ASSERT_TRUE(LoggedIn(all));
  ASSERT_TRUE(Send(c, kB, "from c", true, 1));
  ASSERT_TRUE(Send(d, kB, "from d", true, 1));
  ASSERT_TRUE(Pump(all, [b] { return b->game.requests.size() == 2; }));
  ASSERT_TRUE(Send(a, kB, "from a", true, 11));
  ASSERT_TRUE(Pump(all, [b] { return b->game.requests.size() == 3; }));
  ASSERT_TRUE(Send(b, kA, "from b", true, 12));
  const uint64_t sent_at = now_;
  ASSERT_TRUE(Pump(
      all, [a, b] { return a->game.Has("from b") && b->game.Has("from a"); }));
  EXPECT_LT(now_ - sent_at, 1000u);
}

// A blocked type of a remote package is dropped at the receiver too; the
// room chat's packages (flag 101) keep their flag and are not the game's
// to block.
TEST_F(NatMgrTest, RemotePackagesKeepTheirFlagAndBlockedTypesAreDropped) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  b->impl->BlockMessageType(kB, 5, true);
  ASSERT_TRUE(Send(a, kB, "blocked", true, 5));
  ASSERT_TRUE(Send(a, kB, "room", false, 5, 0, kRoomChatMessageFlag));
  ASSERT_TRUE(Send(a, kB, "room reliable", true, 6, 0, kRoomChatMessageFlag));
  ASSERT_TRUE(Send(a, kB, "heard", true, 6));
  ASSERT_TRUE(Pump({a, b}, [b] {
    return b->game.Has("heard") && b->game.Has("room") &&
           b->game.Has("room reliable");
  }));
  EXPECT_FALSE(b->game.Has("blocked"));
  for (const Game::Package& p : b->game.packages) {
    const bool room = p.data.rfind("room", 0) == 0;
    EXPECT_EQ(p.flag, room ? kRoomChatMessageFlag : kNetworkApiMessageFlag)
        << p.data;
  }
}

// A game that cannot take a reliable package leaves it with the transport:
// it comes once the game takes again, with the type it was sent with, in
// order, and nothing the game was offered meanwhile is lost. An unreliable
// one still comes at once.
TEST_F(NatMgrTest, ReliablePackagesTheGameCannotTakeWaitForIt) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  b->game.hold_reliable = true;
  const std::string big = Pattern(5000, 4);
  ASSERT_TRUE(Send(a, kB, "first", true, 11));
  ASSERT_TRUE(Send(a, kB, big, true, 12));
  ASSERT_TRUE(Send(a, kB, "datagram", false, 13));
  ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("datagram"); }));
  Pump(
      {a, b}, [] { return false; }, 20);
  EXPECT_FALSE(b->game.Has("first"));
  b->game.hold_reliable = false;
  ASSERT_TRUE(Pump({a, b}, [b, &big] { return b->game.Has(big); }));
  std::vector<std::pair<std::string, uint32_t>> reliable;
  for (const Game::Package& p : b->game.packages) {
    if (p.type == 11 || p.type == 12) reliable.emplace_back(p.data, p.type);
  }
  ASSERT_EQ(reliable.size(), 2u);
  EXPECT_EQ(reliable[0], std::make_pair(std::string("first"), 11u));
  EXPECT_TRUE(reliable[1] == std::make_pair(big, 12u));
}

TEST_F(NatMgrTest, ASecondLocalUserHasABindingOfItsOwn) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  SecondUserSends(a, b, 101);
  EXPECT_EQ(a->impl->BindingPairs(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kA, kB}, {101, kB}}));
  EXPECT_NE(a->impl->ConnectionOf(kA, kB), a->impl->ConnectionOf(101, kB));
}

TEST_F(NatMgrTest, TheEndOfAJoinedChannelStartsAFreshBinding) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  rtrans_v1::Connection_v1* old = a->impl->ConnectionOf(kA, kB);
  ASSERT_NE(old, nullptr);
  EXPECT_GT(old->reliable_packet_seq(), 0u);
  // B's channel, which A joined, ends.
  ASSERT_TRUE(relay_->EndChannel(OwnChannel(b), 1));
  ASSERT_TRUE(Pump({a, b}, [a] { return a->impl->BindingPairs().empty(); }));
  EXPECT_NE(std::find(a->deleted_sessions.begin(), a->deleted_sessions.end(),
                      std::make_pair(kA, kB)),
            a->deleted_sessions.end());
  ASSERT_TRUE(Send(a, kB, "again", true));
  Settle({a});
  std::lock_guard<platform::CriticalSection> hold(a->impl->adapter_lock());
  rtrans_v1::Connection_v1* fresh = a->impl->ConnectionOf(kA, kB);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->reliable_packet_seq(), 1u);
}

TEST_F(NatMgrTest, APeerThatClosesAndSendsAgainIsHeard) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  ASSERT_TRUE(Send(b, kA, "before", true));
  ASSERT_TRUE(Pump({a, b}, [a] { return a->game.Has("before"); }));
  // B leaves A's channel and sends at once: both sides start their pair
  // afresh, and the new package is not lost with the old stream.
  b->impl->CloseSession(kB, kA);
  EXPECT_TRUE(b->impl->BindingPairs().empty());
  ASSERT_TRUE(Send(b, kA, "after", true));
  ASSERT_TRUE(Pump({a, b}, [a] { return a->game.Has("after"); }));
  EXPECT_EQ(b->impl->BindingPairs(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kB, kA}}));
}

TEST_F(NatMgrTest, TheEndOfTheOwnChannelTouchesThatUserOnly) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  SecondUserSends(a, b, 101);
  ASSERT_TRUE(relay_->EndChannel(OwnChannel(a), 1));
  ASSERT_TRUE(Pump({a, b}, [a] {
    uint64_t id = 0;
    return !a->impl->OwnChannelId(kA, &id);
  }));
  Settle({a, b});
  EXPECT_EQ(a->impl->BindingPairs(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{101, kB}}));
  for (const auto& channel : a->impl->channels()) {
    if (channel->local_id() == 101) {
      EXPECT_EQ(channel->state(), 4);
    }
  }
  // The own channel's exception kind 11 told the game its direct mode broke,
  // and the session with B, whose stream went with the channel, ended.
  for (uint64_t peer : {uint64_t{0}, kB}) {
    EXPECT_NE(std::find(a->game.exceptions.begin(), a->game.exceptions.end(),
                        std::make_tuple(kA, peer, uint32_t{1})),
              a->game.exceptions.end())
        << peer;
  }
}

// The game hears of a silent peer once the transport's 30 s of silence after
// a transmission and the 30 s it then waits for the peer to come back have
// passed, not before.
TEST_F(NatMgrTest, ASilentPeerLosesItsBindingAndTheGameHears) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  ChannelRelaySwitches silent;
  silent.silent = true;
  relay_->SetSwitches(silent);
  ASSERT_TRUE(Send(a, kB, "lost", true));
  const uint64_t sent_at = now_;
  ASSERT_TRUE(Pump(
      {a}, [a] { return a->impl->BindingPairs().empty(); }, 20000));
  EXPECT_GE(now_ - sent_at, 60000u);
  EXPECT_LT(now_ - sent_at, 62000u);
  EXPECT_NE(std::find(a->game.exceptions.begin(), a->game.exceptions.end(),
                      std::make_tuple(kA, kB, uint32_t{1})),
            a->game.exceptions.end());
}

// The relay loses where the players' channels are (as when their NAT
// mappings changed): pings would still be answered, but the data goes
// nowhere. When the transport finds B silent, A's own channel and the one it
// joined negotiate again; the session, kept meanwhile, then carries what
// waited and what A sends after it, once and in order, and the game hears of
// no failure.
TEST_F(NatMgrTest, ASilentPeersChannelsNegotiateAgain) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  const size_t negotiations = relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ);
  relay_->ForgetMemberAddresses();
  ASSERT_TRUE(Send(a, kB, "waited", true));
  ASSERT_TRUE(Pump(
      {a},
      [&] {
        return relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ) >= negotiations + 2;
      },
      10000));
  EXPECT_EQ(a->impl->BindingPairs(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kA, kB}}));
  ASSERT_TRUE(Send(a, kB, "again", true));
  ASSERT_TRUE(Pump(
      {a, b}, [b] { return b->game.Has("again"); }, 10000));
  const std::vector<std::string> reliable{"waited", "again"};
  EXPECT_EQ(GotOf(b, reliable), reliable);
  Settle({a, b}, 200);
  EXPECT_TRUE(a->game.exceptions.empty());
}

// A cut takes B's acknowledgement of a package B delivered, and lasts past
// A's 30 s of silence. The link is back within the wait after it: A's
// session, kept meanwhile, hears B acknowledge the package (B takes the
// repeat as delivered), and the game is told of no failure, since nothing
// was lost. B has the package once, and A's next one after it.
TEST_F(NatMgrTest, APackageTheCutLeftUnacknowledgedIsNotReportedLost) {
  Side* a = nullptr;
  Side* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectFast(&a, &b));
  const size_t data = relay_->CountOf(NAT_CHANNEL_CMD_DATA);
  ASSERT_TRUE(Send(a, kB, "delivered", true));
  a->impl->WorkerPass();
  ASSERT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_DATA, data + 1, 2000));
  ChannelRelaySwitches silent;
  silent.silent = true;
  relay_->SetSwitches(silent);
  ASSERT_TRUE(Pump({b}, [b] { return b->game.Has("delivered"); }));
  const uint64_t cut_at = now_;
  Pump(
      {a, b}, [&] { return now_ >= cut_at + 40000; }, 20000);
  relay_->SetSwitches(ChannelRelaySwitches{});
  ASSERT_TRUE(Send(a, kB, "after", true));
  ASSERT_TRUE(Pump(
      {a, b}, [b] { return b->game.Has("after"); }, 10000));
  Settle({a, b}, 400);
  const std::vector<std::string> reliable{"delivered", "after"};
  EXPECT_EQ(GotOf(b, reliable), reliable);
  EXPECT_TRUE(a->game.exceptions.empty());
  EXPECT_EQ(a->impl->BindingPairs(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kA, kB}}));
}

// A plays B and C. B's side stops (its process hangs), and A's transport
// finds B silent: the channel A joined from B negotiates again, but A's own
// channel, which carries A's packages to C too and whose way C's
// acknowledgements show sound, stays online. C's traffic goes on without a
// gap: every unreliable package A sends C meanwhile arrives.
TEST_F(NatMgrTest, OnePeersSilenceLeavesTheOwnChannelToTheOthers) {
  constexpr uint64_t kC = 300;
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Side* c = MakeSide(kC);
  a->connections->set_offer_fast_form(true);
  c->connections->set_offer_fast_form(true);
  Connect(a, b);
  Connect(a, c);
  auto online = [a](bool own, uint64_t owner) {
    for (const auto& channel : a->impl->channels()) {
      if (channel->local_id() != kA || !channel->is_private()) continue;
      if (own ? channel->creator() : channel->owner_id() == owner) {
        return channel->state() == 4;
      }
    }
    return false;
  };
  ASSERT_TRUE(online(true, kA));
  ASSERT_TRUE(online(false, kB));
  ASSERT_TRUE(Send(a, kB, "to b", true));
  bool own_left = false;
  bool joined_left = false;
  uint32_t sent = 0;
  const uint64_t start = now_;
  Pump(
      {a, c},
      [&] {
        EXPECT_TRUE(Send(a, kC, "u" + std::to_string(sent++), false));
        if (sent % 20 == 0) {
          EXPECT_TRUE(Send(a, kC, "r", true));
        }
        own_left = own_left || !online(true, kA);
        joined_left = joined_left || !online(false, kB);
        return now_ >= start + 35000;
      },
      10000);
  Settle({a, c}, 100);
  EXPECT_TRUE(joined_left);
  EXPECT_FALSE(own_left);
  uint32_t got = 0;
  for (const Game::Package& p : c->game.packages) got += p.data[0] == 'u';
  EXPECT_EQ(got, sent);
  EXPECT_GT(sent, 6000u);
}

// B's transport gives up on A (B's side of a cut) in the pass right after it
// delivered A's package, before its acknowledgement left. A's connection
// lives on and sends the package again to B's next one, renumbered for the
// new stream: B's game gets it once, and A hears of no failure.
TEST_F(NatMgrTest, APackageDeliveredBeforeTheReceiversSessionFailedComesOnce) {
  Side* a = nullptr;
  Side* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectFast(&a, &b));
  ASSERT_TRUE(Send(a, kB, "once", true));
  a->impl->WorkerPass();
  ASSERT_TRUE(Pump({b}, [b] { return b->game.Has("once"); }));
  {
    std::lock_guard<platform::CriticalSection> hold(b->impl->adapter_lock());
    b->impl->OnRtransUnreachable(kB, kA);
  }
  b->impl->WorkerPass();
  ASSERT_TRUE(b->impl->BindingPairs().empty());
  ASSERT_TRUE(Send(a, kB, "after", true));
  ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("after"); }));
  Settle({a, b}, 200);
  const std::vector<std::string> reliable{"once", "after"};
  EXPECT_EQ(GotOf(b, reliable), reliable);
  EXPECT_TRUE(a->game.exceptions.empty());
}

// --- Local users and limits -------------------------------------------------

TEST_F(NatMgrTest, LocalUsersGetPackagesAtOnce) {
  Side* a = MakeSide(kA);
  a->impl->ActivateUser(300);
  ASSERT_TRUE(Send(a, 300, "local", true, 42));
  ASSERT_EQ(a->game.packages.size(), 1u);
  EXPECT_EQ(a->game.packages[0].from, kA);
  EXPECT_EQ(a->game.packages[0].to, 300u);
  EXPECT_EQ(a->game.packages[0].type, 42u);
  EXPECT_EQ(a->game.packages[0].flag, 1);
  ASSERT_TRUE(Send(a, kA, "to the module", false, 43, 300));
  EXPECT_EQ(a->game.packages.size(), 2u);
  // A sender that is not one of this process's users delivers nothing.
  EXPECT_FALSE(Send(a, 300, "forged", true, 42, 400));
  // The receiver's blocked types hold for local deliveries too.
  a->impl->BlockMessageType(300, 42, true);
  a->impl->WorkerPass();
  EXPECT_FALSE(Send(a, 300, "blocked", true, 42));
  EXPECT_TRUE(Send(a, 300, "other type", true, 41));
  EXPECT_EQ(a->game.packages.size(), 3u);
  EXPECT_FALSE(a->game.Has("forged"));
  EXPECT_FALSE(a->game.Has("blocked"));
  // A reliable package the receiver cannot take now is refused to its
  // sender, who may send it again; an unreliable one is delivered.
  a->game.hold_reliable = true;
  EXPECT_FALSE(Send(a, 300, "held", true, 41));
  EXPECT_TRUE(Send(a, 300, "datagram", false, 41));
  a->game.hold_reliable = false;
  EXPECT_TRUE(Send(a, 300, "held", true, 41));
  EXPECT_EQ(a->game.packages.size(), 5u);
}

// The line of each transport datagram a game sends keeps its text while
// the logger formats it off the game thread.
std::vector<std::string> g_remote_send_lines;

void CaptureRemoteSendLine(int level, const char*, int, const char* text) {
  if (level == kLogTrace &&
      std::string_view(text).starts_with("[NatMgr]SendRemotePacketToUser,")) {
    g_remote_send_lines.emplace_back(text);
  }
}

TEST_F(NatMgrTest, ADatagramsSendLineKeepsItsText) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  g_remote_send_lines.clear();
  SetLogHook(&CaptureRemoteSendLine);
  const std::string state = Pattern(128, 4);
  const bool sent = Send(a, kB, state, false, 9);
  SetLogHook(nullptr);
  ASSERT_TRUE(sent);
  ASSERT_EQ(g_remote_send_lines.size(), 1u);
  const std::string head =
      "[NatMgr]SendRemotePacketToUser, sender=" + std::to_string(kA) +
      ", receiver=" + std::to_string(kB) + ", size=";
  const std::string& line = g_remote_send_lines[0];
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  // The transport's datagram: the state behind the transport's header.
  const std::string size = line.substr(head.size());
  ASSERT_FALSE(size.empty()) << line;
  ASSERT_EQ(size.find_first_not_of("0123456789"), std::string::npos) << line;
  EXPECT_GT(std::stoul(size), state.size());
  EXPECT_LT(std::stoul(size), state.size() + 64);
}

// Every trace line of the path's, as its statement hands it over.
std::mutex g_package_lines_lock;
std::vector<std::string> g_package_lines;

void CapturePackageLine(int level, const char*, int, const char* text) {
  std::lock_guard<std::mutex> hold(g_package_lines_lock);
  if (level == kLogTrace) g_package_lines.emplace_back(text);
}

// The lines of an unreliable package, sent and received, read as their
// printf formats write them ("0x%p" is "0x0x" and the hex digits) while
// the logger formats them off the sending and reading threads.
TEST_F(NatMgrTest, AnUnreliablePackagesLinesKeepTheirTexts) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  const size_t before = b->game.packages.size();
  g_package_lines.clear();
  SetLogHook(&CapturePackageLine);
  const std::string state = Pattern(128, 4);
  ASSERT_TRUE(Send(a, kB, state, false, 9));
  EXPECT_TRUE(Pump({a, b}, [&] { return b->game.packages.size() > before; }));
  SetLogHook(nullptr);
  const std::string ids =
      "sender=" + std::to_string(kA) + ", receiver=" + std::to_string(kB);
  const std::string address = "0x0x[0-9a-f]+";
  const std::string kExpected[] = {
      "\\[NatMgr\\]SendPackageToUser, " + ids +
          ", reliable=false, size=128, message_type=9",
      "\\[RTRANSV1\\]Connection::SendUnreliableData Success, conn=" + address +
          ", package_seq=[0-9]+, packet_seq=[0-9]+",
      "\\[RTRANSV1\\]Connection::OnRecvNetworkData, conn=" + address +
          ", packet_seq=[0-9]+, reliable=false",
      "\\[RTRANSV1\\]Connection::OnRecvPacket, conn=" + address +
          ", packet_seq=[0-9]+, bigmode=false",
      "\\[NatMgr\\]PackageRecievedCallback, " + ids +
          ", reliable=false, size=128, message_type=9",
  };
  std::lock_guard<std::mutex> hold(g_package_lines_lock);
  for (const std::string& expected : kExpected) {
    const std::regex line(expected);
    EXPECT_TRUE(std::any_of(
        g_package_lines.begin(), g_package_lines.end(),
        [&](const std::string& text) { return std::regex_match(text, line); }))
        << expected;
  }
}

TEST_F(NatMgrTest, SendsOutsideTheLimitsAreRefused) {
  Side* idle = MakeSide(kB, false);
  EXPECT_FALSE(Send(idle, kA, "x", true));  // before Start
  Side* a = MakeSide(kA);
  const std::string one = "x";
  struct Case {
    uint64_t from;
    uint64_t to;
    const void* data;
    uint32_t size;
  } kCases[] = {
      {0, kB, one.data(), 1},
      {kA, 0, one.data(), 1},
      {kA, kB, nullptr, 1},
      {kA, kB, one.data(), 0},
      {kA, kB, one.data(), kMaxGamePackageBytes + 1},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(
        a->impl->SendPackageToUser(c.from, c.to, c.data, c.size, true, 0, 1));
  }
  const std::string most = Pattern(kMaxGamePackageBytes, 4);
  EXPECT_TRUE(Send(a, kB, most, true));
  // The transport refuses an unreliable package above 1200 bytes.
  EXPECT_TRUE(Send(a, kB, Pattern(1200, 6), false));
  EXPECT_FALSE(Send(a, kB, Pattern(1201, 6), false));
  ASSERT_TRUE(Pump({a}, [this, a] { return OwnChannel(a) != 0; }));
  const std::string datagram = Pattern(1301, 5);
  std::lock_guard<platform::CriticalSection> hold(a->impl->adapter_lock());
  rtrans_v1::Connection_v1* connection = a->impl->ConnectionOf(kA, kB);
  ASSERT_NE(connection, nullptr);
  auto* binding = static_cast<RtransAdapter*>(connection->adapter());
  EXPECT_TRUE(a->impl->SendRemotePacketToUser(
      *binding, reinterpret_cast<const uint8_t*>(datagram.data()), 1300));
  EXPECT_FALSE(a->impl->SendRemotePacketToUser(
      *binding, reinterpret_cast<const uint8_t*>(datagram.data()), 1301));
}

// Sends to peers who never come hold what the bound over all pairs lets
// them, and a send past it is refused; the peer who is there is still
// served within its session, and what the absent peers held goes with
// their sessions.
TEST_F(NatMgrTest, SendsToAbsentPeersAreBoundedOverAllPairs) {
  all_pairs_.max_bytes = 5u << 19;  // 2.5 MiB
  all_pairs_.max_pairs = 3;
  max_bindings_ = 6;
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  const std::string big = Pattern(1 << 20, 9);
  struct Case {
    uint64_t to;
    const std::string* data;
    bool reliable;
    bool taken;
  } const kCases[] = {
      {1001, &big, true, true},      {1002, &big, true, true},
      {1003, &big, true, false},      // past the bytes of all pairs
      {1003, nullptr, true, true},    // a small one fits
      {1004, nullptr, true, false},   // a fourth pair holding sends
      {1004, nullptr, false, false},  // nor opens one unreliably
      {kB, nullptr, false, true},     // B's session goes on
      {1001, nullptr, true, true},    // so do the pairs that hold sends
  };
  const std::string small = "small";
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.to << (c.reliable ? " r" : " u"));
    EXPECT_EQ(Send(a, c.to, c.data != nullptr ? *c.data : small, c.reliable),
              c.taken);
  }
  ASSERT_TRUE(Pump({a, b}, [b] { return b->game.Has("small"); }));
  // The absent peers' sessions end at the transport's silence bound and the
  // wait after it; their room is free again.
  ASSERT_TRUE(Pump(
      {a}, [a] { return a->impl->BindingPairs().size() == 1; }, 20000));
  EXPECT_TRUE(Send(a, 1004, big, true));
}

// Bindings are bounded over all local users: past the bound a send that
// would make one more is refused.
TEST_F(NatMgrTest, BindingsAreBounded) {
  max_bindings_ = 3;
  Side* a = MakeSide(kA);
  ASSERT_TRUE(LoggedIn({a}));
  for (uint64_t to : {1001, 1002, 1003}) {
    EXPECT_TRUE(Send(a, to, "x", false)) << to;
  }
  EXPECT_FALSE(Send(a, 1004, "x", false));
  EXPECT_FALSE(Send(a, 1004, "x", true));
  EXPECT_TRUE(Send(a, 1001, "x", true));
  EXPECT_EQ(a->impl->BindingPairs().size(), 3u);
}

// --- Operations -------------------------------------------------------------

TEST_F(NatMgrTest, AnActivationBeforeStartIsRequestedAfterTheLogin) {
  Side* a = MakeSide(kA, false);
  a->impl->ActivateUser(101);
  EXPECT_TRUE(a->online->IsVelkIdActivated(101));
  ASSERT_TRUE(a->impl->Start());
  a->impl->WorkerBegin();
  ASSERT_TRUE(Pump(
      {a}, [this] { return nat_->CountOf(p2p::kNatCmdAppendUsersReq) == 1; }));
  const auto received = nat_->Received();
  size_t login = received.size(), append = 0;
  for (size_t i = 0; i < received.size(); ++i) {
    if (received[i].command == p2p::kNatCmdLoginReq && login == received.size())
      login = i;
    if (received[i].command == p2p::kNatCmdAppendUsersReq) append = i;
  }
  EXPECT_LT(login, append);
  a->impl->DeactivateUser(101);
  EXPECT_FALSE(a->online->IsVelkIdActivated(101));
}

TEST_F(NatMgrTest, ADeactivationIsRequestedInTheNextPass) {
  Side* a = MakeSide(kA);
  ASSERT_TRUE(LoggedIn({a}));
  a->impl->ActivateUser(101);
  ASSERT_TRUE(Pump({a}, [a] { return a->online->IsVelkIdOnline(101); }));
  ASSERT_EQ(nat_->CountOf(p2p::kNatCmdRemoveUsersReq), 0u);

  a->impl->DeactivateUser(101);
  // Out of the activated set at once; the server hears of it only when the
  // worker runs the queue.
  EXPECT_FALSE(a->online->IsVelkIdActivated(101));
  EXPECT_EQ(nat_->CountOf(p2p::kNatCmdRemoveUsersReq), 0u);
  now_ += 5;
  a->impl->WorkerPass();
  ASSERT_TRUE(nat_->WaitFor(p2p::kNatCmdRemoveUsersReq, 1, 5000));
  for (const sandbox::NatDatagram& d : nat_->Received()) {
    if (d.command == p2p::kNatCmdRemoveUsersReq) {
      EXPECT_EQ(d.user_id, kA);
    }
  }
  ASSERT_TRUE(Pump({a}, [this] {
    const auto users = nat_->Users();
    return std::find(users.begin(), users.end(), 101) == users.end();
  }));
  EXPECT_FALSE(a->online->IsVelkIdOnline(101));
  Settle({a});
  EXPECT_EQ(nat_->CountOf(p2p::kNatCmdRemoveUsersReq), 1u);
}

TEST_F(NatMgrTest, BlocksReachTheOwnChannel) {
  Side* a = MakeSide(kA);
  ASSERT_TRUE(LoggedIn({a}));
  // Before the channel exists: remembered, sent once it is made.
  a->impl->BlockMessageType(kA, 5, true);
  a->impl->WorkerPass();
  EXPECT_EQ(relay_->CountOf(NAT_CHANNEL_CMD_BLOCK_MSG_TYPE), 0u);
  ASSERT_TRUE(Send(a, kB, "opens the channel", true));
  ASSERT_TRUE(Pump({a}, [this] {
    return relay_->CountOf(NAT_CHANNEL_CMD_BLOCK_MSG_TYPE) == 1;
  }));
  // A type never blocked is still unblocked at the relay.
  a->impl->BlockMessageType(kA, 6, false);
  ASSERT_TRUE(Pump({a}, [this] {
    return relay_->CountOf(NAT_CHANNEL_CMD_UNBLOCK_MSG_TYPE) == 1;
  }));
}

TEST_F(NatMgrTest, InvitationsThatNeedNoAnswerAreIgnored) {
  Side* a = MakeSide(kA);
  ASSERT_TRUE(LoggedIn({a}));
  ASSERT_TRUE(Send(a, kB, "opens the channel", true));
  ASSERT_TRUE(Pump({a}, [this, a] { return OwnChannel(a) != 0; }));
  struct Case {
    uint64_t from;
    uint64_t channel_id;
    std::string user_data;
    size_t requests;
  } kCases[] = {
      {kB, OwnChannel(a), kPrivateChannelUserData, 0},  // a channel A holds
      {kB, 999, "a room", 0},                           // not private
      {300, 998, kPrivateChannelUserData, 1},           // a new private one
      // From the peer A sent to: A opened the pair, and joins unasked.
      {kB, 999, kPrivateChannelUserData, 0},
  };
  for (const Case& c : kCases) {
    NetRelayChlInfo channel;
    channel.set_channel_id(c.channel_id);
    channel.set_user_data(c.user_data);
    a->game.requests.clear();
    a->impl->OnInviteUserNotify(
        p2p::MakeNatUserKey(c.from, direct_test::kGameId),
        p2p::MakeNatUserKey(kA, direct_test::kGameId), channel);
    EXPECT_EQ(a->game.requests.size(), c.requests) << c.channel_id;
  }
  // Closing a session with a peer whose channel A never joined changes
  // nothing.
  const size_t channels = a->impl->channel_count();
  a->impl->CloseSession(kA, 999);
  Settle({a});
  EXPECT_EQ(a->impl->channel_count(), channels);
  for (const auto& channel : a->impl->channels()) {
    EXPECT_EQ(channel->state(), 4);
  }
}

TEST_F(NatMgrTest, OnlyFailuresOfPrivateChannelsReachTheGame) {
  Side* a = MakeSide(kA);
  struct Case {
    std::string user_data;
    uint32_t kind;
    bool reported;
  } kCases[] = {
      {kPrivateChannelUserData, 0, false},
      {kPrivateChannelUserData, 1, true},
      {kPrivateChannelUserData, 11, true},
      {kPrivateChannelUserData, 12, false},
      {"a room", 3, false},
  };
  for (const Case& c : kCases) {
    a->game.exceptions.clear();
    a->impl->OnChannelException(kA, 77, c.user_data, c.kind);
    if (c.reported) {
      ASSERT_EQ(a->game.exceptions.size(), 1u) << c.kind;
      EXPECT_EQ(a->game.exceptions[0],
                std::make_tuple(kA, uint64_t{0}, uint32_t{1}));
    } else {
      EXPECT_TRUE(a->game.exceptions.empty()) << c.kind;
    }
  }
}

// --- Worker and timer -------------------------------------------------------

TEST_F(NatMgrTest, TheWorkerReportsHowTheOnlineManagerStarted) {
  struct Case {
    bool servers;
    bool fail_socket;
    int32_t status;
  } kCases[] = {{true, false, 0}, {false, false, 2}, {true, true, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    sides_.clear();
    sandbox::ClientConfigAnswer answer = config_answer_;
    if (!c.servers) answer.first_domain = answer.second_domain = "";
    backend_->SetClientConfigAnswer(answer);
    Side* a = MakeSide(kA, false);
    a->fail_socket = c.fail_socket;
    const size_t before = qos_.Of(kNatMgrStartQosId).size();
    ASSERT_TRUE(a->impl->Start());
    a->impl->WorkerBegin();
    const auto items = qos_.Of(kNatMgrStartQosId);
    ASSERT_EQ(items.size(), before + 1);
    ASSERT_EQ(items.back().int_values.size(), 3u);
    EXPECT_EQ(items.back().int_values[0], c.status);
    EXPECT_GE(items.back().int_values[1], 0);
    EXPECT_EQ(items.back().int_values[2], 200);
    // The first answer named no relay mode: the mode stays as it was.
    EXPECT_TRUE(a->modes.empty());
    // Without an online socket and a channel a pass sleeps 20 ms.
    a->impl->WorkerPass();
    if (c.status != 0) {
      EXPECT_EQ(a->sleeps, std::vector<uint32_t>{20});
    } else {
      EXPECT_TRUE(a->sleeps.empty());
    }
  }
}

TEST_F(NatMgrTest, StoppingEndsEveryChannelAndLogsOutOnce) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  relay_->ClearReceived();
  a->impl->WorkerEnd();
  a->impl->Stop();
  size_t quits = 0;
  for (const auto& d : relay_->Received()) {
    if (d.command == NAT_CHANNEL_CMD_NOTIFY &&
        d.notify_type == NAT_CHANNEL_NOTIFY_USER_QUIT && d.user_id == kA) {
      ++quits;
    }
  }
  EXPECT_EQ(quits, 2u);  // its own channel and B's
  EXPECT_TRUE(nat_->WaitFor(p2p::kNatCmdLogout, 1, 2000));
  EXPECT_EQ(nat_->CountOf(p2p::kNatCmdLogout), 1u);
  EXPECT_FALSE(a->impl->running());
  EXPECT_FALSE(Send(a, kB, "after stop", true));
}

// A peer that quits (its manager stops: the game's VelkFinalize) is heard
// at once, with unreliable traffic only too: its channel notices end the
// pair, and the game hears one failure for it, long before the transport's
// silence bound.
TEST_F(NatMgrTest, APeersQuitIsHeardAtOnce) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  ASSERT_TRUE(Send(b, kA, "unreliable", false));
  ASSERT_TRUE(Pump({a, b}, [a] { return a->game.Has("unreliable"); }));
  b->impl->WorkerEnd();
  b->impl->Stop();
  const auto gone = std::make_tuple(kA, kB, uint32_t{1});
  // 2 s of the clock at most.
  ASSERT_TRUE(Pump(
      {a},
      [a, &gone] {
        return std::count(a->game.exceptions.begin(), a->game.exceptions.end(),
                          gone) != 0;
      },
      400));
  Settle({a}, 400);
  EXPECT_EQ(
      std::count(a->game.exceptions.begin(), a->game.exceptions.end(), gone),
      1);
  EXPECT_TRUE(a->impl->BindingPairs().empty());
}

TEST_F(NatMgrTest, TheTimerTakesAWholeRelayModeOnly) {
  Side* a = MakeSide(kA);
  a->modes.clear();
  struct Case {
    uint32_t result;
    std::vector<std::string> configs;
    uint32_t interval;
    size_t modes;
  } kCases[] = {
      {0,
       {"base_relay_mode=1", "target_relay_mode=2", "relay_match_ratio=30",
        "relay_mode_update_interval=60000"},
       60000,
       1},
      {0, {"base_relay_mode=1", "relay_mode_update_interval=90000"}, 90000, 0},
      {5,
       {"base_relay_mode=1", "target_relay_mode=2", "relay_match_ratio=3"},
       300000,
       0},
  };
  for (const Case& c : kCases) {
    a->modes.clear();
    sandbox::ClientConfigAnswer answer = config_answer_;
    answer.result = c.result;
    answer.other_configs = c.configs;
    backend_->SetClientConfigAnswer(answer);
    EXPECT_EQ(a->impl->TimerRound(300000), c.interval);
    EXPECT_EQ(a->modes.size(), c.modes);
  }
}

TEST_F(NatMgrTest, PastSixtyFourSocketsTheRestWaitButStillStep) {
  Side* a = MakeSide(kA);
  ASSERT_TRUE(LoggedIn({a}));
  constexpr uint64_t kFirst = 1000;
  constexpr size_t kUsers = 70;
  for (uint64_t user = kFirst; user < kFirst + kUsers; ++user) {
    a->impl->ActivateUser(user);
    ASSERT_TRUE(Send(a, kB, "opens a channel", true, 7, user));
  }
  // Every channel ran its steps past the socket and the relay request,
  // polled or not.
  ASSERT_TRUE(Pump({a}, [a] {
    if (a->impl->channel_count() < kUsers) return false;
    for (const auto& channel : a->impl->channels()) {
      if (channel->state() < 2) return false;
    }
    return true;
  }));
  EXPECT_EQ(a->most_polled, kMaxPolledSockets);
}

// --- Start and stop with threads --------------------------------------------

TEST_F(NatMgrTest, StartAndStopAtOnceAgainAndAgain) {
  NatMgrImpl::Options options;
  OnlineMgr::Options online_options;
  online_options.local_id = kA;
  OnlineMgr online(online_options);
  options.online = &online;
  options.local_id = kA;
  static const std::vector<IP2PNetworkingCallback*> kNone;
  options.callbacks = []() -> const std::vector<IP2PNetworkingCallback*>& {
    return kNone;
  };
  options.relay_mode = [](uint32_t, uint32_t, uint32_t) {};
  NatMgrImpl impl(options);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(impl.Start());
    EXPECT_TRUE(impl.Start());  // already running
    EXPECT_NE(impl.hand_over_port(), 0);
    impl.Stop();
    EXPECT_FALSE(impl.running());
    EXPECT_EQ(impl.hand_over_port(), 0);
  }
  impl.Stop();  // stopped already
}

// A game that looks for packages without a pause between its looks, on its
// own thread: the worker still gets its passes (a reliable package B sends
// leaves from B's worker), and B's quit, and a start and a quit again, come
// while the game goes on looking. After the quit the game reads nothing.
TEST_F(NatMgrTest, AGameLookingWithoutPauseLeavesTheWorkerItsPassesAndItsQuit) {
  Side* a = MakeSide(kA, true, true);
  Side* b = MakeSide(kB, true, true);
  ConnectThreaded(a, b);
  // Before the game looks, only the worker reads.
  ASSERT_TRUE(Send(a, kB, "before the game", false));
  ASSERT_TRUE(WaitFor([&] { return HasReceived(b, "before the game"); }));
  LookingGame game([b] {
    const size_t before = b->game.Received().size();
    b->impl->DrainWaiting();
    return b->game.Received().size() != before;
  });
  // Until the game has read some itself: it looks beside a live worker.
  auto game_delivered = [&] {
    std::lock_guard<std::mutex> hold(b->game.lock);
    return b->game.delivering_threads.count(game.id()) != 0;
  };
  ASSERT_TRUE(WaitFor([&] {
    Send(a, kB, "w", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return game_delivered();
  }));
  for (int i = 0; i < 5; ++i) {
    const std::string answer = "answer " + std::to_string(i);
    ASSERT_TRUE(Send(b, kA, answer, true));
    ASSERT_TRUE(Send(a, kB, "state " + std::to_string(i), false));
    EXPECT_TRUE(WaitFor([&] { return HasReceived(a, answer); })) << answer;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Send(a, kB, "late " + std::to_string(round), false));
    b->impl->Stop();
    game.SetStopped(true);
    EXPECT_FALSE(b->impl->running());
    // What A sends now waits for no one.
    ASSERT_TRUE(Send(a, kB, "after " + std::to_string(round), false));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    game.SetStopped(false);
    ASSERT_TRUE(b->impl->Start());
  }
  b->impl->Stop();
  game.Join();
  EXPECT_EQ(game.reads_after_stop(), 0);
  std::lock_guard<std::mutex> hold(b->game.lock);
  EXPECT_EQ(b->game.delivering_threads.size(), 2u);
}

// The game's drain and the worker read the same sockets on two threads: a
// numbered unreliable stream, with a reliable package early on, arrives whole
// and in order while B's game reads beside its worker, while its worker
// leaves the sockets to it, and after the game stopped reading.
TEST_F(NatMgrTest, AGameReadingBesideItsWorkerGetsEveryPackageInOrder) {
  Side* a = MakeSide(kA, true, true);
  Side* b = MakeSide(kB, true, true);
  ConnectThreaded(a, b);

  std::atomic<bool> reading{true};
  std::thread game([&] {
    while (reading) {
      b->impl->DrainWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // 3 s of state every 2 ms; the game stops reading after 2.5 s.
  std::vector<std::string> stream;
  const auto start = std::chrono::steady_clock::now();
  bool reliable_sent = false;
  bool ok = true;
  for (auto at = start; at < start + std::chrono::seconds(3);
       at += std::chrono::milliseconds(2)) {
    std::this_thread::sleep_until(at);
    if (at >= start + std::chrono::milliseconds(2500)) reading = false;
    if (!reliable_sent && at >= start + std::chrono::milliseconds(300)) {
      reliable_sent = true;
      ok = ok && Send(a, kB, "reliable", true);
    }
    stream.push_back("state " + std::to_string(stream.size()));
    ok = ok && Send(a, kB, stream.back(), false);
  }
  reading = false;
  game.join();
  EXPECT_TRUE(ok);
  {
    // Both read: the worker, and the game on its thread.
    std::lock_guard<std::mutex> hold(b->game.lock);
    EXPECT_EQ(b->game.delivering_threads.size(), 2u);
  }
  EXPECT_TRUE(WaitFor([&] {
    std::vector<std::string> got = b->game.Received();
    return !got.empty() && got.back() == stream.back();
  }));
  std::vector<std::string> got;
  for (const std::string& data : b->game.Received()) {
    if (data.rfind("state ", 0) == 0) got.push_back(data);
  }
  EXPECT_EQ(got, stream);
  EXPECT_TRUE(HasReceived(b, "reliable"));
}

TEST_F(NatMgrTest, AWorkerThatCannotStartLeavesTheManagerStopped) {
  Side* a = MakeSide(kA, false);
  a->fail_threads = true;
  EXPECT_FALSE(a->impl->Start());
  EXPECT_FALSE(a->impl->running());
  a->fail_threads = false;
  EXPECT_TRUE(a->impl->Start());
  EXPECT_TRUE(a->impl->running());
}

}  // namespace
}  // namespace velk::service

// --- The transport under the direct mode -----------------------------------
// (The reliable transport's own tests are in p2p/rtrans; these drive it
// through two players' managers and the channel relay.)

namespace velk::service {
namespace {

// Once both players' transports speak the fast form, a game's reliable send
// leaves at once on the game's thread, as an unreliable one does, straight
// from the own channel's socket to the relay: no pass of the sender's worker
// is needed. With the older form it waits for a pass to tick the transport,
// and leaves from that tick, not from the pass after it.
TEST_F(NatMgrTest, AReliableSendLeavesAtOnceInTheFastForm) {
  struct Case {
    bool fast;
  } kCases[] = {{true}, {false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fast);
    sides_.clear();
    Side* a = MakeSide(kA);
    Side* b = MakeSide(kB);
    a->connections->set_offer_fast_form(c.fast);
    b->connections->set_offer_fast_form(c.fast);
    Connect(a, b);
    {
      std::lock_guard<platform::CriticalSection> hold(a->impl->adapter_lock());
      ASSERT_EQ(a->impl->ConnectionOf(kA, kB)->fast_form(), c.fast);
    }
    ASSERT_TRUE(Send(a, kB, "at once", true));
    EXPECT_EQ(Pump(
                  {b}, [b] { return b->game.Has("at once"); }, 40),
              c.fast);
    a->impl->WorkerPass();
    EXPECT_TRUE(Pump({b}, [b] { return b->game.Has("at once"); }));
  }
}

// A datagram on every pass leaves the online channels' timers to the pass
// cadence, not to nothing: while B's packages keep A's worker busy, A's
// channels still ping the relay each ping interval.
TEST_F(NatMgrTest, ChannelTimersRunWhileDatagramsArriveEveryPass) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  Settle({a, b});
  const size_t pings = relay_->CountOf(NAT_CHANNEL_CMD_PING_REQ);
  const size_t got = a->game.packages.size();
  // 12 s of the clock, 5 ms a pass: past the 10 s ping interval.
  for (int pass = 0; pass < 2400; ++pass) {
    now_ += 5;
    ASSERT_TRUE(Send(b, kA, "state", false));
    a->impl->WorkerPass();
  }
  EXPECT_GT(a->game.packages.size(), got + 2000);
  // A's own channel and the one it joined, each once at least.
  EXPECT_GE(relay_->CountOf(NAT_CHANNEL_CMD_PING_REQ), pings + 2);
}

// A pass waits on its sockets no longer than until a transport's timer
// falls due: while B is silent, A's wait after each pass is at most what its
// connection has left before its next resend, and shorter than a full pass
// wait at least once.
TEST_F(NatMgrTest, APassWaitsNoLongerThanItsTransportsNextTimer) {
  Side* a = nullptr;
  Side* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectFast(&a, &b));
  ASSERT_TRUE(Send(a, kB, "unanswered", true));
  bool shorter = false;
  // A second of the clock: the first resend and the next.
  for (int pass = 0; pass < 200; ++pass) {
    a->impl->WorkerPass();
    uint32_t due = 0;
    {
      std::lock_guard<platform::CriticalSection> hold(a->impl->adapter_lock());
      due =
          std::max<uint32_t>(a->impl->ConnectionOf(kA, kB)->MsUntilDue(20), 1);
    }
    a->impl->WorkerPass();
    ASSERT_FALSE(a->wait_timeouts.empty());
    EXPECT_LE(a->wait_timeouts.back(), static_cast<int>(due)) << pass;
    shorter = shorter || due < 20;
    now_ += 5;
  }
  EXPECT_TRUE(shorter);
}

// The clock moves on while a pass waits, as a sleep lets it: a resend timer
// that fell due meanwhile is served by the tick that ends that pass, and the
// next wait, measured from the wait's end, ends by the following timer.
TEST_F(NatMgrTest, ATimerDueWhileThePassWaitsIsServedWhenTheWaitEnds) {
  Side* a = nullptr;
  Side* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectFast(&a, &b));
  ASSERT_TRUE(Send(a, kB, "unanswered", true));
  auto due_in = [a] {
    std::lock_guard<platform::CriticalSection> hold(a->impl->adapter_lock());
    return a->impl->ConnectionOf(kA, kB)->MsUntilDue(100);
  };
  uint64_t waited = 0;
  a->during_wait = [&](int timeout_ms) {
    if (timeout_ms <= 0) return;
    EXPECT_LE(timeout_ms, static_cast<int>(std::max<uint32_t>(due_in(), 1)));
    now_ += static_cast<uint64_t>(timeout_ms);
    waited += static_cast<uint64_t>(timeout_ms);
  };
  for (int pass = 0; pass < 100; ++pass) {
    a->impl->WorkerPass();
    EXPECT_GT(due_in(), 0u) << pass;
  }
  a->during_wait = nullptr;
  // The passes waited, rather than spun: the clock went on by their waits.
  EXPECT_GT(waited, 1000u);
}

// A one-way reliable stream (B sends nothing of its own) through the channel
// relay's lossy link: everything arrives once and in order, and soon.
TEST_F(NatMgrTest, AOneWayStreamUnderLossArrivesWholeAndSoon) {
  struct Case {
    uint32_t drop_percent;
    uint64_t seed;
  } kCases[] = {{10, 1}, {10, 2}, {30, 3}, {30, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.drop_percent << "% seed " << c.seed);
    sides_.clear();
    ChannelRelaySwitches switches;
    switches.data_loss.drop_percent = c.drop_percent;
    switches.loss_seed = c.seed;
    relay_->SetSwitches(switches);
    Side* a = MakeSide(kA);
    Side* b = MakeSide(kB);
    a->connections->set_offer_fast_form(true);
    b->connections->set_offer_fast_form(true);
    ASSERT_TRUE(LoggedIn({a, b}));
    std::vector<std::string> sent;
    for (int i = 0; i < 295; ++i) {
      sent.push_back(Pattern(1 + (i * 37) % 1200, i));
      ASSERT_TRUE(Send(a, kB, sent.back(), true));
    }
    // 10 s of the players' clocks.
    EXPECT_TRUE(Pump(
        {a, b}, [b] { return b->game.packages.size() >= 295; }, 2000));
    ASSERT_EQ(b->game.packages.size(), 295u);
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(b->game.packages[i].data, sent[i]) << i;
    }
    EXPECT_TRUE(a->game.exceptions.empty());
  }
}

// A game that reads its sockets in its frames takes unreliable traffic off
// them itself, and the worker's wait leaves them out; reliable traffic, a
// game that stops reading and an operation put them back at once. A numbered
// unreliable stream goes on through every switch and arrives whole and in
// order, whoever read it.
TEST_F(NatMgrTest, AReadingGameLeavesOnlyUnreliableTrafficOutOfTheWait) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  // Whether B's last pass waited on a socket of one of its online channels.
  auto watched = [b] {
    b->polled.clear();
    b->impl->WorkerPass();
    if (b->polled.empty()) return false;
    for (const auto& channel : b->impl->channels()) {
      if (channel->state() != 4) continue;
      const std::vector<platform::SocketHandle>& wait = b->polled.front();
      if (std::find(wait.begin(), wait.end(), channel->socket()) !=
          wait.end()) {
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> stream;
  bool game_reads = true;
  // `ms` of both players' clocks, 5 ms a pass: A sends its state every 10
  // ms, B's game reads every 30 ms while it reads at all.
  auto play = [&](int ms) {
    for (int pass = 0; pass < ms / 5; ++pass) {
      now_ += 5;
      if (pass % 2 == 0) {
        stream.push_back("state " + std::to_string(stream.size()));
        ASSERT_TRUE(Send(a, kB, stream.back(), false));
      }
      a->impl->WorkerPass();
      b->impl->WorkerPass();
      if (game_reads && pass % 6 == 0) b->impl->DrainWaiting();
    }
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool reads;
    int ms;
    bool watched;
  } kSteps[] = {
      {"just after the reliable handshake", [] {}, true, 100, true},
      {"unreliable only, the game reading", [] {}, true, 1200, false},
      {"a reliable package arrives",
       [&] { ASSERT_TRUE(Send(a, kB, "reliable in", true)); }, true, 30, true},
      {"unreliable only again", [] {}, true, 1200, false},
      {"a reliable package leaves",
       [&] { ASSERT_TRUE(Send(b, kA, "reliable out", true)); }, true, 0, true},
      {"unreliable only once more", [] {}, true, 1200, false},
      {"the game stops reading", [] {}, false, 100, true},
      {"the game never reads", [] {}, false, 1200, true},
      {"the game reads again", [] {}, true, 100, false},
      {"an operation", [&] { b->impl->BlockMessageType(kB, 99, true); }, true,
       0, true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    step.act();
    game_reads = step.reads;
    play(step.ms);
    EXPECT_EQ(watched(), step.watched);
  }
  play(100);
  Settle({a, b});
  EXPECT_TRUE(b->game.Has("reliable in"));
  EXPECT_TRUE(a->game.Has("reliable out"));
  EXPECT_EQ(GotOf(b, stream), stream);
}

// While the game reads its sockets, a pass waits until the game's last read
// turns 70 ms old (kGameLeftReadMs), at least a pass's 20 ms, and then reads
// the sockets only when the game has not looked since: a read the game made
// during the wait leaves them to it, and a read exactly that old still
// counts.
TEST_F(NatMgrTest, AQuietPassWaitsForTheGamesReadToTurnStale) {
  Side* a = MakeSide(kA);
  Side* b = MakeSide(kB);
  Connect(a, b);
  // Unreliable state every 10 ms, B's game reading every 30 ms, until B's
  // worker leaves the sockets to the game.
  for (int pass = 0; pass < 300; ++pass) {
    now_ += 5;
    if (pass % 2 == 0) {
      ASSERT_TRUE(Send(a, kB, "state", false));
    }
    a->impl->WorkerPass();
    b->impl->WorkerPass();
    if (pass % 6 == 0) b->impl->DrainWaiting();
  }
  // Whether the pass looked at the channels' sockets itself after its wait
  // (and after the game's own look in it): a look without waiting.
  size_t waited_until = 0;
  auto looked_after_wait = [b, &waited_until] {
    for (size_t i = waited_until; i < b->polled.size(); ++i) {
      if (b->wait_timeouts[i] == 0 && !b->polled[i].empty()) return true;
    }
    return false;
  };
  struct Case {
    const char* what;
    uint64_t read_ago_ms;  // the game's last read before the pass
    bool reads_in_wait;    // the game reads again just before the wait ends
    int timeout_ms;
    bool worker_reads;
  } kCases[] = {
      {"the game read just now", 0, false, 70, false},
      {"the game read 15 ms ago", 15, false, 55, false},
      {"the game read 30 ms ago", 30, false, 40, false},
      {"the game read 55 ms ago", 55, false, 20, true},
      {"the game reads again during the wait", 55, true, 20, false},
      {"the game read 65 ms ago", 65, false, 20, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Send(a, kB, "state", false));
    a->impl->WorkerPass();
    now_ += 5;
    b->impl->DrainWaiting();
    now_ += c.read_ago_ms;
    waited_until = 0;
    b->during_wait = [&](int timeout_ms) {
      if (timeout_ms == 0 || waited_until != 0) return;
      now_ += static_cast<uint64_t>(timeout_ms);
      if (c.reads_in_wait) b->impl->DrainWaiting();
      waited_until = b->polled.size();
    };
    b->polled.clear();
    b->wait_timeouts.clear();
    b->impl->WorkerPass();
    b->during_wait = nullptr;
    ASSERT_FALSE(b->wait_timeouts.empty());
    EXPECT_EQ(b->wait_timeouts[0], c.timeout_ms);
    EXPECT_EQ(looked_after_wait(), c.worker_reads);
  }
}

// A quiet worker, whose passes only look between the quiet cadence's
// timers, still pings the relays on time and still hands a reliable package
// the game's read took its acknowledgement, so the sender's stream moves on.
TEST_F(NatMgrTest, AQuietWorkerKeepsItsTimersAndAcknowledges) {
  Side* a = nullptr;
  Side* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectFast(&a, &b));
  // A frame of 33 ms: A's state to B, both workers' passes, B's game read.
  auto frame = [&] {
    now_ += 33;
    ASSERT_TRUE(Send(a, kB, "state", false));
    a->impl->WorkerPass();
    b->impl->WorkerPass();
    b->impl->DrainWaiting();
  };
  for (int i = 0; i < 60; ++i) frame();
  const size_t pings = relay_->CountOf(NAT_CHANNEL_CMD_PING_REQ);
  // 12 s of frames: past the 10 s ping interval of B's two channels.
  for (int i = 0; i < 360; ++i) frame();
  EXPECT_GE(relay_->CountOf(NAT_CHANNEL_CMD_PING_REQ), pings + 2);
  ASSERT_TRUE(Send(a, kB, "reliable", true));
  for (int i = 0; i < 10 && !b->game.Has("reliable"); ++i) frame();
  ASSERT_TRUE(b->game.Has("reliable"));
  // B's acknowledgement reaches A within a few frames.
  bool acknowledged = false;
  for (int i = 0; i < 10 && !acknowledged; ++i) {
    frame();
    std::lock_guard<platform::CriticalSection> hold(a->impl->adapter_lock());
    acknowledged = a->impl->ConnectionOf(kA, kB)->waiting_packets() == 0;
  }
  EXPECT_TRUE(acknowledged);
}

}  // namespace
}  // namespace velk::service
