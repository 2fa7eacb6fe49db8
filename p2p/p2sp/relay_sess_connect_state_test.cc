// Connect states, the packages kept until a session is accepted, and the run
// statistics with their texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/p2sp/p2p_test_support.h"
#include "p2p/p2sp/relay_run_mode.h"

namespace velk::service {
namespace {

constexpr uint64_t kLocal = 0x0100000000000a01ull;
constexpr uint64_t kPeer = 0x0100000000000b02ull;

std::string From(uint64_t peer, const std::string& data) {
  return std::to_string(peer) + ">" + std::to_string(kLocal) + ":" + data;
}

// A switch whose saved packages may fill `bytes` (read as it starts).
std::unique_ptr<SwitchRig> RigWithSavedBound(const char* bytes) {
  setenv("VELK_P2P_MAX_SAVED_BYTES", bytes, 1);
  auto rig = std::make_unique<SwitchRig>(kRunModeOriginal);
  unsetenv("VELK_P2P_MAX_SAVED_BYTES");
  return rig;
}

// What a peer sends before the game accepts is the start of its reliable
// stream too, acknowledged by the transport and never sent again: the accept
// hands every saved package on, in arrival order, from either path.
TEST(SessConnectStateTest, AcceptDeliversEverySavedPackageInArrivalOrder) {
  struct Case {
    const char* path;
    int32_t mode;
    bool relay;
  } const kCases[] = {
      {"direct", kRunModeOriginal, false},
      {"relay", kRunModeP2SPFirst, true},
  };
  constexpr int kSaved = 200;  // a burst well past any count bound
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    SwitchRig rig(c.mode);
    for (int i = 0; i < kSaved; ++i) {
      if (c.relay) {
        rig.Relay(kPeer, kLocal, std::to_string(i));
      } else {
        rig.Direct(kPeer, kLocal, std::to_string(i));
      }
    }
    // The session was announced once, and nothing reached the consumer yet.
    ASSERT_EQ(rig.consumer.requests().size(), 1u);
    EXPECT_EQ(rig.consumer.requests()[0],
              std::make_tuple(kLocal, kPeer, kNetworkApiMessageFlag));
    EXPECT_TRUE(rig.consumer.packages().empty());
    EXPECT_EQ(rig.run_mode->SavedPackageCount(kLocal, kPeer, 1),
              static_cast<size_t>(kSaved));

    rig.run_mode->AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
    std::vector<std::string> expected;
    for (int i = 0; i < kSaved; ++i) {
      expected.push_back(From(kPeer, std::to_string(i)));
    }
    EXPECT_EQ(rig.consumer.packages(), expected);
    EXPECT_EQ(rig.run_mode->SavedPackageCount(kLocal, kPeer, 1), 0u);
    // Accepted: the next package goes straight through.
    if (c.relay) {
      rig.Relay(kPeer, kLocal, "later");
    } else {
      rig.Direct(kPeer, kLocal, "later");
    }
    EXPECT_EQ(rig.consumer.packages().back(), From(kPeer, "later"));
  }
}

// The path's thread goes on delivering while the game accepts: no package
// stays saved behind the accept, and none overtakes the saved ones.
TEST(SessConnectStateTest, AnAcceptAmidArrivalsLosesAndReordersNothing) {
  constexpr int kRounds = 40;
  constexpr int kCount = 300;
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    expected.push_back(From(kPeer, std::to_string(i)));
  }
  for (int round = 0; round < kRounds; ++round) {
    SwitchRig rig(kRunModeOriginal);
    std::atomic<int> arrived{0};
    std::thread path([&] {
      for (int i = 0; i < kCount; ++i) {
        rig.Direct(kPeer, kLocal, std::to_string(i));
        arrived.store(i + 1, std::memory_order_release);
      }
    });
    // Accept somewhere inside the burst, a little later each round.
    const int at = 1 + round * (kCount / 2) / kRounds;
    while (arrived.load(std::memory_order_acquire) < at) {
      std::this_thread::yield();
    }
    rig.run_mode->AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
    path.join();
    ASSERT_EQ(rig.consumer.packages(), expected) << "round " << round;
    EXPECT_EQ(rig.run_mode->SavedPackageCount(kLocal, kPeer, 1), 0u);
  }
}

