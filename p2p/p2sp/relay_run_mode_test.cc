// The run-mode switch's routing, pinning, duplicate hiding, mode choice and
// the relay path's pending sets.
#include "p2p/p2sp/relay_run_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "p2p/p2sp/p2p_test_support.h"
#include "p2p/p2sp/velk_nat.h"

namespace velk::service {
namespace {

constexpr uint64_t kLocal = 0x0100000000000a01ull;
constexpr uint64_t kPeer = 0x0100000000000b02ull;

enum Path { kNone, kDirect, kRelay, kBoth };

struct ModeCase {
  const char* name;
  int32_t global_mode;
  // Mode 99 sessions follow the global mode at the moment of use: the
  // session is made under 99, then the global mode becomes this.
  int32_t global_mode_later;
  Path send;
  Path accept;
  Path close;
};

constexpr ModeCase kModes[] = {
    {"0", 0, -1, kDirect, kDirect, kDirect},
    {"1", 1, -1, kBoth, kDirect, kBoth},
    {"2", 2, -1, kDirect, kDirect, kDirect},
    {"3", 3, -1, kRelay, kRelay, kRelay},
    {"99 under 3", 99, 3, kRelay, kRelay, kRelay},
    {"99 under 0", 99, 0, kDirect, kDirect, kDirect},
    {"100", 100, -1, kDirect, kDirect, kDirect},
    {"101", 101, -1, kRelay, kRelay, kRelay},
    {"7", 7, -1, kNone, kNone, kNone},
};

Path Took(bool direct, bool relay) {
  if (direct && relay) return kBoth;
  if (direct) return kDirect;
  return relay ? kRelay : kNone;
}

TEST(RelayRunModeTest, EachModeRoutesSendsAcceptsAndCloses) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.name);
    SwitchRig rig(c.global_mode);
    RelayRunMode& sw = *rig.run_mode;
    sw.SessionRunMode(kLocal, kPeer);  // the session takes its mode now
    if (c.global_mode_later >= 0) {
      sw.UpdateRelayMode(c.global_mode_later, c.global_mode_later, 99);
    }

    const bool sent = rig.Send(kLocal, kPeer);
    EXPECT_EQ(sent, c.send != kNone);
    EXPECT_EQ(Took(!rig.direct.sent().empty(), !rig.relay->sends().empty()),
              c.send);

    // A fresh pair for the accept: a sent-to session counts as accepted.
    sw.SessionRunMode(kLocal, kPeer + 1);
    sw.AcceptP2PRequest(kLocal, kPeer + 1, kNetworkApiMessageFlag);
    EXPECT_EQ(
        Took(!rig.direct.accepted().empty(), !rig.relay->accepts().empty()),
        c.accept);

    // Closing the first session: the send left it accepted on flag 1 only.
    EXPECT_EQ(sw.CloseUserP2PSession(kLocal, kPeer), c.close != kNone);
    const auto items = rig.relay->items();
    const bool relay_closed = std::count(items.begin(), items.end(),
                                         "close " + std::to_string(kLocal) +
                                             " " + std::to_string(kPeer)) == 1;
    EXPECT_EQ(Took(rig.direct.calls().closed.size() == 1, relay_closed),
              c.close);
  }
}

TEST(RelayRunModeTest, DualModeReturnsTheRelayResult) {
  SwitchRig rig(kRunModeDual);
  rig.relay->RefuseSends(true);
  EXPECT_FALSE(rig.Send(kLocal, kPeer));
  EXPECT_EQ(rig.direct.sent().size(), 1u);  // the direct copy still went
}

// Without a running relay worker, mode 1 has one path: the direct one.
TEST(RelayRunModeTest, DualModeWithoutRelayWorkerSendsDirectOnly) {
  SwitchRig rig(kRunModeDual, /*relay_ready=*/false);
  rig.relay->FailStart(true);
  EXPECT_FALSE(rig.run_mode->StartRelayPath());
  EXPECT_FALSE(rig.run_mode->IsP2SPRelayInited());
  EXPECT_TRUE(rig.Send(kLocal, kPeer));
  EXPECT_EQ(rig.direct.sent().size(), 1u);
  EXPECT_TRUE(rig.relay->sends().empty());
  rig.direct.RefuseSends(1);
  EXPECT_FALSE(rig.Send(kLocal, kPeer));
}

