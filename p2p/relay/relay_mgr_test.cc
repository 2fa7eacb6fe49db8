// The relay manager's worker over real loopback sockets and scripted
// components: the reactor, the ticks, the queue with its wake-ups, and the
// worker's start, stop and restart.
#include "p2p/relay/relay_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "p2p/p2sp/looking_game_test_support.h"
#include "p2p/p2sp/p2p_test_support.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "p2p/relay/nat_relay_mediator.h"
#include "p2p/relay/p2sp_rtrans_adapter.h"
#include "p2p/relay/scripted_relay_components_test_support.h"

namespace velk::service {
namespace {

// Polls `done` until it holds or ten seconds passed; the limit only keeps a
// broken build from hanging, it measures nothing.
bool WaitUntil(const std::function<bool()>& done) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts what the worker reports for its sockets, and drains what arrives.
class CountingHandler final : public IVelkSocketEventHandler {
 public:
  void OnReadable(platform::SocketHandle s) override {
    char buffer[64];
    while (platform::ReceiveOnce(s, buffer, sizeof(buffer), nullptr) > 0) {
    }
    ++reads;
    if (on_read) on_read();
  }
  void OnWritable(platform::SocketHandle) override { ++writes; }
  void OnExcpetion(platform::SocketHandle) override {
    ++exceptions;
    if (on_exception) on_exception();
  }
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> exceptions{0};
  std::function<void()> on_read;
  std::function<void()> on_exception;
};

// A loopback UDP socket that holds one datagram from the start.
struct ReadySocket {
  ReadySocket() {
    socket = platform::BindUdp(scripted::Loopback(), 0, &port, nullptr);
    platform::SetSocketNonBlocking(socket, true, nullptr);
  }
  ~ReadySocket() { platform::CloseSocket(socket); }
  void Poke() const {
    platform::SocketHandle sender = platform::CreateUdpSocket(nullptr);
    platform::SendToIpv4(sender, "x", 1, scripted::Loopback(), port, nullptr);
    platform::CloseSocket(sender);
  }
  platform::SocketHandle socket;
  uint16_t port = 0;
};

struct Rig {
  explicit Rig(RelayMgr::Options options = {}) {
    components->script.cluster = Outcome::kSilent;
    components->script.first_answer = ClusterAnswer(4, {7});
    options.factory = components;
    options.debug_folder = [] { return std::string(); };
    relay = RelayMgr::Create(std::move(options));
    relay->AddP2PCallback(&consumer);
  }
  ~Rig() { relay->Stop(); }
  uint64_t ticks() { return components->log.ticks(); }
  bool TicksReach(uint64_t n) {
    return WaitUntil([&] { return ticks() >= n; });
  }

  std::shared_ptr<ScriptedRelayComponents> components =
      std::make_shared<ScriptedRelayComponents>();
  RecordingConsumer consumer;
  std::shared_ptr<RelayMgr> relay;
};

// An item that says when it is gone.
class TrackedItem final : public NatOperationItem {
 public:
  explicit TrackedItem(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~TrackedItem() override { ++*deleted_; }
  bool ProcessIt(INatRelayServerMgr*) override { return true; }

 private:
  std::atomic<int>* deleted_;
};

TEST(RelayMgrTest, AnIdlePassSleeps20MsAndTicks) {
  std::atomic<uint64_t> clock{1000};
  std::vector<uint32_t> sleeps;
  Rig* rig_ptr = nullptr;
  RelayMgr::Options options;
  options.now_ms = [&] { return clock.load(); };
  options.sleep = [&](uint32_t ms) {
    sleeps.push_back(ms);
    clock += ms;
    // A stop asked on the worker itself only sets the flag.
    if (sleeps.size() == 5) rig_ptr->relay->Stop();
  };
  Rig rig(options);
  rig_ptr = &rig;
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return !rig.relay->worker_running(); }));
  // Exactly two passes after the stop, each with its tick.
  EXPECT_EQ(sleeps, std::vector<uint32_t>(7, 20));
  EXPECT_EQ(rig.components->log.elapsed(), std::vector<uint64_t>(7, 20));
}

// Waits that take no time: each moves the test's clock on by its time-out
// and is noted (time-out and entries watched); during the `stop_at`-th the
// worker is asked to stop, as on the worker itself.
struct ClockedWaits {
  void Install(RelayMgr::Options* options, size_t stop_at) {
    options->now_ms = [this] { return clock.load(); };
    options->wait = [this, stop_at](platform::PollEntry*, size_t count,
                                    int timeout, int*) {
      timeouts.push_back(timeout);
      watched.push_back(count);
      clock += static_cast<uint64_t>(timeout);
      if (timeouts.size() == stop_at) relay->Stop();
      return 0;
    };
  }
  std::atomic<uint64_t> clock{1000};
  std::vector<int> timeouts;
  std::vector<size_t> watched;
  RelayMgr* relay = nullptr;
};

// A pass with sockets waits until the mediator is next due (or a transport
// sooner), not a fixed 20 ms; the two passes after a stop go at the old pace.
TEST(RelayMgrTest, APassWaitsUntilTheMediatorIsDue) {
  struct Case {
    const char* name;
    uint64_t cluster_period_ms;
    uint32_t transport_due_ms;  // 0: nothing sooner
    uint32_t waits;
  } kCases[] = {
      {"the mediator's due time", 3000, 0, 3000},
      {"a transport due sooner", 3000, 7, 7},
      {"nothing due: the longest wait", kRelayNothingDue, 0,
       kRelayLongestWaitMs},
  };
  for (const Case& c : kCases) {
    ClockedWaits waits;
    RelayMgr::Options options;
    waits.Install(&options, 3);
    options.transport_due = [&c](uint32_t cap) {
      return c.transport_due_ms != 0 ? std::min(cap, c.transport_due_ms) : cap;
    };
    Rig rig(options);
    waits.relay = rig.relay.get();
    rig.components->script.open_sockets = true;  // the cluster's socket
    rig.components->script.cluster = Outcome::kSilent;
    rig.components->script.cluster_period_ms = c.cluster_period_ms;
    ASSERT_TRUE(rig.relay->StartWorker()) << c.name;
    ASSERT_TRUE(WaitUntil([&] { return !rig.relay->worker_running(); }))
        << c.name;
    const int w = static_cast<int>(c.waits);
    const int stopping = std::min(w, kRelayWaitMs);
    EXPECT_EQ(waits.timeouts, (std::vector<int>{w, w, w, stopping, stopping}))
        << c.name;
    const std::vector<uint64_t> elapsed = rig.components->log.elapsed();
    ASSERT_EQ(elapsed.size(), 5u) << c.name;
    EXPECT_EQ(elapsed[0], c.waits) << c.name;
  }
}