// A consumer that takes a lock while it is handed a package (the game's
// event queue, which the game thread holds while its handlers run, and a
// handler may ask the switch): the saved packages are handed on outside the
// switch's own lock, or the two threads would wait for each other for ever.
TEST(SessConnectStateTest, SavedPackagesAreHandedOnOutsideTheSwitchLock) {
  class GatedConsumer final : public IP2PNetworkingCallback {
   public:
    void OnUserPackageReceived(uint64_t, uint64_t, const void* data,
                               uint32_t len, uint32_t, uint8_t) override {
      inside = true;
      std::lock_guard<std::mutex> hold(gate);
      packages.emplace_back(static_cast<const char*>(data), len);
    }
    void OnUserP2PRequestNotify(uint64_t, uint64_t, uint8_t) override {}
    void OnP2PNetworkingException(uint64_t, uint64_t, uint32_t) override {}
    void OnVelkIdActivated(uint64_t, uint32_t) override {}
    void OnVelkIdDeactivated(uint64_t, uint32_t) override {}
    std::mutex gate;
    std::atomic<bool> inside{false};
    std::vector<std::string> packages;  // read once the path has ended
  };
  SwitchRig rig(kRunModeOriginal);
  GatedConsumer consumer;
  rig.run_mode->AddP2PNetworkCallback(&consumer, kRoomChatMessageFlag);
  rig.Direct(kPeer, kLocal, "early", kRoomChatMessageFlag);
  std::unique_lock<std::mutex> game_holds(consumer.gate);
  std::thread path([&] {
    rig.run_mode->AcceptP2PRequest(kLocal, kPeer, kRoomChatMessageFlag);
  });
  while (!consumer.inside) std::this_thread::yield();
  auto asked = std::async(std::launch::async, [&] {
    return rig.run_mode->SavedPackageCount(kLocal, kPeer, kRoomChatMessageFlag);
  });
  EXPECT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the switch's lock is held while a consumer runs";
  game_holds.unlock();
  path.join();
  EXPECT_EQ(asked.get(), 0u);
  EXPECT_EQ(consumer.packages, std::vector<std::string>{"early"});
}

// Sending to a peer opens the session: what the peer sent before reaches the
// consumer then, in order, before the send goes out.
TEST(SessConnectStateTest, SendingDeliversTheSavedPackages) {
  SwitchRig rig(kRunModeOriginal);
  rig.Direct(kPeer, kLocal, "one");
  rig.Direct(kPeer, kLocal, "two");
  EXPECT_TRUE(rig.consumer.packages().empty());
  EXPECT_TRUE(rig.Send(kLocal, kPeer));
  EXPECT_EQ(rig.consumer.packages(),
            (std::vector<std::string>{From(kPeer, "one"), From(kPeer, "two")}));
  EXPECT_TRUE(rig.Send(kLocal, kPeer));
  EXPECT_EQ(rig.consumer.packages().size(), 2u);
}

// An open session's sends skip the connect states, so each change of them
// must reach the next send: a close (and the package saved after it) is
// seen, and that send opens the session again and hands the package on.
TEST(SessConnectStateTest, TheSendAfterACloseOpensTheSessionAgain) {
  SwitchRig rig(kRunModeOriginal);
  RelayRunMode& sw = *rig.run_mode;
  EXPECT_TRUE(rig.Send(kLocal, kPeer));
  for (const char* data : {"a", "b", "c"}) {
    SCOPED_TRACE(data);
    rig.Direct(kPeer, kLocal, "open");
    EXPECT_TRUE(rig.Send(kLocal, kPeer));
    EXPECT_EQ(rig.consumer.packages().back(), From(kPeer, "open"));
    sw.DeleteSessConnectState(kLocal, kPeer, kNetworkApiMessageFlag);
    rig.Direct(kPeer, kLocal, data);
    EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, kNetworkApiMessageFlag), 1u);
    EXPECT_TRUE(rig.Send(kLocal, kPeer));
    EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, kNetworkApiMessageFlag), 0u);
    EXPECT_EQ(rig.consumer.packages().back(), From(kPeer, data));
  }
  EXPECT_EQ(rig.consumer.packages().size(), 6u);
}