// A cluster request that fails inside the worker's first pass reports at
// once: the relay callback must be in the set before the worker starts, also
// when a failed start is tried again (and then only once).
TEST(RelayRunModeTest, TheRelayCallbackIsAddedBeforeTheWorkerStarts) {
  SwitchRig rig(kRunModeP2SPFirst, /*relay_ready=*/false);
  rig.relay->FailStart(true);
  EXPECT_FALSE(rig.run_mode->StartRelayPath());
  rig.relay->FailStart(false);
  EXPECT_TRUE(rig.run_mode->StartRelayPath());
  EXPECT_EQ(rig.relay->callbacks_at_start(), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(
      rig.relay->callbacks(),
      (std::vector<IP2PNetworkingCallback*>{rig.run_mode->relay_adapter()}));
}

TEST(RelayRunModeTest, FirstArrivalPinsTheSessionToItsPath) {
  struct Case {
    const char* name;
    int32_t mode;
    bool from_relay;
    bool as_request;
    int32_t pinned;
  } const kCases[] = {
      {"3, package on the direct path", 3, false, false, 100},
      {"3, package on the relay path", 3, true, false, 101},
      {"2, request on the relay path", 2, true, true, 101},
      {"2, request on the direct path", 2, false, true, 100},
      {"0 is never pinned", 0, false, false, 0},
      {"99 is never pinned", 99, false, false, 99},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SwitchRig rig(c.mode);
    IP2PNetworkingCallback* path = c.from_relay
                                       ? rig.run_mode->relay_adapter()
                                       : rig.run_mode->direct_adapter();
    if (c.as_request) {
      path->OnUserP2PRequestNotify(kLocal, kPeer, kNetworkApiMessageFlag);
    } else {
      path->OnUserPackageReceived(kPeer, kLocal, "p", 1, 0,
                                  kNetworkApiMessageFlag);
    }
    EXPECT_EQ(rig.run_mode->SessionRunMode(kLocal, kPeer), c.pinned);
  }
  // Later sends of a session pinned to the direct path go there.
  SwitchRig rig(3);
  rig.Direct(kPeer, kLocal, "first");
  rig.Send(kLocal, kPeer);
  EXPECT_EQ(rig.direct.sent().size(), 1u);
  EXPECT_TRUE(rig.relay->sends().empty());
}

TEST(RelayRunModeTest, DualModeHidesTheRelayCopies) {
  SwitchRig rig(kRunModeDual);
  // Before acceptance both copies are saved; only the direct one arrives.
  rig.Relay(kPeer, kLocal, "a");
  rig.Direct(kPeer, kLocal, "a");
  EXPECT_EQ(rig.consumer.requests().size(), 1u);
  rig.run_mode->AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  rig.Relay(kPeer, kLocal, "b");
  rig.Direct(kPeer, kLocal, "b");
  const std::string from = std::to_string(kPeer) + ">" + std::to_string(kLocal);
  EXPECT_EQ(rig.consumer.packages(),
            (std::vector<std::string>{from + ":a", from + ":b"}));

  // A relay request is accepted on the relay path, and the game is not told.
  rig.run_mode->relay_adapter()->OnUserP2PRequestNotify(kLocal, kPeer + 1,
                                                        kNetworkApiMessageFlag);
  EXPECT_EQ(rig.relay->accepts(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kLocal, kPeer + 1}}));
  EXPECT_EQ(rig.consumer.requests().size(), 1u);
}

TEST(RelayRunModeTest, DualModeReportsTheSecondRelayExceptionAndPins) {
  SwitchRig rig(kRunModeDual);
  IP2PNetworkingCallback* relay = rig.run_mode->relay_adapter();
  relay->OnP2PNetworkingException(kLocal, kPeer, 1);
  EXPECT_TRUE(rig.consumer.exceptions().empty());
  EXPECT_EQ(rig.run_mode->SessionRunMode(kLocal, kPeer), kRunModeDual);
  relay->OnP2PNetworkingException(kLocal, kPeer, 3);
  EXPECT_EQ(rig.consumer.exceptions(),
            (std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>{
                {kLocal, kPeer, 3}}));
  EXPECT_EQ(rig.run_mode->SessionRunMode(kLocal, kPeer), kRunModeOriginalFix);
  // The direct path's exceptions are reported at once.
  rig.run_mode->direct_adapter()->OnP2PNetworkingException(kLocal, kPeer + 1,
                                                           2);
  EXPECT_EQ(rig.consumer.exceptions().size(), 2u);
}

