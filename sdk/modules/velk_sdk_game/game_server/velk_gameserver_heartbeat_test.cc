// The game-server heartbeat against the sandbox backend, with the frame
// clock and the wall clock in the test's hands: when cycles go, what each
// request carries and under whose ticket, and when the game hears 3008.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/game_server/game_server_test_support.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat_pimpl.h"
#include "sdk/public/velk_game_server_types.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using testing::CallsOf;
using testing::GameServerBackend;
using testing::GameServerRig;
using testing::LoggedOnServer;
using testing::LogOnServer;
using velk_event::GameServerRegisterToServerListResult;
using Pimpl = VelkGamesrvHeartBeat::Pimpl;

constexpr uint64_t kOwner = 4100;
constexpr uint64_t kGame = 2100;
constexpr char kHeartbeat[] = "GameServerServer.LogOnHeartbeat";

class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GameServerBackend(), nullptr);
    // The backend is shared between tests, so the requests and failure switches an earlier test
    // left have to go before this one counts anything.
    GameServerBackend()->ClearRequests();
    GameServerBackend()->SetGameServerSwitches({});
    heartbeat_ = std::make_shared<Pimpl>(rig_.outside);
  }

  // Frame times: the first Update fixes the start, each later one is one
  // interval and a millisecond on.
  void StartClock() { heartbeat_->Update(now_ms_); }
  // The extra millisecond is needed because Update wants strictly more than the interval: from a
  // start of 5000, 15000 would post nothing and 15001 posts. A test with another interval has to
  // pass it here.
  void NextCycle(uint32_t interval_seconds = 10) {
    now_ms_ += uint64_t{interval_seconds} * 1000 + 1;
    heartbeat_->Update(now_ms_);
  }
  // Counts all events since the rig was made or last cleared, so expectations in a loop are
  // running totals.
  size_t StaleEvents() {
    return rig_
        .EventsOf<GameServerRegisterToServerListResult>(
            kVelkEventGameServerRegisterToServerListResult)
        .size();
  }

  GameServerRig rig_;
  std::shared_ptr<Pimpl> heartbeat_;
  uint64_t now_ms_ = 5000;
};

// Without Init the interval stays 0 and Update returns before it looks at the server list. Steps
// of an hour rule out that the frames were merely too close together.
TEST_F(HeartbeatTest, NothingIsPostedBeforeInit) {
  heartbeat_->AddGameServer(7);
  StartClock();
  for (int i = 0; i < 5; ++i) NextCycle(3600);
  EXPECT_EQ(rig_.posts, 0);
  EXPECT_TRUE(rig_.Ids().empty());
}

// Both sides of the limit: with a start at 1000 and an interval of 10 s, 11000 is not yet past it
// and 11001 is.
TEST_F(HeartbeatTest, ACycleIsDueOnlyPastTheWholeInterval) {
  struct Case {
    uint64_t after_ms;
    int posts;
  } const kCases[] = {{10000, 0}, {10001, 1}};
  for (const Case& c : kCases) {
    GameServerRig rig;
    // Only the posting matters here, so the task is held back and no heartbeat is sent for the
    // made-up server 7.
    rig.run_at_once = false;
    auto heartbeat = std::make_shared<Pimpl>(rig.outside);
    ASSERT_TRUE(heartbeat->Init(10));
    heartbeat->AddGameServer(7);
    heartbeat->Update(1000);
    heartbeat->Update(1000 + c.after_ms);
    EXPECT_EQ(rig.posts, c.posts) << c.after_ms;
  }
}