TEST(SessConnectStateTest, SavedPackagesHaveAByteBound) {
  const auto bounded = RigWithSavedBound("2457600");  // two largest packages
  SwitchRig& rig = *bounded;
  const std::string big(1228800, 'b');
  rig.Direct(kPeer, kLocal, big);
  rig.Direct(kPeer + 1, kLocal, big);
  rig.Direct(kPeer + 2, kLocal, big);  // past the bound: dropped
  rig.Direct(kPeer + 2, kLocal, "small");
  EXPECT_EQ(rig.run_mode->SavedPackageCount(kLocal, kPeer + 2, 1), 0u);
  // Room comes back once a session takes its packages.
  rig.run_mode->AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  rig.Direct(kPeer + 2, kLocal, "small");
  EXPECT_EQ(rig.run_mode->SavedPackageCount(kLocal, kPeer + 2, 1), 1u);
  rig.run_mode->AcceptP2PRequest(kLocal, kPeer + 2, kNetworkApiMessageFlag);
  EXPECT_EQ(rig.consumer.packages().size(), 2u);
  EXPECT_EQ(rig.consumer.packages().back(), From(kPeer + 2, "small"));
}

// A reliable package that neither the saved bound nor the consumer can take
// is left to its transport (false), counted only once taken, and the game
// still hears of the peer so that it can accept and make room.
TEST(SessConnectStateTest, ReliablePackagesNotTakenStayWithTheirTransport) {
  const auto bounded = RigWithSavedBound("1228800");
  SwitchRig& rig = *bounded;
  RelayRunMode& sw = *rig.run_mode;
  const std::string big(1228800, 'b');
  EXPECT_TRUE(rig.DirectReliable(kPeer + 1, kLocal, big));
  EXPECT_FALSE(rig.DirectReliable(kPeer, kLocal, "first"));
  EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, 1), 0u);
  ASSERT_EQ(rig.consumer.requests().size(), 2u);
  EXPECT_EQ(std::get<1>(rig.consumer.requests()[1]), kPeer);

  sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  rig.consumer.hold_reliable = true;
  EXPECT_FALSE(rig.DirectReliable(kPeer, kLocal, "first"));
  EXPECT_FALSE(rig.DirectReliable(kPeer, kLocal, "first"));
  EXPECT_EQ(sw.GetRunStat(kLocal, kPeer).ori_recv_count, 0u);
  rig.consumer.hold_reliable = false;
  EXPECT_TRUE(rig.DirectReliable(kPeer, kLocal, "first"));
  EXPECT_EQ(rig.consumer.packages(),
            std::vector<std::string>{From(kPeer, "first")});
  const RelayRunStat stat = sw.GetRunStat(kLocal, kPeer);
  EXPECT_EQ(stat.ori_recv_count, 1u);
  EXPECT_EQ(stat.ori_recv_bytes, 5u);
}

// A game that holds all it may unread when it accepts: a saved reliable
// package is offered, and the one it does not take stays saved with all
// behind it, in order, and is offered again on the periodic pass. New
// reliable packages of the session stay with their transport until the saved
// ones are taken, unreliable ones wait behind them, and each is counted once.
TEST(SessConnectStateTest, SavedPackagesTheGameCannotTakeWaitInOrder) {
  struct Arrival {
    bool reliable;
    const char* data;
  };
  struct Case {
    const char* name;
    int32_t mode;
    bool relay;
    std::vector<Arrival> saved;
    size_t taken_at_accept;  // the unreliable ones ahead of the first reliable
  };
  const Case kCases[] = {
      {"direct, reliable first",
       kRunModeOriginal,
       false,
       {{true, "a"}, {false, "b"}, {true, "c"}, {true, "d"}},
       0},
      {"relay, unreliable ahead",
       kRunModeP2SPFirst,
       true,
       {{false, "a"}, {true, "b"}, {false, "c"}, {true, "d"}},
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SwitchRig rig(c.mode);
    RelayRunMode& sw = *rig.run_mode;
    auto arrive = [&](bool reliable, const std::string& data) {
      if (!reliable) {
        c.relay ? rig.Relay(kPeer, kLocal, data)
                : rig.Direct(kPeer, kLocal, data);
        return true;
      }
      return c.relay ? rig.RelayReliable(kPeer, kLocal, data)
                     : rig.DirectReliable(kPeer, kLocal, data);
    };
    std::vector<std::string> expected;
    for (const Arrival& a : c.saved) {
      EXPECT_TRUE(arrive(a.reliable, a.data)) << a.data;
      expected.push_back(From(kPeer, a.data));
    }
    rig.consumer.hold_reliable = true;
    sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
    EXPECT_EQ(rig.consumer.packages(),
              std::vector<std::string>(expected.begin(),
                                       expected.begin() + c.taken_at_accept));
    EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, 1),
              c.saved.size() - c.taken_at_accept);

    // While they wait: a reliable arrival is left to its transport, an
    // unreliable one waits behind them; a pass changes nothing yet.
    EXPECT_FALSE(arrive(true, "live"));
    EXPECT_TRUE(arrive(false, "late"));
    expected.push_back(From(kPeer, "late"));
    sw.OfferHeldSaved();
    EXPECT_EQ(rig.consumer.packages().size(), c.taken_at_accept);
    EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, 1),
              c.saved.size() - c.taken_at_accept + 1);

    // The game reads again: the transport's offer of the live one before
    // the pass still may not overtake them.
    rig.consumer.hold_reliable = false;
    EXPECT_FALSE(arrive(true, "live"));
    sw.OfferHeldSaved();
    EXPECT_EQ(rig.consumer.packages(), expected);
    EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, 1), 0u);
    EXPECT_TRUE(arrive(true, "live"));
    expected.push_back(From(kPeer, "live"));
    EXPECT_EQ(rig.consumer.packages(), expected);
    sw.OfferHeldSaved();
    EXPECT_EQ(rig.consumer.packages(), expected);

    const RelayRunStat stat = sw.GetRunStat(kLocal, kPeer);
    const uint64_t count = c.relay ? stat.new_recv_count : stat.ori_recv_count;
    const uint64_t bytes = c.relay ? stat.new_recv_bytes : stat.ori_recv_bytes;
    EXPECT_EQ(count, c.saved.size() + 2);
    EXPECT_EQ(bytes, c.saved.size() + 8);
  }
}