// While the global mode is 0, the relay path's reports reach only sessions
// that are on it: one made on it before the mode changed, and one of mode 0
// whose peer opened it there, which follows the peer onto the relay path
// (its accept and its answers go there). A session pinned to the direct
// path hears nothing of the relay.
TEST(RelayRunModeTest, UnderModeZeroOnlyRelaySessionsHearTheRelay) {
  SwitchRig rig(kRunModeOriginal);
  RelayRunMode& sw = *rig.run_mode;
  struct Case {
    const char* name;
    uint64_t peer;
    int32_t mode;  // -1: the relay's report makes the session
    int32_t mode_after;
    bool heard;
  } const kCases[] = {
      {"made on the relay", kPeer, kRunModeP2SPFix, kRunModeP2SPFix, true},
      {"pinned direct", kPeer + 1, kRunModeOriginalFix, kRunModeOriginalFix,
       false},
      {"made by the relay's request", kPeer + 2, -1, kRunModeP2SPFix, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t packages = rig.consumer.packages().size();
    const size_t exceptions = rig.consumer.exceptions().size();
    if (c.mode >= 0) {
      sw.SessionRunMode(kLocal, c.peer);
      sw.UpdateSessionMode(kLocal, c.peer, c.mode);
    }
    rig.run_mode->relay_adapter()->OnUserP2PRequestNotify(
        kLocal, c.peer, kNetworkApiMessageFlag);
    EXPECT_EQ(sw.SessionRunMode(kLocal, c.peer), c.mode_after);
    const size_t relay_accepts = rig.relay->accepts().size();
    sw.AcceptP2PRequest(kLocal, c.peer, kNetworkApiMessageFlag);
    EXPECT_EQ(rig.relay->accepts().size(), relay_accepts + (c.heard ? 1 : 0));
    rig.Relay(c.peer, kLocal, "r");
    rig.run_mode->relay_adapter()->OnP2PNetworkingException(kLocal, c.peer, 1);
    EXPECT_EQ(rig.consumer.packages().size(), packages + (c.heard ? 1 : 0));
    EXPECT_EQ(rig.consumer.exceptions().size(), exceptions + (c.heard ? 1 : 0));
    if (c.heard) {
      const size_t sends = rig.relay->sends().size();
      EXPECT_TRUE(rig.Send(kLocal, c.peer));
      EXPECT_EQ(rig.relay->sends().size(), sends + 1);  // answered there
    }
  }
}

// A session of mode 0 that its peer's packages reached on the direct path,
// and that is accepted, still follows the peer onto the relay path when the
// peer's next package comes there: it is heard, and the answers go there.
TEST(RelayRunModeTest, AnAcceptedSessionFollowsItsPeerOntoTheRelay) {
  SwitchRig rig(kRunModeOriginal);
  RelayRunMode& sw = *rig.run_mode;
  rig.Direct(kPeer, kLocal, "d1");
  sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  rig.Direct(kPeer, kLocal, "d2");
  ASSERT_EQ(rig.consumer.packages().size(), 2u);
  ASSERT_EQ(sw.SessionRunMode(kLocal, kPeer), kRunModeOriginal);
  rig.Relay(kPeer, kLocal, "r");
  EXPECT_EQ(rig.consumer.packages().size(), 3u);
  EXPECT_EQ(sw.SessionRunMode(kLocal, kPeer), kRunModeP2SPFix);
  const size_t sends = rig.relay->sends().size();
  EXPECT_TRUE(rig.Send(kLocal, kPeer));
  EXPECT_EQ(rig.relay->sends().size(), sends + 1);
}

// The bucket is the master id modulo 100: buckets 0 to the ratio get the
// target mode, the others the base mode.
TEST(RelayRunModeTest, MatchRatioPicksTheTargetModeByBucket) {
  struct Case {
    const char* name;
    uint64_t master_id;  // 0: none known yet
    int32_t ratio;
    int32_t expected;
  } const kCases[] = {
      {"ratio 0, bucket 0", 4200, 0, 3},    {"ratio 0, bucket 1", 4201, 0, 2},
      {"ratio 99, bucket 99", 4299, 99, 3}, {"ratio -1, bucket 0", 4200, -1, 2},
      {"ratio 50, bucket 51", 4251, 50, 2}, {"no master id: bucket 0", 0, 0, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Before the service layer starts, the id is stored and nothing more.
    if (c.master_id != 0) NatModuleInit(c.master_id);
    SetRelayModeParams(2, 3, c.ratio);
    RelayRunMode sw;
    EXPECT_EQ(sw.relay_run_mode(), c.expected);
    NatModuleUninit();
  }
  SetRelayModeParams(0, 0, 0);
}

// A change of the global mode leaves the sessions made before it alone.
TEST(RelayRunModeTest, GlobalModeChangeKeepsExistingSessions) {
  SwitchRig rig(kRunModeOriginal);
  rig.run_mode->SessionRunMode(kLocal, kPeer);
  rig.run_mode->UpdateRelayMode(3, 3, 99);
  EXPECT_EQ(rig.run_mode->relay_run_mode(), 3);
  EXPECT_EQ(rig.run_mode->SessionRunMode(kLocal, kPeer), 0);
  EXPECT_EQ(rig.run_mode->SessionRunMode(kLocal, kPeer + 1), 3);
  rig.run_mode->DeleteRelaySession(kLocal, kPeer);
  EXPECT_EQ(rig.run_mode->SessionRunMode(kLocal, kPeer), 3);
}

TEST(RelayRunModeTest, PendingActivationsAndBlocksReplayInIdOrder) {
  SwitchRig rig(kRunModeP2SPFirst, /*relay_ready=*/false);
  RelayRunMode& sw = *rig.run_mode;
  sw.ActivateUser(30);
  sw.ActivateUser(10);
  sw.ActivateUser(20);
  sw.DeactivateUser(20);  // undone before the relay path is ready
  sw.BlockMessageType(30, 5);
  sw.BlockMessageType(10, 7);
  sw.BlockMessageType(10, 8);
  sw.UnblockMessageType(10, 8);
  EXPECT_TRUE(rig.relay->items().empty());
  // The direct path heard of everything at once.
  EXPECT_EQ(rig.direct.calls().activated, (std::vector<uint64_t>{30, 10, 20}));
  EXPECT_EQ(rig.direct.calls().blocks.size(), 4u);

  ASSERT_TRUE(sw.StartRelayPath());
  EXPECT_EQ(rig.relay->items(),
            (std::vector<std::string>{"activate 10", "activate 30",
                                      "block 10 type 7 flag 1 on",
                                      "block 30 type 5 flag 1 on"}));
  EXPECT_EQ(rig.relay->callbacks(),
            (std::vector<IP2PNetworkingCallback*>{sw.relay_adapter()}));
  // Once ready, items go straight to the relay worker.
  sw.DeactivateUser(30);
  sw.UnblockMessageType(30, 5);
  const auto items = rig.relay->items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[4], "deactivate 30");
  EXPECT_EQ(items[5], "block 30 type 5 flag 1 off");
  // A second start changes nothing.
  EXPECT_TRUE(sw.StartRelayPath());
  EXPECT_EQ(rig.relay->worker_starts(), 1);
}

// Both players sending first: each one's request reaches a consumer that
// opened the pair by its own send. The path that asked hears the accept
// (the game is not asked again); a consumer that answers a request by
// sending accepts it too; an accept after the own send reaches the path.
TEST(RelayRunModeTest, ARequestAfterTheOwnSendIsAcceptedOnItsPath) {
  enum Step { kSendThenRequest, kRequestThenSend, kSendThenAccept };
  struct Case {
    const char* name;
    int32_t mode;
    Step step;
  } const kCases[] = {
      {"direct, send then request", kRunModeOriginal, kSendThenRequest},
      {"relay, send then request", kRunModeP2SPFirst, kSendThenRequest},
      {"direct, request then send", kRunModeOriginal, kRequestThenSend},
      {"relay, request then send", kRunModeP2SPFix, kRequestThenSend},
      {"direct, send then accept", kRunModeOriginal, kSendThenAccept},
      {"relay, send then accept", kRunModeP2SPFix, kSendThenAccept},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SwitchRig rig(c.mode);
    RelayRunMode& sw = *rig.run_mode;
    const bool relay = c.mode == kRunModeP2SPFirst || c.mode == kRunModeP2SPFix;
    IP2PNetworkingCallback* path =
        relay ? sw.relay_adapter() : sw.direct_adapter();
    size_t requests = 0;
    switch (c.step) {
      case kSendThenRequest:
        ASSERT_TRUE(rig.Send(kLocal, kPeer));
        path->OnUserP2PRequestNotify(kLocal, kPeer, kNetworkApiMessageFlag);
        break;
      case kRequestThenSend:
        path->OnUserP2PRequestNotify(kLocal, kPeer, kNetworkApiMessageFlag);
        requests = 1;
        ASSERT_TRUE(rig.Send(kLocal, kPeer));
        break;
      case kSendThenAccept:
        ASSERT_TRUE(rig.Send(kLocal, kPeer));
        sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
        break;
    }
    rig.direct.WaitIdle();
    EXPECT_EQ(rig.consumer.requests().size(), requests);
    const std::vector<std::pair<uint64_t, uint64_t>> one = {{kLocal, kPeer}};
    EXPECT_EQ(relay ? rig.relay->accepts() : rig.direct.accepted(), one);
    // Once: a later request of the same session is answered again, never
    // announced.
    path->OnUserP2PRequestNotify(kLocal, kPeer, kNetworkApiMessageFlag);
    rig.direct.WaitIdle();
    EXPECT_EQ(rig.consumer.requests().size(), requests);
  }
}

// An accept for a peer that has not asked finds no session on the path; it
// accepts the pair ahead: the peer's request, when it comes, is answered on
// its path and the game is not asked.
TEST(RelayRunModeTest, AnAcceptBeforeTheRequestAcceptsThePairAhead) {
  for (int32_t mode : {kRunModeOriginal, kRunModeP2SPFix}) {
    SCOPED_TRACE(mode);
    SwitchRig rig(mode);
    RelayRunMode& sw = *rig.run_mode;
    const bool relay = mode == kRunModeP2SPFix;
    IP2PNetworkingCallback* path =
        relay ? sw.relay_adapter() : sw.direct_adapter();
    sw.AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
    rig.direct.WaitIdle();
    const size_t before =
        relay ? rig.relay->accepts().size() : rig.direct.accepted().size();
    path->OnUserP2PRequestNotify(kLocal, kPeer, kNetworkApiMessageFlag);
    rig.direct.WaitIdle();
    EXPECT_TRUE(rig.consumer.requests().empty());
    const auto accepts = relay ? rig.relay->accepts() : rig.direct.accepted();
    ASSERT_EQ(accepts.size(), before + 1);
    EXPECT_EQ(accepts.back(), std::make_pair(kLocal, kPeer));
  }
}

// The direct path's invitation names no consumer: the room chat hears it
// first. A room peer's pair it accepts on the path, and the game is not
// asked until the game's own packages come; another peer's request is the
// game's.
TEST(RelayRunModeTest, TheDirectPathsRequestReachesTheRoomChatFirst) {
  SwitchRig rig(kRunModeOriginal);
  RelayRunMode& sw = *rig.run_mode;
  struct RoomChat final : IP2PNetworkingCallback {
    RelayRunMode* sw = nullptr;
    uint64_t room_peer = 0;
    std::vector<uint64_t> asked;
    void OnUserPackageReceived(uint64_t, uint64_t, const void*, uint32_t,
                               uint32_t, uint8_t) override {}
    void OnUserP2PRequestNotify(uint64_t local, uint64_t remote,
                                uint8_t flag) override {
      asked.push_back(remote);
      if (remote == room_peer) sw->AcceptP2PRequest(local, remote, flag);
    }
    void OnP2PNetworkingException(uint64_t, uint64_t, uint32_t) override {}
    void OnVelkIdActivated(uint64_t, uint32_t) override {}
    void OnVelkIdDeactivated(uint64_t, uint32_t) override {}
  } room;
  room.sw = &sw;
  room.room_peer = kPeer;
  sw.AddP2PNetworkCallback(&room, kRoomChatMessageFlag);
  sw.direct_adapter()->OnUserP2PRequestNotify(kLocal, kPeer,
                                              kNetworkApiMessageFlag);
  sw.direct_adapter()->OnUserP2PRequestNotify(kLocal, kPeer + 1,
                                              kNetworkApiMessageFlag);
  rig.direct.WaitIdle();
  EXPECT_EQ(room.asked, (std::vector<uint64_t>{kPeer, kPeer + 1}));
  EXPECT_EQ(rig.direct.accepted(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kLocal, kPeer}}));
  EXPECT_EQ(rig.consumer.requests(),
            (std::vector<std::tuple<uint64_t, uint64_t, uint8_t>>{
                {kLocal, kPeer + 1, kNetworkApiMessageFlag}}));
  // The room peer's game packages ask the game then.
  rig.Direct(kPeer, kLocal, "game");
  EXPECT_EQ(rig.consumer.requests().size(), 2u);
  sw.DeleteP2PNetworkCallback(&room, kRoomChatMessageFlag);
}