// A long wait that a socket ends gives its time to the components that
// waited before the handler runs: what the handler starts is not charged
// with it, and the pass's own tick carries only what came after.
TEST(RelayMgrTest, ALongWaitIsTickedBeforeTheHandlersRun) {
  std::atomic<uint64_t> clock{1000};
  ReadySocket s;
  CountingHandler handler;
  std::vector<uint64_t> ticked_before_handler;
  Rig* rig_ptr = nullptr;
  RelayMgr::Options options;
  options.now_ms = [&] { return clock.load(); };
  options.transport_due = [](uint32_t cap) { return cap; };
  options.wait = [&](platform::PollEntry* entries, size_t count, int timeout,
                     int*) {
    clock += static_cast<uint64_t>(timeout) / 2;  // a datagram halfway
    for (size_t i = 0; i < count; ++i) {
      entries[i].readable = entries[i].socket == s.socket;
    }
    return 1;
  };
  handler.on_read = [&] {
    if (handler.reads > 1) return;
    ticked_before_handler = rig_ptr->components->log.elapsed();
    rig_ptr->relay->Stop();
  };
  Rig rig(options);
  rig_ptr = &rig;
  rig.components->script.cluster_period_ms = 3000;
  rig.relay->RegisterSocket(s.socket, &handler);
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return !rig.relay->worker_running(); }));
  EXPECT_EQ(ticked_before_handler, std::vector<uint64_t>{1500});
  const std::vector<uint64_t> elapsed = rig.components->log.elapsed();
  ASSERT_GE(elapsed.size(), 2u);
  EXPECT_EQ(elapsed[1], 0u);  // the pass's own tick
  rig.relay->UnregisterSocket(s.socket);
}

// Between the rounds of a back-off no relay socket is left: the pass waits
// on the wake socket alone for the next round, not in 20 ms sleeps.
TEST(RelayMgrTest, ABackOffWithoutSocketsWaitsForItsNextRound) {
  ClockedWaits waits;
  std::atomic<int> sleeps{0};
  RelayMgr::Options options;
  waits.Install(&options, 5);
  options.transport_due = [](uint32_t cap) { return cap; };
  options.sleep = [&](uint32_t ms) {
    ++sleeps;
    waits.clock += ms;
  };
  Rig rig(options);
  waits.relay = rig.relay.get();
  ComponentScript& script = rig.components->script;
  script.cluster = Outcome::kSucceed;
  script.probed_isp = 4;
  script.ranking = {42};  // no such node: every round fails
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return !rig.relay->worker_running(); }));
  // The back-off less the pass that released the last round's measurement.
  EXPECT_EQ(waits.timeouts, (std::vector<int>{999, 1999, 3999, 7999, 7999}));
  EXPECT_EQ(waits.watched, std::vector<size_t>(5, 1));
  // Each round's own passes and the two of the stop sleep.
  EXPECT_LT(sleeps.load(), 40);
}

// The worker may wait a minute for its next due time: a stop from another
// thread wakes it, and the worker ends within Stop.
TEST(RelayMgrTest, AStopWakesAWorkerWaitingForAFarDueTime) {
  std::atomic<bool> waiting_long{false};
  RelayMgr::Options options;
  options.transport_due = [](uint32_t cap) { return cap; };
  options.wait = [&](platform::PollEntry* entries, size_t count, int timeout,
                     int* error) {
    if (timeout >= static_cast<int>(kRelayLongestWaitMs)) waiting_long = true;
    return platform::PollSockets(entries, count, timeout, error);
  };
  Rig rig(options);
  rig.components->script.open_sockets = true;
  rig.components->script.cluster = Outcome::kSilent;
  rig.components->script.cluster_period_ms = kRelayNothingDue;
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return waiting_long.load(); }));
  rig.relay->Stop();
  EXPECT_FALSE(rig.relay->worker_running());
  // The woken pass's tick, then the two of the stop.
  EXPECT_EQ(rig.ticks(), 3u);
}

TEST(RelayMgrTest, StopWaitsForTheWorkerAndIsOnce) {
  Rig rig;
  rig.relay->Stop();  // never started: nothing
  ASSERT_TRUE(rig.relay->StartWorker());
  EXPECT_TRUE(rig.relay->StartWorker());  // already running
  ASSERT_TRUE(rig.TicksReach(3));
  rig.relay->Stop();
  EXPECT_FALSE(rig.relay->worker_running());
  const uint64_t ticks = rig.ticks();
  rig.relay->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(rig.ticks(), ticks);
  EXPECT_EQ(rig.components->log.Count("create cluster"), 1u);
}

TEST(RelayMgrTest, AStopDuringInitialisationIsHonouredAfterIt) {
  Rig rig;
  rig.components->script.on_cluster_start = [&] {
    // Still initialising when the game thread asks for the stop.
    WaitUntil([&] { return rig.relay->stop_requested(); });
  };
  ASSERT_TRUE(rig.relay->StartWorker());
  rig.relay->Stop();
  EXPECT_FALSE(rig.relay->worker_running());
  EXPECT_EQ(rig.ticks(), 2u);
}

TEST(RelayMgrTest, RestartMakesAFreshWorkerAndMediator) {
  Rig rig;
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(rig.TicksReach(2));
  rig.relay->Stop();
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil(
      [&] { return rig.components->log.Count("cluster start 0") == 2; }));
  EXPECT_EQ(rig.components->log.Count("create cluster"), 2u);
  rig.relay->Stop();
  // Each run began with a mediator of its own, from state 0.
  NatRelayMediator* mediator = rig.relay->mediator();
  ASSERT_NE(mediator, nullptr);
  EXPECT_EQ(mediator->state(), NatRelayMediator::kGetClusterInfo);
}

TEST(RelayMgrTest, AFailedInitialisationEndsTheWorkerAtOnce) {
  Rig rig;
  rig.components->script.cluster_start_result = kClusterErrorNoServerIp;
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return !rig.relay->worker_running(); }));
  EXPECT_EQ(rig.ticks(), 0u);
  EXPECT_EQ(rig.consumer.exceptions().size(), 1u);
  rig.relay->Stop();  // after a failed start: nothing
}