// A consumer of the room chat's flag whose hand-on of one package runs a step
// of the test, as another thread would at that moment.
class SteppingConsumer final : public HoldingConsumer {
 public:
  void OnUserPackageReceived(uint64_t, uint64_t, const void* data, uint32_t len,
                             uint32_t, uint8_t) override {
    packages.emplace_back(static_cast<const char*>(data), len);
    if (packages.back() == step_at) {
      step_at.clear();
      step();
    }
  }
  void OnUserP2PRequestNotify(uint64_t, uint64_t, uint8_t) override {
    ++requests;
  }
  void OnP2PNetworkingException(uint64_t, uint64_t, uint32_t) override {}
  void OnVelkIdActivated(uint64_t, uint32_t) override {}
  void OnVelkIdDeactivated(uint64_t, uint32_t) override {}

  std::string step_at;
  std::function<void()> step;
  std::vector<std::string> packages;
  int requests = 0;
};

// A switch whose room chat consumer is a SteppingConsumer.
struct SteppingRig {
  static constexpr uint8_t kFlag = kRoomChatMessageFlag;
  SteppingRig() { sw.AddP2PNetworkCallback(&consumer, kFlag); }
  bool Reliable(const std::string& data) {
    return rig.DirectReliable(kPeer, kLocal, data, kFlag);
  }

  SwitchRig rig{kRunModeOriginal};
  RelayRunMode& sw = *rig.run_mode;
  SteppingConsumer consumer;
};

// Packages that arrive while the accept hands the saved ones on are saved
// behind them and answered as taken (a game that reads sees them as soon as
// ever); when the game stops taking in the middle, what was not taken goes
// back ahead of them, and the whole reaches the game in arrival order.
TEST(SessConnectStateTest, AHandOnThatStopsKeepsArrivalsBehindTheRest) {
  SteppingRig t;
  for (const char* data : {"s0", "s1", "s2"}) EXPECT_TRUE(t.Reliable(data));
  t.consumer.step_at = "s0";
  t.consumer.step = [&] {
    EXPECT_TRUE(t.Reliable("during"));
    t.consumer.hold_reliable = true;
  };
  t.sw.AcceptP2PRequest(kLocal, kPeer, t.kFlag);
  EXPECT_EQ(t.consumer.packages, std::vector<std::string>{"s0"});
  EXPECT_EQ(t.sw.SavedPackageCount(kLocal, kPeer, t.kFlag), 3u);
  EXPECT_FALSE(t.Reliable("after"));

  t.consumer.hold_reliable = false;
  t.sw.OfferHeldSaved();
  EXPECT_TRUE(t.Reliable("after"));
  EXPECT_EQ(t.consumer.packages,
            (std::vector<std::string>{"s0", "s1", "s2", "during", "after"}));
  EXPECT_EQ(t.sw.SavedPackageCount(kLocal, kPeer, t.kFlag), 0u);
}