// Activations racing the relay path's start are each queued exactly once:
// either replayed from the pending set or sent as they come.
TEST(RelayRunModeTest, ActivationsRacingTheRelayStartAreQueuedOnce) {
  SwitchRig rig(kRunModeP2SPFirst, /*relay_ready=*/false);
  constexpr uint64_t kIds = 400;
  std::thread caller([&] {
    for (uint64_t id = 1; id <= kIds; ++id) rig.run_mode->ActivateUser(id);
  });
  std::this_thread::yield();
  rig.run_mode->StartRelayPath();
  caller.join();
  std::multiset<std::string> items;
  for (const std::string& item : rig.relay->items()) items.insert(item);
  ASSERT_EQ(items.size(), kIds);
  for (uint64_t id = 1; id <= kIds; ++id) {
    EXPECT_EQ(items.count("activate " + std::to_string(id)), 1u) << id;
  }
}

// The relay path's stop waits for its worker's last passes. A package the
// worker hands on in them, for a session of mode 0 (the global mode turned 0
// while the relay path ran), asks whether the relay path is ready: the
// answer must not wait for the stop, which waits for the worker in turn (the
// real one gives up after 5 s and leaves the worker running).
TEST(RelayRunModeTest, TheRelayWorkersLastPassesDoNotWaitForTheStop) {
  SwitchRig rig(kRunModeOriginal);
  std::promise<void> handed_on;
  std::thread worker;
  bool in_time = false;
  rig.relay->OnStop([&] {
    worker = std::thread([&] {
      rig.Relay(kPeer, kLocal, "last");
      handed_on.set_value();
    });
    in_time = handed_on.get_future().wait_for(std::chrono::seconds(2)) ==
              std::future_status::ready;
  });
  rig.run_mode->StopRelayPath();
  worker.join();
  EXPECT_EQ(rig.relay->stops(), 1);
  EXPECT_TRUE(in_time);
  EXPECT_FALSE(rig.run_mode->IsP2SPRelayInited());
}