TEST(RelayMgrTest, AnUnsupportedRelayPathStopsTheWorkerQuietly) {
  Rig rig;
  rig.components->script.cluster = Outcome::kFail;
  rig.components->script.cluster_error = kClusterErrorAnswerFailed;
  rig.components->script.cluster_result_code = kRelayErrRelayNotSupport;
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return !rig.relay->worker_running(); }));
  EXPECT_TRUE(rig.consumer.exceptions().empty());
}

TEST(RelayMgrTest, ASecondRegisterKeepsTheFirstHandler) {
  Rig rig;
  ReadySocket s;
  CountingHandler first;
  CountingHandler second;
  rig.relay->RegisterSocket(s.socket, &first);
  rig.relay->RegisterSocket(s.socket, &second);
  EXPECT_EQ(rig.relay->read_set_size(), 1u);
  s.Poke();
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return first.reads > 0; }));
  rig.relay->Stop();
  EXPECT_EQ(second.reads, 0);
  EXPECT_EQ(rig.relay->UnregisterSocket(s.socket), &first);
  EXPECT_EQ(rig.relay->UnregisterSocket(s.socket), nullptr);
  EXPECT_EQ(rig.relay->read_set_size(), 0u);
}

TEST(RelayMgrTest, SixtyFourSocketsAreWatchedAndTheRestOnlyMapped) {
  Rig rig;
  std::vector<std::unique_ptr<ReadySocket>> sockets;
  std::vector<std::unique_ptr<CountingHandler>> handlers;
  for (int i = 0; i < 65; ++i) {
    sockets.push_back(std::make_unique<ReadySocket>());
    handlers.push_back(std::make_unique<CountingHandler>());
    rig.relay->RegisterSocket(sockets[i]->socket, handlers[i].get());
    sockets[i]->Poke();
  }
  EXPECT_EQ(rig.relay->read_set_size(), 64u);
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 64; ++i) {
      if (handlers[i]->reads == 0) return false;
    }
    return true;
  }));
  const uint64_t ticks = rig.ticks();
  ASSERT_TRUE(rig.TicksReach(ticks + 3));
  rig.relay->Stop();
  EXPECT_EQ(handlers[64]->reads, 0);
  // Mapped all the same: its handler comes back.
  EXPECT_EQ(rig.relay->UnregisterSocket(sockets[64]->socket),
            handlers[64].get());
  for (auto& s : sockets) rig.relay->UnregisterSocket(s->socket);
}

TEST(RelayMgrTest, WriteInterestIsOneShot) {
  Rig rig;
  ReadySocket s;  // a UDP socket is writable at once
  CountingHandler handler;
  rig.relay->SetWriteInterest(s.socket, true);  // unmapped: ignored
  EXPECT_EQ(rig.relay->write_set_size(), 0u);
  rig.relay->RegisterSocket(s.socket, &handler);
  rig.relay->SetWriteInterest(s.socket, true);
  rig.relay->SetWriteInterest(s.socket, true);
  EXPECT_EQ(rig.relay->write_set_size(), 1u);
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return handler.writes > 0; }));
  const uint64_t ticks = rig.ticks();
  ASSERT_TRUE(rig.TicksReach(ticks + 5));
  rig.relay->Stop();
  EXPECT_EQ(handler.writes, 1);
  EXPECT_EQ(rig.relay->write_set_size(), 0u);
  EXPECT_EQ(handler.exceptions, 0);
  rig.relay->UnregisterSocket(s.socket);
}

TEST(RelayMgrTest, AFailedConnectIsAnException) {
  Rig rig;
  // A loopback port nobody listens on any more.
  uint16_t port = 0;
  platform::SocketHandle gone =
      platform::ListenTcp(scripted::Loopback(), 0, &port, nullptr);
  platform::CloseSocket(gone);
  platform::SocketHandle s = platform::CreateTcpSocket(nullptr);
  platform::SetSocketNonBlocking(s, true, nullptr);
  platform::ConnectIpv4(s, scripted::Loopback(), port);
  CountingHandler handler;
  rig.relay->RegisterSocket(s, &handler);
  rig.relay->SetWriteInterest(s, true);
  // As the cluster connection does: a failed connect ends its socket.
  handler.on_exception = [&] { rig.relay->UnregisterSocket(s); };
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return handler.exceptions > 0; }));
  rig.relay->Stop();
  // The refused connect is no writable socket.
  EXPECT_EQ(handler.writes, 0);
  EXPECT_EQ(handler.exceptions, 1);
  rig.relay->UnregisterSocket(s);
  platform::CloseSocket(s);
}

TEST(RelayMgrTest, ASocketUnregisteredDuringDispatchIsSkipped) {
  Rig rig;
  ReadySocket a;
  ReadySocket b;
  CountingHandler on_a;
  CountingHandler on_b;
  rig.relay->RegisterSocket(a.socket, &on_a);
  rig.relay->RegisterSocket(b.socket, &on_b);
  on_a.on_read = [&] { rig.relay->UnregisterSocket(b.socket); };
  a.Poke();
  b.Poke();
  // Both are ready before the first wait, so one pass reports both.
  ASSERT_EQ(
      platform::WaitSocket(b.socket, platform::SocketWaitFor::kRead, 2000),
      platform::SocketWaitResult::kReady);
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil([&] { return on_a.reads > 0; }));
  rig.relay->Stop();
  EXPECT_EQ(on_b.reads, 0);
  EXPECT_EQ(rig.relay->read_set_size(), 1u);
  rig.relay->UnregisterSocket(a.socket);
}

// The wait keeps its entries while the sets stay as they are: a socket a
// handler registers on the worker is watched from the next pass on, and one
// it took out is no longer.
TEST(RelayMgrTest, SocketsChangedByAHandlerAreWatchedFromTheNextPass) {
  Rig rig;
  ReadySocket a;
  ReadySocket b;
  CountingHandler on_a;
  CountingHandler on_b;
  rig.relay->RegisterSocket(a.socket, &on_a);
  on_a.on_read = [&] {
    if (on_a.reads == 1) rig.relay->RegisterSocket(b.socket, &on_b);
  };
  on_b.on_read = [&] { rig.relay->UnregisterSocket(a.socket); };
  ASSERT_TRUE(rig.relay->StartWorker());
  a.Poke();
  ASSERT_TRUE(WaitUntil([&] { return on_a.reads > 0; }));
  b.Poke();
  ASSERT_TRUE(WaitUntil([&] { return on_b.reads > 0; }));
  a.Poke();
  const uint64_t ticks = rig.ticks();
  ASSERT_TRUE(rig.TicksReach(ticks + 3));
  rig.relay->Stop();
  EXPECT_EQ(on_a.reads, 1);
  EXPECT_EQ(rig.relay->read_set_size(), 1u);
  rig.relay->UnregisterSocket(b.socket);
}

