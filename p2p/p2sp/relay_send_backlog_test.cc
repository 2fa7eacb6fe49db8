// The count of what the relay path holds of the game's sends: each pair's
// bound, and the bounds over all pairs that keep many sessions that never
// connect from holding a pair's bound each.
#include "p2p/p2sp/relay_send_backlog.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::service {
namespace {

TEST(RelaySendBacklogTest, EachPairAndAllPairsAreBounded) {
  struct Case {
    const char* name;
    AllPairsSendLimits all;
    std::vector<uint64_t> peers;  // one send of 100 to each, in order
    std::vector<bool> admitted;
  } const kCases[] = {
      {"a pair's bound",
       {1000, 10},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {true, true, true, true, true, true, true, true, true, true, false}},
      {"all pairs' bytes",
       {300, 10},
       {1, 2, 3, 4, 1},
       {true, true, true, false, false}},
      // A pair that holds sends goes on within its bound; a new one waits.
      {"all pairs' count",
       {10000, 2},
       {1, 2, 3, 1, 2, 4},
       {true, true, false, true, true, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto backlog = std::make_shared<RelaySendBacklog>(1000, c.all);
    std::vector<RelaySendBacklog::Ticket> tickets;
    for (size_t i = 0; i < c.peers.size(); ++i) {
      RelaySendBacklog::Ticket ticket =
          backlog->Admit({7, c.peers[i]}, 100, /*reliable=*/true);
      EXPECT_EQ(ticket != nullptr, c.admitted[i]) << i;
      if (ticket) tickets.push_back(std::move(ticket));
    }
  }
}

TEST(RelaySendBacklogTest, WhatTheWorkerLetGoMakesRoomForOthers) {
  auto backlog =
      std::make_shared<RelaySendBacklog>(1000, AllPairsSendLimits{250, 2});
  RelaySendBacklog::Ticket first = backlog->Admit({7, 1}, 100, true);
  ASSERT_TRUE(first);
  first.reset();  // on the worker: waits for the session to connect
  backlog->Publish({{{7, 1}, {100, 0}}});
  RelaySendBacklog::Ticket second = backlog->Admit({7, 2}, 100, true);
  ASSERT_TRUE(second);
  EXPECT_FALSE(backlog->Admit({7, 3}, 100, true));
  // The first session gave up: its bytes and its place are free.
  backlog->Publish({});
  EXPECT_TRUE(backlog->Admit({7, 3}, 100, true));
}

// The worker publishes after every pass, mostly what it published last; a
// ticket released since still has its bytes end in that publication.
TEST(RelaySendBacklogTest, TheSameTableAfterAReleaseStillCounts) {
  auto backlog = std::make_shared<RelaySendBacklog>(250);
  const HeldSendTable waiting = {{{7, 1}, {100, 0}}};
  backlog->Publish(waiting);
  backlog->Publish(waiting);
  RelaySendBacklog::Ticket sent = backlog->Admit({7, 1}, 100, true);
  ASSERT_TRUE(sent);
  // Refused: 100 waiting and 100 on its way leave no room for 100 more.
  EXPECT_FALSE(backlog->Admit({7, 1}, 100, true));
  sent.reset();  // the worker sent it: it left the path
  backlog->Publish(waiting);
  EXPECT_TRUE(backlog->Admit({7, 1}, 100, true));
}

TEST(RelaySendBacklogTest, UnreliableSendsLeaveTheTransportsQueueOut) {
  auto backlog =
      std::make_shared<RelaySendBacklog>(1000, AllPairsSendLimits{300, 4});
  backlog->Publish({{{7, 1}, {0, 250}}, {{7, 2}, {0, 40}}});
  EXPECT_FALSE(backlog->Admit({7, 1}, 100, /*reliable=*/true));
  EXPECT_TRUE(backlog->Admit({7, 1}, 100, /*reliable=*/false));
}

// A ticket whose package left the path stops counting when it is released;
// one whose package the sessions now hold (or dropped) counts until the
// next publication measures it. Both against the pair's bytes and the
// count of pairs that hold sends.
TEST(RelaySendBacklogTest, ALeftTicketStopsCountingAtItsRelease) {
  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "left" : "moved");
    auto backlog =
        std::make_shared<RelaySendBacklog>(250, AllPairsSendLimits{1000, 1});
    RelaySendBacklog::Ticket sent = backlog->Admit({7, 1}, 200, false);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(backlog->HasUnpublishedReleases());
    if (left) sent->Left();
    sent.reset();
    EXPECT_EQ(backlog->HasUnpublishedReleases(), !left);
    // The one pair that may hold sends, then the pair's bound.
    RelaySendBacklog::Ticket other = backlog->Admit({7, 2}, 200, false);
    EXPECT_EQ(other != nullptr, left);
    if (other) other->Left();
    other.reset();
    EXPECT_EQ(backlog->Admit({7, 1}, 200, false) != nullptr, left);
    backlog->Publish({});
    EXPECT_FALSE(backlog->HasUnpublishedReleases());
    EXPECT_TRUE(backlog->Admit({7, 2}, 200, false));
  }
}

}  // namespace
}  // namespace velk::service
