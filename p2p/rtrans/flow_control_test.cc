// The send and receive controls under a recording delegate: window,
// retransmission, requested resends, ordering, lost requests, acks.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "p2p/rtrans/buffer_pool.h"
#include "p2p/rtrans/recv_ctl.h"
#include "p2p/rtrans/rtrans_test_support.h"
#include "p2p/rtrans/send_ctl.h"

namespace rtrans_core {
namespace {

class RecordingDelegate : public NetworkDelegate {
 public:
  explicit RecordingDelegate(BufferPool* pool) : pool_(pool) {}
  bool NetSend(uint32_t seq, uint8_t*, uint32_t, const PackageMeta&) override {
    if (refuse) return false;
    sent.push_back(seq);
    return true;
  }
  bool OnRecvPacket(uint32_t seq, uint8_t*, uint32_t, int reliable) override {
    EXPECT_EQ(reliable, 1);
    ++offers;
    if (hold) return false;
    delivered.push_back(seq);
    return true;
  }
  void SendStandAloneAckToPeer() override { ++stand_alone_acks; }
  void FreeBuffer(uint8_t* buffer, uint32_t size) override {
    pool_->Free(buffer, size);
  }

  std::vector<uint32_t> TakeSent() { return std::exchange(sent, {}); }

  bool refuse = false;
  // Takes no received packet, as a receiver that holds all it may.
  bool hold = false;
  int offers = 0;
  std::vector<uint32_t> sent;
  std::vector<uint32_t> delivered;
  int stand_alone_acks = 0;

 private:
  BufferPool* pool_;
};

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> seqs;
  for (uint32_t s = first; s <= last; ++s) seqs.push_back(s);
  return seqs;
}

class FlowControlTest : public ::testing::Test {
 protected:
  FlowControlTest()
      : clock_(clock_source_.Source()),
        delegate_(&pool_),
        send_(&delegate_, &clock_),
        recv_(&delegate_, &clock_) {}
  ~FlowControlTest() override {
    send_.Clear();
    recv_.Clear();
    EXPECT_EQ(pool_.OutstandingCount(), 0u);
  }

  void Queue(uint32_t first, uint32_t last) {
    for (uint32_t s = first; s <= last; ++s) {
      ASSERT_TRUE(send_.AddPacket(s, pool_.Alloc(100), 100));
    }
  }
  bool Receive(uint32_t seq) {
    uint8_t* buffer = pool_.Alloc(100);
    bool kept = recv_.AddPacket(seq, buffer, 100);
    if (!kept) pool_.Free(buffer, 100);
    return kept;
  }
  std::vector<std::pair<uint32_t, uint8_t>> LostRequests() {
    std::vector<std::pair<uint32_t, uint8_t>> all;
    while (auto r = recv_.PopLostRequest()) all.push_back(*r);
    return all;
  }