TEST(RelayMgrTest, WaitErrors) {
  struct Case {
    const char* name;
    int error;
    bool ends;
  } kCases[] = {
      {"a signal", EINTR, false},
      {"out of memory", ENOMEM, false},
      {"bad memory", EFAULT, true},
      {"too many sockets", EINVAL, true},
  };
  for (const Case& c : kCases) {
    std::atomic<int> failures{3};
    RelayMgr::Options options;
    options.wait = [&](platform::PollEntry* entries, size_t count, int timeout,
                       int* error) {
      if (failures > 0) {
        --failures;
        *error = c.error;
        return -1;
      }
      return platform::PollSockets(entries, count, timeout, error);
    };
    Rig rig(options);
    ReadySocket s;
    CountingHandler handler;
    rig.relay->RegisterSocket(s.socket, &handler);
    ASSERT_TRUE(rig.relay->StartWorker()) << c.name;
    if (c.ends) {
      ASSERT_TRUE(WaitUntil([&] { return !rig.relay->worker_running(); }))
          << c.name;
      // Not silence: the game hears of the end once.
      EXPECT_EQ(
          rig.consumer.exceptions(),
          (std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>{{0, 0, 1}}))
          << c.name;
      EXPECT_EQ(rig.ticks(), 0u) << c.name;
    } else {
      ASSERT_TRUE(rig.TicksReach(6)) << c.name;
      EXPECT_TRUE(rig.relay->worker_running()) << c.name;
      EXPECT_TRUE(rig.consumer.exceptions().empty()) << c.name;
    }
    rig.relay->Stop();
    rig.relay->UnregisterSocket(s.socket);
  }
}

// Holds the worker once where a test wants it while the test posts: in its
// sleep (waiting for sockets) or in its tick's clock read (awake). Records
// the passes' sleeps and ticks after that.
class PassHold {
 public:
  enum Where { kNowhere, kInSleep, kInTick };

  void Install(RelayMgr::Options* options) {
    options->sleep = [this](uint32_t ms) {
      if (Holds(kInSleep)) return;
      Record("sleep");
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    options->now_ms = [this] {
      if (!Holds(kInTick)) Record("tick");
      return NowMs();
    };
  }
  void Arm(Where where) { where_ = where; }
  bool WaitHeld() {
    return WaitUntil([this] { return held_.load(); });
  }
  void Release() { release_ = true; }
  // What the worker did after the hold, up to `count` entries.
  std::vector<std::string> After(size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    return {after_.begin(),
            after_.begin() + static_cast<long>(std::min(count, after_.size()))};
  }

 private:
  bool Holds(Where here) {
    if (where_ != here || held_.exchange(true)) return false;
    WaitUntil([this] { return release_.load(); });
    Record(here == kInSleep ? "held sleep" : "held tick");
    return true;
  }
  void Record(const char* what) {
    std::lock_guard<std::mutex> hold(lock_);
    if (held_) after_.emplace_back(what);
  }

  std::atomic<Where> where_{kNowhere};
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::mutex lock_;
  std::vector<std::string> after_;
};

TEST(RelayMgrTest, APostWakesAWaitingWorkerOnceAndAnAwakeOneNotAtAll) {
  struct Case {
    const char* name;
    PassHold::Where where;
    uint64_t datagrams;
    // The worker's first steps after the hold: a worker woken by a
    // datagram sleeps again; an awake one looks, its tick taking the items.
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"waiting", PassHold::kInSleep, 1, {"held sleep", "tick", "sleep"}},
      {"awake", PassHold::kInTick, 0, {"held tick", "tick", "sleep"}},
  };
  for (const Case& c : cases) {
    PassHold pass;
    RelayMgr::Options options;
    pass.Install(&options);
    Rig rig(options);
    ReadySocket notify;
    ASSERT_TRUE(rig.relay->StartWorker()) << c.name;
    ASSERT_TRUE(rig.TicksReach(1)) << c.name;  // the wake socket exists
    rig.relay->SetLogin(true, scripted::Loopback(), notify.port);
    pass.Arm(c.where);
    ASSERT_TRUE(pass.WaitHeld()) << c.name;
    std::atomic<int> deleted{0};
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(
          rig.relay->PushOperation(std::make_unique<TrackedItem>(&deleted)))
          << c.name;
    }
    EXPECT_EQ(rig.relay->wake_datagrams_sent(), c.datagrams) << c.name;
    pass.Release();
    ASSERT_TRUE(WaitUntil([&] { return pass.After(3).size() == 3; })) << c.name;
    EXPECT_EQ(pass.After(3), c.after) << c.name;
    EXPECT_EQ(
        platform::WaitSocket(notify.socket, platform::SocketWaitFor::kRead,
                             c.datagrams > 0 ? 2000 : 50) ==
            platform::SocketWaitResult::kReady,
        c.datagrams > 0)
        << c.name;

    // Wake-ups off: the items wait in the queue, nobody is woken.
    OperationItemList taken;
    rig.relay->TakeOperationItems(&taken);
    EXPECT_EQ(taken.size(), 3u) << c.name;
    rig.relay->SetLogin(false, 0, 0);
    for (int i = 0; i < 3; ++i) {
      rig.relay->PushOperation(std::make_unique<TrackedItem>(&deleted));
    }
    EXPECT_EQ(rig.relay->wake_datagrams_sent(), c.datagrams) << c.name;
    rig.relay->TakeOperationItems(&taken);  // frees the three it held
    EXPECT_EQ(deleted, 3) << c.name;
    EXPECT_EQ(taken.size(), 3u) << c.name;
  }
}