// Closing a session drops what it holds, and its bytes leave the bound:
// held packages count in it, so a reliable package of another peer past it
// stays with its transport (and its game hears of the peer) until then.
TEST(SessConnectStateTest, ClosingASessionDropsWhatItHolds) {
  const auto bounded = RigWithSavedBound("1228800");
  SwitchRig& rig = *bounded;
  RelayRunMode& sw = *rig.run_mode;
  const std::string big(1228800, 'b');
  EXPECT_TRUE(rig.DirectReliable(kPeer, kLocal, big));
  rig.consumer.hold_reliable = true;
  sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, 1), 1u);
  EXPECT_FALSE(rig.DirectReliable(kPeer + 1, kLocal, "x"));
  ASSERT_EQ(rig.consumer.requests().size(), 2u);
  EXPECT_EQ(std::get<1>(rig.consumer.requests()[1]), kPeer + 1);

  EXPECT_TRUE(sw.CloseUserP2PSession(kLocal, kPeer));
  EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, 1), 0u);
  rig.consumer.hold_reliable = false;
  sw.OfferHeldSaved();
  EXPECT_TRUE(rig.consumer.packages().empty());
  EXPECT_TRUE(rig.DirectReliable(kPeer + 1, kLocal, "x"));
  EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer + 1, 1), 1u);
}

// A session closed while the accept hands its packages on, and opened again
// by the peer's next package: that package is the new session's, saved for
// its own accept, not taken by the hand-on of the old one.
TEST(SessConnectStateTest, ASessionClosedDuringItsHandOnKeepsWhatComesNext) {
  SteppingRig t;
  t.rig.Direct(kPeer, kLocal, "old", t.kFlag);
  EXPECT_EQ(t.consumer.requests, 1);
  t.consumer.step_at = "old";
  t.consumer.step = [&] {
    t.sw.DeleteSessConnectState(kLocal, kPeer, t.kFlag);
    EXPECT_TRUE(t.Reliable("new"));
  };
  t.sw.AcceptP2PRequest(kLocal, kPeer, t.kFlag);
  EXPECT_EQ(t.consumer.packages, std::vector<std::string>{"old"});
  EXPECT_EQ(t.consumer.requests, 2);
  EXPECT_EQ(t.sw.SavedPackageCount(kLocal, kPeer, t.kFlag), 1u);
  t.sw.AcceptP2PRequest(kLocal, kPeer, t.kFlag);
  EXPECT_EQ(t.consumer.packages, (std::vector<std::string>{"old", "new"}));
}

TEST(SessConnectStateTest, StatesOfAPair) {
  SwitchRig rig(kRunModeOriginal);
  RelayRunMode& sw = *rig.run_mode;
  int32_t state = -1;
  sw.GetSessionState(kLocal, kPeer, 1, &state);
  EXPECT_EQ(state, -1);  // created in 0, not written
  sw.GetSessionState(kLocal, kPeer, 1, &state);
  EXPECT_EQ(state, kSessCreated);
  sw.GetSessionState(kLocal, kPeer, 1, nullptr);
  EXPECT_FALSE(sw.IsSessionStateAccepted(kLocal, kPeer));
  // The room chat's flag alone makes the pair accepted.
  EXPECT_TRUE(sw.UpdateSessConnectState(kLocal, kPeer, kRoomChatMessageFlag,
                                        kSessAccepted));
  EXPECT_FALSE(sw.UpdateSessConnectState(kLocal, kPeer, kRoomChatMessageFlag,
                                         kSessAccepted));
  EXPECT_TRUE(sw.IsSessionStateAccepted(kLocal, kPeer));
  EXPECT_FALSE(sw.IsSessionStateAccepted(kLocal, kPeer + 1));
  EXPECT_FALSE(sw.IsSessionStateAccepted(kLocal + 1, kPeer));
  sw.DeleteSessConnectState(kLocal, kPeer, kRoomChatMessageFlag);
  EXPECT_FALSE(sw.IsSessionStateAccepted(kLocal, kPeer));
}