TEST(RelayRunModeTest, CloseLeavesAPairTheRoomChatStillHolds) {
  SwitchRig rig(kRunModeDual);
  rig.run_mode->AcceptP2PRequest(kLocal, kPeer, kRoomChatMessageFlag);
  rig.run_mode->AcceptP2PRequest(kLocal, kPeer, kNetworkApiMessageFlag);
  EXPECT_TRUE(rig.run_mode->CloseUserP2PSession(kLocal, kPeer));
  EXPECT_TRUE(rig.direct.calls().closed.empty());
  EXPECT_TRUE(rig.relay->items().empty());
  // The first accept of the pair reached the path; the second did not.
  EXPECT_EQ(rig.direct.accepted().size(), 1u);
}

TEST(RelayRunModeTest, CallbacksHearOnlyTheirFlag) {
  SwitchRig rig(kRunModeOriginal);
  RecordingConsumer room;
  rig.run_mode->AddP2PNetworkCallback(&room, kRoomChatMessageFlag);
  rig.run_mode->AddP2PNetworkCallback(&room, kRoomChatMessageFlag);
  rig.run_mode->DeleteP2PNetworkCallback(&room, kNetworkApiMessageFlag);
  rig.run_mode->DeleteP2PNetworkCallback(&room, kRoomChatMessageFlag);
  rig.Direct(kPeer, kLocal, "chat", kRoomChatMessageFlag);
  rig.Direct(kPeer, kLocal, "game");
  EXPECT_EQ(room.requests().size(), 1u);
  EXPECT_EQ(std::get<2>(room.requests()[0]), kRoomChatMessageFlag);
  EXPECT_EQ(rig.consumer.requests().size(), 1u);
  EXPECT_EQ(std::get<2>(rig.consumer.requests()[0]), kNetworkApiMessageFlag);
  // Exceptions reach every callback.
  rig.run_mode->direct_adapter()->OnP2PNetworkingException(kLocal, kPeer, 4);
  EXPECT_EQ(room.exceptions().size(), 1u);
  EXPECT_EQ(rig.consumer.exceptions().size(), 1u);
  rig.run_mode->DeleteP2PNetworkCallback(&room, kRoomChatMessageFlag);
}

}  // namespace
}  // namespace velk::service