TEST(RelayMgrTest, ItemsWithoutAWorkerAreDeleted) {
  Rig rig;
  std::atomic<int> deleted{0};
  EXPECT_FALSE(rig.relay->PushOperation(nullptr));
  EXPECT_FALSE(
      rig.relay->PushOperation(std::make_unique<TrackedItem>(&deleted)));
  EXPECT_EQ(deleted, 1);
  ASSERT_TRUE(rig.relay->StartWorker());
  EXPECT_TRUE(
      rig.relay->PushOperation(std::make_unique<TrackedItem>(&deleted)));
  EXPECT_EQ(deleted, 1);
  rig.relay->Stop();  // still queued when the worker ends
  EXPECT_EQ(deleted, 2);
  EXPECT_FALSE(
      rig.relay->PushOperation(std::make_unique<TrackedItem>(&deleted)));
  EXPECT_EQ(deleted, 3);
}

TEST(RelayMgrTest, SendsAndAccepts) {
  Rig rig;
  const std::string data = "abc";
  ASSERT_TRUE(rig.relay->StartWorker());
  EXPECT_FALSE(rig.relay->SendPackageToUser(7, 0, data.data(), 3, true, 1, 1));
  // No bytes: refused, not copied from the null buffer.
  EXPECT_FALSE(rig.relay->SendPackageToUser(7, 8, nullptr, 10, true, 1, 1));
  // Any local id: the item decides on the worker.
  EXPECT_TRUE(
      rig.relay->SendPackageToUser(12345, 8, data.data(), 3, true, 1, 1));
  EXPECT_TRUE(rig.relay->AcceptP2PRequest(0, 0));
  OperationItemList taken;
  rig.relay->TakeOperationItems(&taken);
  ASSERT_EQ(taken.size(), 2u);
  auto* send = dynamic_cast<NatOperSendPackage*>(taken.front().get());
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->data(), "abc");
  EXPECT_EQ(send->peer_id(), 8u);
  EXPECT_NE(dynamic_cast<NatOperAcceptRequest*>(taken.back().get()), nullptr);
}

// Sends that wait in the queue while the path has no link end when a round
// of asking the cluster again ends fatally: each pair hears of it once
// (kind 1), the other items stay, and the fatal end itself is told once
// for the whole outage.
TEST(RelayMgrTest, SendsQueuedWithoutALinkEndAtTheNextFatalRound) {
  Rig rig;
  ComponentScript& script = rig.components->script;
  script.cluster = Outcome::kSucceed;
  script.probed_isp = 4;
  script.ranking = {42};  // no such node: every round ends fatally
  ASSERT_TRUE(rig.relay->StartWorker());
  using Exceptions = std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>;
  ASSERT_TRUE(WaitUntil([&] {
    return rig.consumer.exceptions() == Exceptions{{0, 0, 1}};
  }));
  const std::string data = "abc";
  std::atomic<int> deleted{0};
  ASSERT_TRUE(rig.relay->SendPackageToUser(7, 8, data.data(), 3, true, 1, 1));
  ASSERT_TRUE(
      rig.relay->PushOperation(std::make_unique<TrackedItem>(&deleted)));
  ASSERT_TRUE(rig.relay->SendPackageToUser(7, 8, data.data(), 3, false, 1, 1));
  ASSERT_TRUE(rig.relay->SendPackageToUser(7, 9, data.data(), 3, true, 1, 1));
  ASSERT_TRUE(WaitUntil([&] { return rig.consumer.exceptions().size() >= 3; }));
  EXPECT_EQ(rig.consumer.exceptions(),
            (Exceptions{{0, 0, 1}, {7, 8, 1}, {7, 9, 1}}));
  EXPECT_GE(rig.components->log.Count("cluster start 0"), 2u);
  EXPECT_EQ(deleted, 0);
  OperationItemList left;
  rig.relay->TakeOperationItems(&left);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(dynamic_cast<TrackedItem*>(left.front().get()), nullptr);
}