TEST(SessConnectStateTest, StatisticsCountBothPaths) {
  SwitchRig rig(kRunModeDual);
  RelayRunMode& sw = *rig.run_mode;
  EXPECT_EQ(sw.GetRunStat(kLocal, kPeer).ToQosText(), "0-0-0-0-0;0-0-0-0-0-0");
  sw.AcceptP2PRequest(kLocal, kPeer, 1);
  rig.Direct(kPeer, kLocal, "abc");
  rig.Relay(kPeer, kLocal, "abcd");
  rig.Send(kLocal, kPeer, "12345");
  sw.relay_adapter()->OnP2PNetworkingException(kLocal, kPeer, 1);
  sw.relay_adapter()->OnP2PNetworkingException(kLocal, kPeer, 3);
  sw.direct_adapter()->OnP2PNetworkingException(kLocal, kPeer, 2);
  const RelayRunStat stat = sw.GetRunStat(kLocal, kPeer);
  EXPECT_EQ(stat.new_err_no, 3u);
  EXPECT_EQ(stat.new_erro_count, 2u);
  // Counts stand before bytes in the short text.
  EXPECT_EQ(stat.ToQosText(), "1-1-5-1-3;3-2-1-5-1-4");
  EXPECT_EQ(stat.ToText(),
            "ori_erro_count=1-ori_send_bytes=5-ori_send_count=1-"
            "ori_recv_bytes=3-ori_recv_count=1;new_err_no    =3-"
            "new_erro_count=2-new_send_bytes=5-new_send_count=1-"
            "new_recv_bytes=4-new_recv_count=1");
  // The second relay exception pinned the session to the direct path, so
  // it is no longer in mode 1 and its QoS text is empty.
  EXPECT_EQ(sw.GetRunStatQos(kLocal, kPeer), "");
  sw.DeleteRelayStat(kLocal, kPeer);
  EXPECT_EQ(sw.GetRunStat(kLocal, kPeer).ToQosText(), "0-0-0-0-0;0-0-0-0-0-0");
}

// An accepted session's packages pass without a look at the connect states
// while none changes: each change below must still count for the next one.
TEST(SessConnectStateTest, PackagesFollowEveryChangeOfTheSession) {
  SwitchRig rig(kRunModeOriginal);
  RelayRunMode& sw = *rig.run_mode;
  sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  rig.Direct(kPeer, kLocal, "a");
  rig.Direct(kPeer, kLocal, "b");
  // Another pair and another flag of this pair change nothing for it.
  sw.AcceptP2PRequest(kLocal, kPeer + 1, kNetworkApiMessageFlag);
  sw.UpdateSessConnectState(kLocal, kPeer, 101, kSessAccepted);
  rig.Direct(kPeer, kLocal, "c");
  EXPECT_EQ(rig.consumer.packages(),
            (std::vector<std::string>{From(kPeer, "a"), From(kPeer, "b"),
                                      From(kPeer, "c")}));
  // Closed: the next package is kept and the session announced again.
  sw.DeleteSessConnectState(kLocal, kPeer, kNetworkApiMessageFlag);
  rig.Direct(kPeer, kLocal, "d");
  EXPECT_EQ(rig.consumer.packages().size(), 3u);
  EXPECT_EQ(rig.consumer.requests().size(), 1u);
  EXPECT_EQ(sw.SavedPackageCount(kLocal, kPeer, kNetworkApiMessageFlag), 1u);
  sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  EXPECT_EQ(rig.consumer.packages().back(), From(kPeer, "d"));
  // Statistics dropped between two packages start again from the next.
  sw.DeleteRelayStat(kLocal, kPeer);
  rig.Direct(kPeer, kLocal, "ef");
  EXPECT_EQ(sw.GetRunStat(kLocal, kPeer).ori_recv_count, 1u);
  EXPECT_EQ(sw.GetRunStat(kLocal, kPeer).ori_recv_bytes, 2u);
  // A session record dropped by its path comes back for the next package.
  sw.DeleteRelaySession(kLocal, kPeer);
  rig.Direct(kPeer, kLocal, "g");
  EXPECT_EQ(rig.consumer.packages().back(), From(kPeer, "g"));
  EXPECT_EQ(sw.GetRunStat(kLocal, kPeer).ori_recv_count, 2u);
}