// The whole path for one server: the entry's fields, the caller the backend saw, and the fact that
// one cycle makes exactly one request.
TEST_F(HeartbeatTest, OneServerGoesUnderItsOwnTicket) {
  LoggedOnServer server = LogOnServer(kOwner, kGame);
  ASSERT_NE(server.id, 0u);
  ASSERT_TRUE(heartbeat_->Init(10));
  heartbeat_->AddGameServer(server.id);
  heartbeat_->SetGameServerTicket(server.id, server.ticket);
  StartClock();
  NextCycle();
  std::vector<sandbox::ReceivedServerHeartbeat> seen =
      GameServerBackend()->ServerHeartbeats();
  ASSERT_FALSE(seen.empty());
  const sandbox::ReceivedServerHeartbeat& last = seen.back();
  EXPECT_EQ(last.server_id, server.id);
  EXPECT_EQ(last.game_id, kGame);
  EXPECT_EQ(last.state, 3u);
  // The end flag is sent explicitly even though it is 0, so its presence is checked apart from its
  // value.
  EXPECT_TRUE(last.has_end_flag);
  EXPECT_EQ(last.end_flag, 0u);
  // The caller is the server itself, not kOwner, which shows that the request went under the
  // server's ticket.
  EXPECT_EQ(last.caller, server.id);
  std::vector<sandbox::DecodedCall> calls = CallsOf(kHeartbeat);
  ASSERT_EQ(calls.size(), 1u);
  LogOnHeartbeatRequest sent;
  ASSERT_TRUE(sent.ParseFromString(calls[0].body));
  EXPECT_EQ(sent.heartbeat_gameserver_list_size(), 1);
  EXPECT_FALSE(sent.stamp().session_id().guid().empty());
  EXPECT_EQ(StaleEvents(), 0u);
}

// The stale pass counts wall seconds from registration or the last success:
// three intervals of 10 s make 30.
TEST_F(HeartbeatTest, AServerWithoutATicketSendsNothingAndGoesStale) {
  // Init comes first because its first call empties the server list; the wall clock is set before
  // AddGameServer because that call records the time.
  ASSERT_TRUE(heartbeat_->Init(10));
  rig_.SetWall(1000);
  heartbeat_->AddGameServer(7);
  StartClock();
  struct Step {
    uint32_t wall;
    size_t stale_events;
  } const kSteps[] = {{1010, 0}, {1020, 0}, {1030, 1}, {1040, 2}};
  // Registered at 1000, the server reaches the limit at 1030, since 1030 - 1000 = 30. At 1040 it
  // is still stale and is reported again, which makes the total 2.
  for (const Step& s : kSteps) {
    rig_.SetWall(s.wall);
    NextCycle();
    EXPECT_EQ(StaleEvents(), s.stale_events) << s.wall;
  }
  EXPECT_TRUE(CallsOf(kHeartbeat).empty());
  auto events = rig_.EventsOf<GameServerRegisterToServerListResult>(
      kVelkEventGameServerRegisterToServerListResult);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]->velk_id.id, 7u);
  EXPECT_EQ(events[0]->game_id.id, kGame);
  EXPECT_EQ(events[0]->result, kErrorGameServerDisconnectedServerlist);
  EXPECT_EQ(events[0]->get_event_id(), 3008);
}

// A failed heartbeat leaves the last success where it was. That is second 2000, so 2025 gives 25
// and no event, while 2030 gives 30 and one event.
TEST_F(HeartbeatTest, AFailureAfterASuccessWaitsThreeIntervals) {
  LoggedOnServer server = LogOnServer(kOwner, kGame);
  ASSERT_NE(server.id, 0u);
  ASSERT_TRUE(heartbeat_->Init(10));
  rig_.SetWall(2000);
  heartbeat_->AddGameServer(server.id);
  heartbeat_->SetGameServerTicket(server.id, server.ticket);
  StartClock();
  NextCycle();  // success at second 0
  sandbox::GameServerSwitches fail;
  fail.fail_next = true;
  GameServerBackend()->SetGameServerSwitches(fail);
  rig_.SetWall(2025);
  NextCycle();
  EXPECT_EQ(StaleEvents(), 0u);
  // The switch fails one request only, so it has to be set again before each cycle that should
  // fail.
  GameServerBackend()->SetGameServerSwitches(fail);
  rig_.SetWall(2030);
  NextCycle();
  EXPECT_EQ(StaleEvents(), 1u);
  // One request per cycle: the two failed heartbeats reached the backend as well as the good one.
  EXPECT_EQ(CallsOf(kHeartbeat).size(), 3u);
}