// A pair told its session failed has heard of every send it made before:
// the fatal round that drops those sends tells it nothing more, and only a
// send made after the notice, which the game may take for a new session's,
// is told again. Each case runs on the worker, in the round's cluster
// start; pair 7-10's send, made last, shows the round ended.
TEST(RelayMgrTest, AFailureNoticeCoversTheSendsMadeBeforeIt) {
  enum Step { kSend, kTell, kTellOther };
  using Exceptions = std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>;
  const struct {
    const char* name;
    std::vector<Step> steps;
    Exceptions told;  // after the outage's own notice
  } cases[] = {
      {"a send before the notice", {kSend, kTell}, {{7, 10, 1}}},
      {"a send after the notice", {kTell, kSend}, {{7, 8, 1}, {7, 10, 1}}},
      {"before and after", {kSend, kTell, kSend}, {{7, 8, 1}, {7, 10, 1}}},
      {"another pair's notice", {kSend, kTellOther}, {{7, 8, 1}, {7, 10, 1}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    ComponentScript& script = rig.components->script;
    script.cluster = Outcome::kSucceed;
    script.probed_isp = 4;
    script.ranking = {42};  // no such node: the round ends fatally
    const std::string data = "abc";
    bool ran = false;
    script.on_cluster_start = [&] {
      if (std::exchange(ran, true)) return;
      for (Step step : c.steps) {
        if (step == kSend) {
          rig.relay->SendPackageToUser(7, 8, data.data(), 3, true, 1, 1);
        } else {
          rig.relay->NoteFailureTold(7, step == kTell ? 8 : 9);
        }
      }
      rig.relay->SendPackageToUser(7, 10, data.data(), 3, true, 1, 1);
    };
    ASSERT_TRUE(rig.relay->StartWorker()) << c.name;
    Exceptions expected = {{0, 0, 1}};
    expected.insert(expected.end(), c.told.begin(), c.told.end());
    ASSERT_TRUE(WaitUntil([&] {
      return rig.consumer.exceptions().size() >= expected.size();
    })) << c.name;
    EXPECT_EQ(rig.consumer.exceptions(), expected) << c.name;
    // Told or not, no dropped send is left in the queue.
    OperationItemList left;
    rig.relay->TakeOperationItems(&left);
    EXPECT_TRUE(left.empty()) << c.name;
  }
}

TEST(RelayMgrTest, ItemsReachTheLoggedInConnectionThroughTheWakeDatagram) {
  Rig rig;
  ComponentScript& script = rig.components->script;
  script.open_sockets = true;
  script.cluster = Outcome::kSucceed;
  script.probed_isp = 4;
  script.activated_ids = {7};
  std::atomic<int> delivered{0};
  rig.components->on_server = [&](scripted::Server* s) {
    s->on_send = [&](const PendingPackage& package) {
      if (package.data == "hello") ++delivered;
    };
  };
  ASSERT_TRUE(rig.relay->StartWorker());
  ASSERT_TRUE(WaitUntil(
      [&] { return rig.components->log.Count("server start 7") == 1; }));
  // The next tick logs in and turns the wake-ups on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string data = "hello";
  ASSERT_TRUE(rig.relay->SendPackageToUser(7, 8, data.data(), 5, true, 1, 1));
  ASSERT_TRUE(WaitUntil([&] { return delivered == 1; }));
  EXPECT_GE(rig.relay->wake_datagrams_sent(), 1u);
  rig.relay->Stop();
  EXPECT_EQ(rig.components->log.Count("server stop"), 1u);
  EXPECT_EQ(rig.relay->read_set_size(), 0u);
}

// A logged-in connection with a data socket whose datagrams are logged with
// their readers; the worker's own passes are a minute apart unless a
// datagram or the quiet mode's window brings one.
struct DataRig {
  DataRig() {
    ComponentScript& script = rig.components->script;
    script.open_sockets = true;
    script.data_socket = true;
    script.cluster = Outcome::kSucceed;
    script.probed_isp = 4;
    script.activated_ids = {7};
    script.server_due_ms = kRelayLongestWaitMs;
    sender = platform::CreateUdpSocket(nullptr);
  }
  ~DataRig() { platform::CloseSocket(sender); }
  bool Start() {
    return rig.relay->StartWorker() &&
           WaitUntil([&] { return data().port != 0; });
  }
  void Send(const std::string& datagram) {
    platform::SendToIpv4(sender, datagram.data(), datagram.size(),
                         scripted::Loopback(), data().port, nullptr);
  }
  // The game: a read at every look until `done` holds.
  bool ReadUntil(const std::function<bool()>& done) {
    return WaitUntil([&] {
      rig.relay->ReadWaiting();
      return done();
    });
  }
  scripted::DataLog& data() { return rig.components->data; }
  bool Got(size_t n) { return data().size() >= n; }

  Rig rig;
  platform::SocketHandle sender;
};

// The worker leaves the data socket out of its wait only while the game
// reads and the link's traffic is unreliable only: then datagrams that the
// game has yet to read do not wake it, and otherwise each one does.
TEST(RelayMgrTest, TheDataSocketIsLeftToTheGameOnlyWhileItReadsUnreliable) {
  struct Case {
    const char* name;
    bool game_reads;
    bool unreliable_only;
    bool quiet;
  };
  for (const Case& c : {Case{"never read", false, true, false},
                        Case{"reliable traffic", true, false, false},
                        Case{"read, unreliable only", true, true, true}}) {
    SCOPED_TRACE(c.name);
    DataRig d;
    d.rig.components->script.unreliable_only = c.unreliable_only;
    ASSERT_TRUE(d.Start());
    // The game's reads, with traffic the worker passes on, for as long as a
    // switch takes at most, or until the quiet mode is there.
    size_t sent = 0;
    for (int looks = 0; looks < 100 && !d.rig.relay->quiet(); ++looks) {
      d.Send("w");
      ++sent;
      if (c.game_reads) d.rig.relay->ReadWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(d.rig.relay->quiet(), c.quiet);
    const auto drain = [&](size_t n) {
      return c.game_reads ? d.ReadUntil([&] { return d.Got(n); })
                          : WaitUntil([&] { return d.Got(n); });
    };
    ASSERT_TRUE(drain(sent));
    // Twenty datagrams, the game reading at every fifth, as a frame.
    const uint64_t passes = d.data().passes;
    for (int i = 0; i < 20; ++i) {
      d.Send(std::to_string(i));
      if (c.game_reads && i % 5 == 4) d.rig.relay->ReadWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const uint64_t woken = d.data().passes - passes;
    ASSERT_TRUE(drain(sent + 20));
    if (c.quiet) {
      EXPECT_LT(woken, 10u);
    } else {
      EXPECT_GE(woken, 10u);
    }
  }
}

// A quiet worker's tick runs after it has read the data socket: an answer
// that came while the game had stopped reading is handled before any timer
// could decide that it never came.
TEST(RelayMgrTest, AQuietWorkersTickFindsNoDatagramUnread) {
  DataRig d;
  d.rig.components->script.unreliable_only = true;
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.ReadUntil([&] {
    d.Send("w");
    return d.rig.relay->quiet();
  }));
  // Whatever the switch left in the socket is read first.
  ASSERT_TRUE(d.ReadUntil([&] { return d.rig.relay->quiet(); }));
  const size_t before = d.data().size();
  const uint64_t unread = d.data().ticks_with_unread;
  // The game stops reading; an answer comes within the quiet wait.
  d.Send("answer");
  ASSERT_TRUE(WaitUntil([&] { return d.Got(before + 1); }));
  // The tick of the pass that read it, which may have run already: the
  // worker's next pass without traffic is a minute away.
  const uint64_t read_at = d.data().PassesAtRead(before);
  ASSERT_TRUE(WaitUntil([&] { return d.data().passes > read_at; }));
  EXPECT_EQ(d.data().ticks_with_unread, unread);
  EXPECT_EQ(d.data().datagrams().back(), "answer");
}

// One stream across every switch: the worker reads it, the game's reads
// take it over, a package of timed traffic the game reads gives it back to
// the worker at once, and a game that stops reading leaves it with the
// worker. Nothing is lost, doubled or reordered.
TEST(RelayMgrTest, NoPackageIsLostOrReorderedAcrossTheSwitches) {
  DataRig d;
  d.rig.components->script.unreliable_only = true;
  ASSERT_TRUE(d.Start());
  std::vector<std::string> sent;
  const auto send_some = [&](int n, bool read) {
    for (int i = 0; i < n; ++i) {
      sent.push_back(std::to_string(sent.size()));
      d.Send(sent.back());
      if (read) d.rig.relay->ReadWaiting();
    }
  };
  send_some(30, false);
  ASSERT_TRUE(WaitUntil([&] { return d.Got(sent.size()); }));
  // The switch comes at a pass of the worker: the stream brings them.
  ASSERT_TRUE(d.ReadUntil([&] {
    send_some(1, false);
    return d.rig.relay->quiet();
  }));
  send_some(30, true);
  ASSERT_TRUE(d.ReadUntil([&] { return d.Got(sent.size()); }));
  // Timed traffic, read by the game, ends the quiet mode without waiting
  // for the game to stop reading.
  sent.push_back("T");
  d.Send("T");
  ASSERT_TRUE(d.ReadUntil([&] { return !d.rig.relay->quiet(); }));
  send_some(30, true);
  ASSERT_TRUE(d.ReadUntil([&] { return d.Got(sent.size()); }));
  // Unreliable again, and then a game that goes silent: the worker takes
  // the socket back by itself.
  d.rig.components->script.unreliable_only = true;
  ASSERT_TRUE(d.ReadUntil([&] {
    send_some(1, false);
    return d.rig.relay->quiet();
  }));
  ASSERT_TRUE(WaitUntil([&] { return !d.rig.relay->quiet(); }));
  const std::thread::id game = std::this_thread::get_id();
  const size_t by_game = d.data().ReadBy(game);
  send_some(30, false);
  ASSERT_TRUE(WaitUntil([&] { return d.Got(sent.size()); }));
  EXPECT_EQ(d.data().ReadBy(game), by_game);
  EXPECT_EQ(d.data().datagrams(), sent);
}

// A game that looks for packages without a pause, on its own thread, while
// the worker is stopped and started again: each stop ends the worker within
// its passes (no give-up after stop_wait_ms, which leaves it running), the
// game's looks read nothing once it has, and the next start reads again.
TEST(RelayMgrTest, AGameLookingWithoutPauseLeavesTheWorkerItsStops) {
  DataRig d;
  d.rig.components->script.unreliable_only = true;
  LookingGame game([&] { return d.rig.relay->ReadWaiting(); });
  const std::thread::id game_id = game.id();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Before the start: from it on the game may read what came while the
    // path was stopped ("after" of the round before).
    game.SetStopped(false);
    ASSERT_TRUE(d.rig.relay->StartWorker());
    ASSERT_TRUE(WaitUntil([&] {
      return d.rig.components->log.Count("server start 7") ==
             static_cast<size_t>(round);
    }));
    const size_t before = d.data().size();
    // Until the game has read some itself: it looks beside a live worker.
    const size_t by_game = d.data().ReadBy(game_id);
    ASSERT_TRUE(WaitUntil([&] {
      d.Send("w");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return d.data().ReadBy(game_id) > by_game;
    }));
    EXPECT_GT(d.data().size(), before);
    d.Send("late");
    d.rig.relay->Stop();
    game.SetStopped(true);
    EXPECT_FALSE(d.rig.relay->worker_running());
    EXPECT_EQ(d.rig.components->log.Count("server stop"),
              static_cast<size_t>(round));
    d.Send("after");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  game.Join();
  EXPECT_EQ(game.reads_after_stop(), 0);
}

// A logged-in link that records each send with its thread, behind a worker
// whose passes are a minute apart unless something wakes it. With `leave`
// its unreliable sends leave at once, as on a connected session; every
// other send it holds, and reports held, as a connecting session does.
struct SendRig {
  struct Sent {
    std::string data;
    std::thread::id thread;
  };
  bool Start(bool leave = false) {
    d.rig.components->on_server = [this, leave](scripted::Server* s) {
      s->sends_leave = leave;
      s->on_send = [this, s, leave](const PendingPackage& package) {
        if (!leave || package.reliable) {
          s->held[{7, 8}].waiting +=
              RelaySendCost(static_cast<uint32_t>(package.data.size()));
        }
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back({package.data, std::this_thread::get_id()});
        if (on_send) on_send();
      };
    };
    return d.Start() && WaitUntil([&] { return d.rig.relay->wake_enabled(); });
  }
  bool Send(const std::string& data, bool reliable) {
    return d.rig.relay->SendPackageToUser(
        7, 8, data.data(), static_cast<uint32_t>(data.size()), reliable, 1, 1);
  }
  std::vector<Sent> Taken() {
    std::lock_guard<std::mutex> hold(lock);
    return sent;
  }
  bool Reach(size_t n) {
    return WaitUntil([&] { return Taken().size() >= n; });
  }

  DataRig d;
  std::mutex lock;
  std::vector<Sent> sent;
  std::function<void()> on_send;  // under the pass lock
};

// The game's unreliable send reaches the link before the call returns, on
// the game's thread, with no wake-up of the worker; a reliable one is still
// the worker's, woken by its datagram.
TEST(RelayMgrTest, AnUnreliableSendGoesOutOnTheCallersThread) {
  SendRig r;
  ASSERT_TRUE(r.Start());
  const std::thread::id game = std::this_thread::get_id();
  const uint64_t wakes = r.d.rig.relay->wake_datagrams_sent();
  ASSERT_TRUE(r.Send("u1", false));
  ASSERT_EQ(r.Taken().size(), 1u);
  EXPECT_EQ(r.Taken()[0].data, "u1");
  EXPECT_EQ(r.Taken()[0].thread, game);
  EXPECT_EQ(r.d.rig.relay->wake_datagrams_sent(), wakes);
  ASSERT_TRUE(r.Send("r1", true));
  ASSERT_TRUE(r.Reach(2));
  EXPECT_EQ(r.Taken()[1].data, "r1");
  EXPECT_NE(r.Taken()[1].thread, game);
  EXPECT_EQ(r.d.rig.relay->wake_datagrams_sent(), wakes + 1);
}

// A send on the game's thread runs the link's handling pass as the worker
// would: the items waiting before it go first (one the link could not do
// yet, and what is queued), then the send.
TEST(RelayMgrTest, AGameThreadSendGoesAfterTheItemsBeforeIt) {
  SendRig r;
  ASSERT_TRUE(r.Start());
  std::atomic<bool> ready{false};
  std::atomic<int> tries{0};
  class Blocker final : public NatOperationItem {
   public:
    Blocker(SendRig* r, std::atomic<bool>* ready, std::atomic<int>* tries)
        : r_(r), ready_(ready), tries_(tries) {}
    bool ProcessIt(INatRelayServerMgr*) override {
      ++*tries_;
      if (!*ready_) return false;
      std::lock_guard<std::mutex> hold(r_->lock);
      r_->sent.push_back({"item", std::this_thread::get_id()});
      return true;
    }

   private:
    SendRig* r_;
    std::atomic<bool>* ready_;
    std::atomic<int>* tries_;
  };
  ASSERT_TRUE(r.d.rig.relay->PushOperation(
      std::make_unique<Blocker>(&r, &ready, &tries)));
  ASSERT_TRUE(WaitUntil([&] { return tries > 0; }));
  ready = true;
  ASSERT_TRUE(r.Send("u1", false));
  const std::vector<SendRig::Sent> taken = r.Taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].data, "item");
  EXPECT_EQ(taken[1].data, "u1");
  EXPECT_EQ(taken[1].thread, std::this_thread::get_id());
}

// A send on the game's thread that brings the link's timed work nearer
// than the worker's wait ends wakes the worker for it; one that leaves the
// due time where it was lets the worker wait on.
TEST(RelayMgrTest, AGameThreadSendWakesTheWorkerOnlyForNearerWork) {
  for (const bool nearer : {false, true}) {
    SCOPED_TRACE(nearer ? "nearer" : "unchanged");
    SendRig r;
    ASSERT_TRUE(r.Start());
    ComponentScript& script = r.d.rig.components->script;
    // Settled into its long wait.
    ASSERT_TRUE(WaitUntil([&] {
      const uint64_t passes = r.d.data().passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return r.d.data().passes == passes;
    }));
    const uint64_t passes = r.d.data().passes;
    if (nearer) r.on_send = [&script] { script.server_due_ms = 0; };
    ASSERT_TRUE(r.Send("u1", false));
    ASSERT_EQ(r.Taken().size(), 1u);
    if (nearer) {
      EXPECT_TRUE(WaitUntil([&] { return r.d.data().passes > passes; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(r.d.data().passes, passes);
    }
  }
}

// The game's unreliable sends on its own thread against the pair's bound:
// those the link holds count until the send past the bound is refused
// (false, the game's 1), those that left at once count for nothing, with
// no publication between them.
TEST(RelayMgrTest, TheSendBoundCountsWhatTheLinkHoldsNotWhatLeft) {
  const std::string state(1200, 's');
  const uint64_t bound = rtrans::ConnectionLimits{}.max_send_queue_bytes;
  const size_t fit = bound / RelaySendCost(1200);
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "left" : "held");
    SendRig r;
    ASSERT_TRUE(r.Start(leave));
    size_t admitted = 0;
    while (admitted < 2 * fit && r.Send(state, false)) ++admitted;
    EXPECT_EQ(admitted, leave ? 2 * fit : fit);
    // Every admitted send reached the link on the game's thread.
    EXPECT_EQ(r.Taken().size(), admitted);
  }
}

// A game that sends every few milliseconds, each send leaving at once,
// keeps the worker's timed passes on their time: the link's next due time
// (a resend, a heartbeat) is the wait's end whatever the game sends.
TEST(RelayMgrTest, LeavingSendsKeepTheWorkersDuePasses) {
  SendRig r;
  r.d.rig.components->script.server_due_ms = 50;
  ASSERT_TRUE(r.Start(/*leave=*/true));
  const uint64_t passes = r.d.data().passes;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start <
         std::chrono::milliseconds(500)) {
    ASSERT_TRUE(r.Send("u", false));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // Ten due passes in the half second; a worker that waited past them (or
  // for the minute's long wait) would have made none or few.
  EXPECT_GE(r.d.data().passes - passes, 5u);
}

// A read on the game thread is refused while no worker runs, and once the
// worker has stopped; the game is never the one to stop it.
TEST(RelayMgrTest, AReadWithoutARunningWorkerReadsNothing) {
  DataRig d;
  EXPECT_FALSE(d.rig.relay->ReadWaiting());
  ASSERT_TRUE(d.Start());
  d.rig.relay->Stop();
  EXPECT_FALSE(d.rig.relay->ReadWaiting());
  EXPECT_FALSE(d.rig.relay->worker_running());
}

TEST(RelayMgrTest, ALateWorkerIsLeftToEndAndKeepsTheManager) {
  std::atomic<bool> slow{false};
  RelayMgr::Options options;
  options.stop_wait_ms = 30;
  auto rig = std::make_unique<Rig>(options);
  rig->components->script.on_cluster_tick = [&](uint64_t) {
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  ASSERT_TRUE(rig->relay->StartWorker());
  ASSERT_TRUE(rig->TicksReach(2));
  slow = true;
  std::weak_ptr<RelayMgr> weak = rig->relay;
  rig->relay->Stop();  // gives up waiting
  EXPECT_TRUE(rig->relay->worker_running());
  EXPECT_FALSE(rig->relay->StartWorker());  // still ending
  auto components = rig->components;
  rig.reset();  // the test lets go; the worker still holds the manager
  EXPECT_FALSE(weak.expired());
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  EXPECT_EQ(components->log.Count("create cluster"), 1u);
}

TEST(RelayMgrTest, TheRunModeSwitchDrivesTheWorker) {
  Rig rig;
  rig.components->script.open_sockets = true;
  rig.components->script.cluster = Outcome::kSucceed;
  rig.components->script.probed_isp = 4;
  InstallRelayMgr(rig.relay);
  {
    RelayRunMode run_mode;
    run_mode.ActivateUser(7);  // waits for the relay path
    ASSERT_TRUE(run_mode.StartRelayPath());
    EXPECT_TRUE(rig.relay->worker_running());
    EXPECT_EQ(rig.relay->CopyCallbacks().size(), 2u);  // the switch's adapter
    ASSERT_TRUE(WaitUntil(
        [&] { return rig.components->log.Count("server add 7") == 1; }));
    run_mode.StopRelayPath();
    EXPECT_FALSE(rig.relay->worker_running());
    // Started again: a fresh cluster request.
    ASSERT_TRUE(run_mode.StartRelayPath());
    ASSERT_TRUE(WaitUntil(
        [&] { return rig.components->log.Count("cluster start 0") == 2; }));
    run_mode.StopRelayPath();
  }
  InstallRelayMgr(nullptr);
}

TEST(RelayMgrTest, TheProcessManagerFillsTheCoresSeam) {
  std::shared_ptr<RelayMgr> relay =
      RelayMgr::InstallForProcess(UnavailableRelayComponents());
  EXPECT_EQ(CurrentRelayMgr(), relay);
  // Without the relay components the cluster knows no server: the worker
  // starts, its initialisation fails and it ends.
  ASSERT_TRUE(relay->StartWorker());
  EXPECT_TRUE(WaitUntil([&] { return !relay->worker_running(); }));
  InstallRelayMgr(nullptr);
}

}  // namespace
}  // namespace velk::service