// A count and its bytes move as one: the byte total wraps at 32 bits on its
// own, without carrying into the count.
TEST(SessConnectStateTest, PackageCountsAndBytesWrapApart) {
  struct Case {
    std::vector<uint32_t> packages;
    uint64_t count_and_bytes;
  } const kCases[] = {
      {{}, 0},
      {{5, 7}, uint64_t{2} << 32 | 12},
      {{0xfffffff0u, 0x10}, uint64_t{2} << 32 | 0},
      {{0xfffffff0u, 0x20, 0xffffffffu}, uint64_t{3} << 32 | 0x0f},
  };
  for (const Case& c : kCases) {
    PackageCounter counter;
    for (uint32_t bytes : c.packages) counter.Add(bytes);
    EXPECT_EQ(counter.Load(), c.count_and_bytes) << c.packages.size();
  }
}

// Packages of several pairs pass on three threads while another drops and
// remakes their session records, makes and drops other sessions and
// statistics (each a new published table), and reads the counts: every
// package reaches the consumer and is counted once, each copy read pairs a
// count with its own bytes, and nothing a package still uses is freed under
// it (run under the address sanitizer too).
TEST(SessConnectStateTest, PackagesAreCountedWhileSessionsComeAndGo) {
  constexpr uint64_t kPairs = 4;
  constexpr int kSenders = 3;
  constexpr int kPackagesEach = 2000;
  for (int round = 0; round < 3; ++round) {
    SwitchRig rig(kRunModeOriginal);
    RelayRunMode& sw = *rig.run_mode;
    // Pair i's packages are i + 1 bytes long.
    for (uint64_t i = 0; i < kPairs; ++i) {
      sw.AcceptP2PRequest(kLocal, kPeer + i, kNetworkApiMessageFlag);
    }
    std::atomic<int> sending{kSenders};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&, t] {
        for (int n = 0; n < kPackagesEach; ++n) {
          const uint64_t pair = static_cast<uint64_t>(n + t) % kPairs;
          rig.Direct(kPeer + pair, kLocal, std::string(pair + 1, 'p'));
        }
        --sending;
      });
    }
    // Pair 1's packages are two bytes long.
    int torn = 0;
    std::thread reader([&] {
      while (sending > 0) {
        const RelayRunStat stat = sw.GetRunStat(kLocal, kPeer + 1);
        if (stat.ori_recv_bytes != stat.ori_recv_count * 2) ++torn;
      }
    });
    for (uint64_t r = 0; sending > 0; ++r) {
      sw.DeleteRelaySession(kLocal, kPeer + r % kPairs);
      sw.SessionRunMode(kLocal, kPeer + 100 + r % 50);
      sw.DeleteRelaySession(kLocal, kPeer + 100 + (r + 25) % 50);
      sw.GetRunStat(kLocal, kPeer + 200 + r % 30);
      sw.DeleteRelayStat(kLocal, kPeer + 200 + (r + 15) % 30);
    }
    for (std::thread& sender : senders) sender.join();
    reader.join();
    EXPECT_EQ(torn, 0);
    uint64_t counted = 0;
    for (uint64_t i = 0; i < kPairs; ++i) {
      const RelayRunStat stat = sw.GetRunStat(kLocal, kPeer + i);
      EXPECT_EQ(stat.ori_recv_bytes, stat.ori_recv_count * (i + 1)) << i;
      counted += stat.ori_recv_count;
    }
    EXPECT_EQ(counted, uint64_t{kSenders} * kPackagesEach);
    EXPECT_EQ(rig.consumer.packages().size(), size_t{kSenders} * kPackagesEach);
  }
}

TEST(SessConnectStateTest, RunStatQosOnlyInDualMode) {
  {
    SwitchRig rig(kRunModeDual);
    rig.Send(kLocal, kPeer, "ab");
    EXPECT_EQ(rig.run_mode->GetRunStatQos(kLocal, kPeer),
              "0-1-2-0-0;0-0-1-2-0-0");
  }
  SwitchRig rig(kRunModeOriginal);
  rig.Send(kLocal, kPeer, "ab");  // outside mode 1 sends are not counted
  EXPECT_EQ(rig.run_mode->GetRunStatQos(kLocal, kPeer), "");
  // The read left a zeroed record and a session mode behind.
  EXPECT_EQ(rig.run_mode->GetRunStat(kLocal, kPeer).ToQosText(),
            "0-0-0-0-0;0-0-0-0-0-0");
  EXPECT_EQ(rig.run_mode->GetRunStatQos(kLocal + 7, kPeer), "");
  EXPECT_EQ(rig.run_mode->SessionRunMode(kLocal + 7, kPeer), 0);
}

}  // namespace
}  // namespace velk::service