  rtrans_test::StepClock clock_source_;
  BufferPool pool_;
  TickClock clock_;
  RecordingDelegate delegate_;
  SendCtl send_;
  RecvCtl recv_;
};

TEST_F(FlowControlTest, WindowOfSixtyMovesWithTheAck) {
  Queue(1, 100);
  send_.Update();
  EXPECT_EQ(delegate_.TakeSent(), Range(1, 60));
  send_.Update();
  EXPECT_TRUE(delegate_.TakeSent().empty());
  EXPECT_TRUE(send_.OnAck(10));
  send_.Update();
  EXPECT_EQ(delegate_.TakeSent(), Range(61, 70));
  EXPECT_EQ(send_.size(), 90u);
}

TEST_F(FlowControlTest, FailedSendEndsThePassAndIsTriedNextTick) {
  Queue(1, 5);
  delegate_.refuse = true;
  send_.Update();
  EXPECT_EQ(send_.last_sent_seq(), 0u);
  delegate_.refuse = false;
  send_.Update();
  EXPECT_EQ(delegate_.TakeSent(), Range(1, 5));
}

TEST_F(FlowControlTest, RetransmitsAfterOneSecondTenAtATime) {
  Queue(1, 15);
  send_.Update();
  delegate_.TakeSent();
  clock_source_.Advance(999);
  send_.Update();
  EXPECT_TRUE(delegate_.TakeSent().empty());
  clock_source_.Advance(1);
  send_.Update();
  EXPECT_EQ(delegate_.TakeSent(), Range(1, 10));
  // The walk stops at the first packet not due: 1 was just resent.
  send_.Update();
  EXPECT_TRUE(delegate_.TakeSent().empty());
  send_.OnAck(10);
  send_.Update();
  EXPECT_EQ(delegate_.TakeSent(), Range(11, 15));
}

TEST_F(FlowControlTest, AckReleasesUpToItselfAndNeverPastWhatWasSent) {
  Queue(5, 20);
  send_.Update();
  EXPECT_TRUE(send_.OnAck(3));  // below the lowest: nothing
  EXPECT_EQ(send_.size(), 16u);
  // An ack above the highest sequence sent belongs to another connection.
  Queue(21, 30);
  EXPECT_FALSE(send_.OnAck(25));
  EXPECT_EQ(send_.size(), 26u);
  EXPECT_TRUE(send_.OnAck(20));
  EXPECT_EQ(send_.size(), 10u);
  send_.Update();
  EXPECT_FALSE(send_.OnAck(1000));
  EXPECT_TRUE(send_.OnAck(30));
  EXPECT_TRUE(send_.empty());
  EXPECT_FALSE(send_.OnAck(30));  // empty queue
}

TEST_F(FlowControlTest, RetransRequestResendsTheRunAskedForOnly) {
  struct Case {
    uint32_t seq, count;
    std::vector<uint32_t> resent;
  } kCases[] = {
      {5, 2, {5, 6}},
      {5, 0, {}},
      {1, 1, {1}},
      {55, 10, {55, 56, 57, 58, 59, 60}},  // 61 on never went out
      {70, 5, {}},
      {0xFFFFFFF0u, 255, {}},
  };
  Queue(1, 80);
  send_.Update();
  delegate_.TakeSent();
  for (const Case& c : kCases) {
    send_.OnRetransReq(c.seq, c.count);
    EXPECT_EQ(delegate_.TakeSent(), c.resent) << c.seq << "," << c.count;
  }
}

TEST_F(FlowControlTest, RequestedResendRestartsThatPacketsTimer) {
  Queue(1, 3);
  send_.Update();
  delegate_.TakeSent();
  clock_source_.Advance(500);
  send_.OnRetransReq(2, 1);
  EXPECT_EQ(delegate_.TakeSent(), std::vector<uint32_t>{2});
  clock_source_.Advance(500);
  send_.Update();  // 1 is due; 2 not, and the walk stops there
  EXPECT_EQ(delegate_.TakeSent(), std::vector<uint32_t>{1});
  clock_source_.Advance(500);
  send_.OnAck(1);
  send_.Update();  // 2 is due 1000 ms after its requested resend
  EXPECT_EQ(delegate_.TakeSent(), (std::vector<uint32_t>{2, 3}));
}

TEST_F(FlowControlTest, GapIsAskedForAfterFiftyMsAndFilledInOrder) {
  EXPECT_TRUE(Receive(1));
  EXPECT_TRUE(Receive(3));
  EXPECT_TRUE(Receive(4));
  EXPECT_EQ(delegate_.delivered, std::vector<uint32_t>{1});
  EXPECT_EQ(recv_.ack_seq(), 1u);
  recv_.Update();  // missing for 0 ms: not due
  EXPECT_TRUE(LostRequests().empty());
  clock_source_.Advance(50);
  recv_.Update();  // within 100 ms of the last rebuild
  EXPECT_TRUE(LostRequests().empty());
  clock_source_.Advance(50);
  recv_.Update();
  EXPECT_EQ(LostRequests(),
            (std::vector<std::pair<uint32_t, uint8_t>>{{2, 1}}));
  EXPECT_TRUE(Receive(2));
  EXPECT_EQ(delegate_.delivered, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(recv_.ack_seq(), 4u);
  EXPECT_EQ(recv_.missing_count(), 0u);
}

// The fast form asks for a gap one tick after a later packet showed it and
// again one interval (4 ms) after each ask, every gap on its own clock: a
// gap found just after another was asked for is asked for a tick later, not
// held to that one's interval. MsUntilDue tells the owner when the next
// ask falls due, so that a pass waiting on its sockets wakes for it.
TEST_F(FlowControlTest, FastFormAsksForEachGapATickAfterItShowed) {
  recv_.set_fast(true);
  EXPECT_EQ(recv_.MsUntilDue(20), 20u);
  EXPECT_TRUE(Receive(1));
  EXPECT_TRUE(Receive(3));
  recv_.Update();  // found missing this tick: not due
  EXPECT_TRUE(LostRequests().empty());
  EXPECT_EQ(recv_.MsUntilDue(20), 1u);
  clock_source_.Advance(1);
  EXPECT_EQ(recv_.MsUntilDue(20), 0u);
  recv_.Update();
  EXPECT_EQ(LostRequests(),
            (std::vector<std::pair<uint32_t, uint8_t>>{{2, 1}}));
  EXPECT_TRUE(Receive(5));  // shows 4 just after 2 was asked for
  EXPECT_EQ(recv_.MsUntilDue(20), 1u);
  clock_source_.Advance(1);
  recv_.Update();
  EXPECT_EQ(LostRequests(),
            (std::vector<std::pair<uint32_t, uint8_t>>{{4, 1}}));
  EXPECT_EQ(recv_.MsUntilDue(20), 3u);  // 2 again, 4 ms after its ask
  clock_source_.Advance(3);
  recv_.Update();
  EXPECT_EQ(LostRequests(),
            (std::vector<std::pair<uint32_t, uint8_t>>{{2, 1}}));
  EXPECT_TRUE(Receive(2));
  EXPECT_TRUE(Receive(4));
  EXPECT_EQ(delegate_.delivered, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(recv_.MsUntilDue(20), 10u);  // the acknowledgement on its own
  clock_source_.Advance(10);
  recv_.Update();
  EXPECT_EQ(delegate_.stand_alone_acks, 1);
  EXPECT_EQ(recv_.MsUntilDue(20), 20u);
}

// In the fast form a gap is asked for as the packet three past it arrives,
// before any tick and once; one filled before that is not asked for. The
// older form asks only at its rebuild.
TEST_F(FlowControlTest, FastFormAsksAtOnceForAGapThreePacketsPassed) {
  using Requests = std::vector<std::pair<uint32_t, uint8_t>>;
  struct Case {
    const char* name;
    bool fast;
    std::vector<uint32_t> received;
    Requests asked;
  } kCases[] = {
      {"three past", true, {1, 3, 4, 5}, {{2, 1}}},
      {"two past", true, {1, 3, 4}, {}},
      {"overtaken, then came", true, {1, 3, 4, 2, 5}, {}},
      // Each missing packet once the one three past it came.
      {"a run", true, {1, 5, 6, 7}, {{2, 1}, {3, 1}, {4, 1}}},
      {"part of a run", true, {1, 5, 6}, {{2, 1}, {3, 1}}},
      {"a run at once", true, {1, 7}, {{2, 3}}},
      {"asked once", true, {1, 3, 4, 5, 6, 7}, {{2, 1}}},
      {"two gaps", true, {1, 3, 4, 5, 7, 8, 9, 10}, {{2, 1}, {6, 1}}},
      {"older form", false, {1, 3, 4, 5, 6}, {}},
      // 2 came late after its ask, then its resend: the path reorders, and
      // the next gap waits for the packet six past it.
      {"only overtaken", true, {1, 3, 4, 5, 2, 2, 7, 8, 9, 10, 11}, {{2, 1}}},
      {"then six past",
       true,
       {1, 3, 4, 5, 2, 2, 7, 8, 9, 10, 11, 12},
       {{2, 1}, {6, 1}}},
      // A repeat of a packet never asked for widens nothing.
      {"plain repeat", true, {1, 2, 2, 4, 5, 6}, {{3, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecvCtl recv(&delegate_, &clock_);
    recv.set_fast(c.fast);
    for (uint32_t seq : c.received) {
      uint8_t* buffer = pool_.Alloc(100);
      if (!recv.AddPacket(seq, buffer, 100)) pool_.Free(buffer, 100);
      recv.AfterReceive();
    }
    Requests all;
    while (auto r = recv.PopLostRequest()) all.push_back(*r);
    EXPECT_EQ(all, c.asked);
  }
}

// The distance doubles with every packet that came twice after its ask, up
// to 64; it belongs to the path and outlives a reset of the peer's stream.
TEST_F(FlowControlTest, OvertakenDistanceDoublesUpToItsBound) {
  recv_.set_fast(true);
  uint32_t highest = 0;
  std::vector<uint32_t> distances;
  for (int round = 0; round < 6; ++round) {
    // A gap, the packets that make it due, then the late packet and its
    // resend.
    const uint32_t gap = highest + 1;
    const uint32_t distance = recv_.overtaken_distance();
    for (uint32_t s = gap + 1; s <= gap + distance; ++s) {
      ASSERT_TRUE(Receive(s));
      recv_.AfterReceive();
    }
    const auto asked = LostRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, gap);
    ASSERT_TRUE(Receive(gap));
    EXPECT_FALSE(Receive(gap));
    highest = gap + distance;
    distances.push_back(recv_.overtaken_distance());
  }
  EXPECT_EQ(distances, (std::vector<uint32_t>{6, 12, 24, 48, 64, 64}));
  recv_.Reset();
  EXPECT_EQ(recv_.overtaken_distance(), 64u);
}

// The send side's due time in the fast form is the earliest resend of a
// packet in flight (the round-trip timer, doubled per resend); the older
// form keeps its pace and answers the cap.
TEST_F(FlowControlTest, MsUntilDueIsTheNextResendOfTheFastForm) {
  Queue(1, 3);
  send_.Update();
  EXPECT_EQ(delegate_.TakeSent(), Range(1, 3));
  EXPECT_EQ(send_.MsUntilDue(20), 20u);  // older form
  send_.set_fast(true);
  send_.set_retrans_timeout(60);
  EXPECT_EQ(send_.MsUntilDue(100), 60u);
  EXPECT_EQ(send_.MsUntilDue(20), 20u);
  clock_source_.Advance(60);
  EXPECT_EQ(send_.MsUntilDue(100), 0u);
  send_.Update();  // resent: the next wait doubles
  EXPECT_EQ(delegate_.TakeSent(), Range(1, 3));
  EXPECT_EQ(send_.MsUntilDue(1000), 120u);
  EXPECT_TRUE(send_.OnAck(3));
  EXPECT_EQ(send_.MsUntilDue(1000), 1000u);
}

// When nothing acknowledged it, the newest packet sent goes once more on
// its own after a round trip and the peer's acknowledgement delay (here
// 5 + 10 + 4 ms), before the resend timer, also with the window full; not
// in the older form.
TEST_F(FlowControlTest, TheNewestPacketIsProbedOnceBeforeTheResendTimer) {
  struct Case {
    const char* name;
    bool fast;
    uint32_t queued;
    std::vector<uint32_t> probed;
  } kCases[] = {
      {"tail", true, 3, {3}},
      {"window full", true, 70, {60}},
      {"older form", false, 3, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate delegate(&pool_);
    SendCtl send(&delegate, &clock_);
    send.set_fast(c.fast);
    send.set_retrans_timeout(60);
    send.set_tail_probe_wait(5, 10);
    for (uint32_t s = 1; s <= c.queued; ++s) {
      ASSERT_TRUE(send.AddPacket(s, pool_.Alloc(100), 100));
    }
    send.Update();
    delegate.TakeSent();
    if (c.fast) {
      EXPECT_EQ(send.MsUntilDue(100), 19u);
    }
    clock_source_.Advance(18);
    send.Update();
    EXPECT_TRUE(delegate.TakeSent().empty());
    clock_source_.Advance(1);
    send.Update();
    EXPECT_EQ(delegate.TakeSent(), c.probed);
    // Once: what follows is the resend timer's, 60 ms after the first send.
    clock_source_.Advance(40);
    send.Update();
    EXPECT_TRUE(delegate.TakeSent().empty());
    send.Clear();
  }
}

// A receiver that holds all it may takes nothing: the packets wait in the
// control unacknowledged, a repeat of one is refused, no request asks for
// them, and once the receiver takes again the next tick hands up every one,
// once and in order.
TEST_F(FlowControlTest, PacketsNotTakenWaitUnacknowledgedForTheNextTick) {
  EXPECT_TRUE(Receive(1));
  delegate_.hold = true;
  EXPECT_TRUE(Receive(2));
  EXPECT_TRUE(Receive(4));
  EXPECT_TRUE(Receive(3));
  EXPECT_EQ(delegate_.delivered, std::vector<uint32_t>{1});
  EXPECT_EQ(recv_.ack_seq(), 1u);
  EXPECT_EQ(recv_.size(), 3u);
  EXPECT_FALSE(Receive(2));  // the sender's resend of a held packet
  clock_source_.Advance(200);
  recv_.Update();
  EXPECT_TRUE(LostRequests().empty());
  EXPECT_EQ(recv_.ack_seq(), 1u);
  const int offers_held = delegate_.offers;

  delegate_.hold = false;
  recv_.Update();
  EXPECT_EQ(delegate_.delivered, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(recv_.ack_seq(), 4u);
  EXPECT_TRUE(recv_.empty());
  EXPECT_EQ(delegate_.offers, offers_held + 3);
  recv_.Update();
  EXPECT_EQ(delegate_.delivered.size(), 4u);
}

TEST_F(FlowControlTest, LostRequestsJoinRunsOfAtMost255) {
  struct Case {
    std::vector<uint32_t> received;
    std::vector<std::pair<uint32_t, uint8_t>> requests;
  } kCases[] = {
      {{1, 2, 8, 10}, {{3, 5}, {9, 1}}},
      {{1, 302}, {{2, 255}, {257, 45}}},
  };
  for (const Case& c : kCases) {
    RecvCtl recv(&delegate_, &clock_);
    for (uint32_t seq : c.received) {
      uint8_t* buffer = pool_.Alloc(100);
      ASSERT_TRUE(recv.AddPacket(seq, buffer, 100));
    }
    clock_source_.Advance(50);
    recv.Update();
    std::vector<std::pair<uint32_t, uint8_t>> all;
    while (auto r = recv.PopLostRequest()) all.push_back(*r);
    EXPECT_EQ(all, c.requests);
  }
}

TEST_F(FlowControlTest, RepeatIsRefusedAndAckedOnItsOwnAfter150Ms) {
  EXPECT_TRUE(Receive(1));
  recv_.StopStandAloneAckTimer();  // as an outgoing packet's head would
  EXPECT_FALSE(Receive(1));
  clock_source_.Advance(149);
  recv_.Update();
  EXPECT_EQ(delegate_.stand_alone_acks, 0);
  clock_source_.Advance(1);
  recv_.Update();
  EXPECT_EQ(delegate_.stand_alone_acks, 1);
  recv_.Update();
  EXPECT_EQ(delegate_.stand_alone_acks, 1);
}

// In the fast form a repeat means the sender missed our acknowledgement:
// the first of a tick is answered at once, the others at the timer.
TEST_F(FlowControlTest, FastFormAcksTheFirstRepeatOfATickAtOnce) {
  recv_.set_fast(true);
  EXPECT_TRUE(Receive(1));
  recv_.StopStandAloneAckTimer();  // as an outgoing packet's head would
  EXPECT_FALSE(Receive(1));
  EXPECT_EQ(delegate_.stand_alone_acks, 1);
  EXPECT_FALSE(Receive(1));
  EXPECT_EQ(delegate_.stand_alone_acks, 1);
  EXPECT_EQ(recv_.MsUntilDue(100), RecvCtl::kFastStandAloneAckDelay);
  clock_source_.Advance(1);
  EXPECT_FALSE(Receive(1));
  EXPECT_EQ(delegate_.stand_alone_acks, 2);
}

TEST_F(FlowControlTest, TwelveInOrderAreAckedAtTheNextTick) {
  for (uint32_t s = 1; s <= 11; ++s) ASSERT_TRUE(Receive(s));
  recv_.StopStandAloneAckTimer();
  recv_.Update();
  EXPECT_EQ(delegate_.stand_alone_acks, 0);
  ASSERT_TRUE(Receive(12));
  recv_.StopStandAloneAckTimer();
  recv_.Update();
  EXPECT_EQ(delegate_.stand_alone_acks, 1);
}

TEST_F(FlowControlTest, PacketFarAheadIsDroppedAndMissingStaysBounded) {
  recv_.set_max_ahead(100);
  EXPECT_FALSE(Receive(101));
  EXPECT_EQ(recv_.missing_count(), 0u);
  EXPECT_TRUE(Receive(100));
  EXPECT_EQ(recv_.missing_count(), 99u);
  EXPECT_FALSE(Receive(0xFFFFFFFFu));
  EXPECT_EQ(recv_.missing_count(), 99u);
}

}  // namespace
}  // namespace rtrans_core