// Each case does its own registration steps at wall second 1000 and then gets a single cycle at
// 1030, exactly the stale limit for an interval of 10.
TEST_F(HeartbeatTest, RegistrationBookkeeping) {
  struct Case {
    const char* what;
    std::function<void(Pimpl&)> act;  // after Init(10), at wall 1000
    int posts;                        // cycles posted
    size_t requests;                  // at the cycle of wall 1030
    size_t stale_events;
  };
  LoggedOnServer server = LogOnServer(kOwner, kGame);
  ASSERT_NE(server.id, 0u);
  GameServerRig* rig = &rig_;
  const Case kCases[] = {
      {"a second AddGameServer keeps the registration time",
       [&](Pimpl& h) {
         h.AddGameServer(7);
         rig->SetWall(1020);
         // Had this restarted the count at 1020, only 10 seconds would have passed at 1030 and no
         // event would come.
         h.AddGameServer(7);
       },
       1, 0, 1},
      {"a ticket for an id never added is not stored",
       [&](Pimpl& h) {
         // The order is the point: the server is not registered yet, so its ticket is dropped and
         // the cycle sends nothing for it.
         h.SetGameServerTicket(server.id, server.ticket);
         h.AddGameServer(server.id);
       },
       1, 0, 1},
      {"a removed server sends nothing and fires nothing",
       [&](Pimpl& h) {
         h.AddGameServer(server.id);
         h.SetGameServerTicket(server.id, server.ticket);
         // This empties the server list, so Update stops before posting; that is why even the
         // number of posts is 0.
         h.RemoveGameServer(server.id);
       },
       0, 0, 0},
      {"a server added back after its removal has lost its ticket",
       [&](Pimpl& h) {
         h.AddGameServer(server.id);
         h.SetGameServerTicket(server.id, server.ticket);
         h.RemoveGameServer(server.id);
         // The registration is new but the ticket was erased with the old one, so the cycle runs,
         // sends no request and finds the server stale.
         h.AddGameServer(server.id);
       },
       1, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The cases share one backend and one rig, so their counts are reset here, while a new
    // implementation object brings an empty list and an unstarted clock.
    GameServerBackend()->ClearRequests();
    rig_.ClearEvents();
    rig_.posts = 0;
    auto heartbeat = std::make_shared<Pimpl>(rig_.outside);
    ASSERT_TRUE(heartbeat->Init(10));
    rig_.SetWall(1000);
    c.act(*heartbeat);
    // Starts the clock at 0, which makes 10001 below the first frame past the 10 s interval.
    heartbeat->Update(0);
    rig_.SetWall(1030);
    heartbeat->Update(10001);
    EXPECT_EQ(rig_.posts, c.posts);
    EXPECT_EQ(CallsOf(kHeartbeat).size(), c.requests);
    EXPECT_EQ(StaleEvents(), c.stale_events);
  }
}

// A dedicated-server process has no user credential: every server's
// heartbeat goes under that server's ticket, and one server's failure does
// not count against the other.
TEST_F(HeartbeatTest, EachOfTwoServersGoesUnderItsOwnTicket) {
  LoggedOnServer first = LogOnServer(kOwner, kGame);
  LoggedOnServer second = LogOnServer(kOwner, kGame);
  ASSERT_NE(first.id, 0u);
  ASSERT_NE(second.id, 0u);
  ASSERT_TRUE(heartbeat_->Init(10));
  rig_.SetWall(3000);
  for (const LoggedOnServer* s : {&first, &second}) {
    heartbeat_->AddGameServer(s->id);
    heartbeat_->SetGameServerTicket(s->id, s->ticket);
  }
  StartClock();
  NextCycle();
  std::vector<sandbox::DecodedCall> calls = CallsOf(kHeartbeat);
  ASSERT_EQ(calls.size(), 2u);
  // The cycle walks a map ordered by server id, so this order relies on the first logon having got
  // the lower id.
  EXPECT_EQ(calls[0].userid, first.id);
  EXPECT_EQ(calls[1].userid, second.id);
  for (const sandbox::DecodedCall& call : calls) {
    LogOnHeartbeatRequest sent;
    ASSERT_TRUE(sent.ParseFromString(call.body));
    ASSERT_EQ(sent.heartbeat_gameserver_list_size(), 1);
    EXPECT_EQ(sent.heartbeat_gameserver_list(0).gameserver().velkid(),
              call.userid);
  }
  // The first server's heartbeats fail from now on; only it goes stale.
  for (uint32_t wall : {3010u, 3020u, 3030u}) {
    sandbox::GameServerSwitches fail;
    // Fails only the next request. In each cycle that is the one for the first server, whose id is
    // lower; the second server's heartbeat then goes through.
    fail.fail_next = true;
    GameServerBackend()->SetGameServerSwitches(fail);
    rig_.SetWall(wall);
    NextCycle();
  }
  auto events = rig_.EventsOf<GameServerRegisterToServerListResult>(
      kVelkEventGameServerRegisterToServerListResult);
  // At 3030 the first server's last success is still 3000, which makes 30 seconds, while the
  // second has just been renewed. At 3010 and 3020 neither had reached the limit.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->velk_id.id, first.id);
}

// Init(0) succeeds but leaves the interval open, so the first cycle posts nothing. The later 10 is
// kept and the 60 after it has no effect.
TEST_F(HeartbeatTest, TheFirstNonZeroIntervalCounts) {
  ASSERT_TRUE(heartbeat_->Init(0));
  rig_.run_at_once = false;
  heartbeat_->AddGameServer(7);
  StartClock();
  NextCycle();
  EXPECT_EQ(rig_.posts, 0);
  ASSERT_TRUE(heartbeat_->Init(10));
  ASSERT_TRUE(heartbeat_->Init(60));  // ignored
  // The clock was fixed at 5000 and frames without an interval did not move it. This frame is at
  // 25002, past 15000; under an interval of 60 it would have to pass 65000.
  NextCycle(10);
  EXPECT_EQ(rig_.posts, 1);
}

// The held-back task stands for a cycle still waiting on the backend. The second due frame finds
// it running and adds no post.
TEST_F(HeartbeatTest, NoCycleStartsWhileOneRuns) {
  rig_.run_at_once = false;
  ASSERT_TRUE(heartbeat_->Init(10));
  heartbeat_->AddGameServer(7);
  StartClock();
  NextCycle();
  NextCycle();
  EXPECT_EQ(rig_.posts, 1);
  // Running the task to its end clears the running flag, so the next due frame may post again.
  rig_.RunPending();
  NextCycle();
  EXPECT_EQ(rig_.posts, 2);
}

// 5,000,000 s is 5e9 ms: a 32-bit product would wrap to 705 s.
TEST_F(HeartbeatTest, TheIntervalInMillisecondsDoesNotWrap) {
  rig_.run_at_once = false;
  ASSERT_TRUE(heartbeat_->Init(5000000));
  heartbeat_->AddGameServer(7);
  heartbeat_->Update(0);
  // 1,000,000,000 ms lies between the wrapped product, about 705,000,000, and the true
  // 5,000,000,000, so a 32-bit product would post here.
  heartbeat_->Update(1000000000);
  EXPECT_EQ(rig_.posts, 0);
  heartbeat_->Update(5000000001);
  EXPECT_EQ(rig_.posts, 1);
}

// The typed call under a server's ticket: the backend sees the server as
// the caller; without a ticket, the process's own credential.
TEST_F(HeartbeatTest, TypedCallGoesUnderTheTicketItIsGiven) {
  LoggedOnServer server = LogOnServer(kOwner, kGame);
  ASSERT_NE(server.id, 0u);
  // Gives the process a credential of its own, so the call without a ticket has something to go
  // under and its caller, kOwner, differs from the server's id.
  share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
      GameServerBackend()->IssueGameCredential(kOwner, kGame)));
  LogOnHeartbeatRequest request;
  GameServerHeartbeat* entry = request.add_heartbeat_gameserver_list();
  entry->mutable_gameserver()->set_velkid(server.id);
  entry->mutable_gameserver()->set_gameid(kGame);
  entry->set_state(3);
  entry->set_end_flag(0);
  struct Case {
    const share::GameTicketSlotRecord* ticket;
    uint64_t caller;
  } const kCases[] = {{&server.ticket, server.id}, {nullptr, kOwner}};
  for (const Case& c : kCases) {
    LogOnHeartbeatResponse response;
    int status = -1, error = -1;
    EXPECT_TRUE(service::InvokeWithTicket(kHeartbeat, request, &response,
                                          &status, &error, c.ticket));
    EXPECT_EQ(response.result(), 0u);
    EXPECT_EQ(GameServerBackend()->Calls().back().userid, c.caller);
  }
  sandbox::GameServerSwitches omit;
  // An answer that lacks its result field has to count as a failed call, not as result 0. The two
  // null pointers also show that status and error may be left out.
  omit.omit_result_next = true;
  GameServerBackend()->SetGameServerSwitches(omit);
  LogOnHeartbeatResponse response;
  EXPECT_FALSE(service::InvokeWithTicket(kHeartbeat, request, &response,
                                         nullptr, nullptr, &server.ticket));
  // The slot belongs to the whole process, so it is emptied again to keep this credential out of
  // later tests.
  share::SetGameTicketSlot(share::GameTicketSlotRecord{});
}

}  // namespace
}  // namespace velk
