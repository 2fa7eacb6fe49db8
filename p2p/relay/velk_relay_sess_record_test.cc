/*
 * Steps SessRecord through its life on a clock that moves when a test moves it, and checks the
 * delay, loss, heartbeat, cost, counter and log results against numbers worked out by hand. The
 * small cases build one record from a Rig and feed it hand-made QoS items. The larger ones let two
 * records in an Exchange answer each other over a simulated wire, so that delay and loss come out
 * of the real echo of times and sequence numbers. Records keep callbacks into their Rig, so the
 * Rig has to outlive them. Tuning changed later reaches heartbeat and cost decisions at once, but
 * the calculators take theirs when a record is built.
 */
#include "p2p/relay/velk_relay_sess_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "relay_service_comm.pb.h"
#include "sdk/common/log_lines_test_support.h"

namespace velk::service {
namespace {

// A clock the test steps, and tuning values it changes.
struct Rig {
  // Starts well above 0 because 0 means "not set" in the record: begin_to_use and recv_time are
  // expected to be 0 until a use begins or an item arrives.
  uint64_t now = 100000;
  SessRecordTuning tuning;

  // Both callbacks capture this Rig by address, so it must stay in place while a record made from
  // it lives. The tuning is copied out at each call, which is how a test's later change to
  // `tuning` becomes visible.
  SessRecordEnv Env() {
    SessRecordEnv env;
    env.now_ms = [this] { return now; };
    env.tuning = [this] { return tuning; };
    return env;
  }
  // Cycle length and window size are fixed here, from the tuning of this moment; a test that
  // varies them has to set `tuning` before the call.
  std::unique_ptr<SessRecord> Make(uint32_t link = SessRecord::kLinkP2S) {
    return std::make_unique<SessRecord>(link, Env());
  }
};

// `send` is on the peer's clock and is merely echoed back later; `carry` is this side's own
// earlier time and `span` the peer's holding time, so the delay is arrival - carry - span. The
// default `lost` carries no value and leaves the record's upload loss as it was.
RelayQosItem Item(uint32_t seq, uint64_t send, uint64_t carry, uint64_t span,
                  uint32_t lost = kLossNoValue) {
  RelayQosItem item;
  item.set_seq(seq);
  item.set_lost(lost);
  item.set_send_time_ms(send);
  item.set_carry_time_ms(carry);
  item.set_time_span_ms(span);
  return item;
}

const SessHeartbeatView kMaster{SessHeartbeatView::kRoleMaster, false};
const SessHeartbeatView kMasterTesting{SessHeartbeatView::kRoleMaster, true};
const SessHeartbeatView kSlave{SessHeartbeatView::kRoleSlave, false};

TEST(SessRecordTest, Construction) {
  Rig rig;
  auto record = rig.Make();
  EXPECT_STREQ(record->LinkName(), "P2S");
  EXPECT_STREQ(rig.Make(SessRecord::kLinkP2P)->LinkName(), "P2P");
  EXPECT_STREQ(rig.Make(7)->LinkName(), "Unknown link type");
  EXPECT_EQ(record->qos_seq(), 1u);
  EXPECT_EQ(record->upload_lost(), 199);
  EXPECT_EQ(record->created_time(), 100000u);
  EXPECT_EQ(record->recv_time(), 0u);
  EXPECT_EQ(record->lifetime().link_send_pkgs, 0u);
  // The loss and delay calculators share the cycle length, window and minimum of the default
  // tuning; the 200 ms closing delay is checked on the loss side.
  EXPECT_EQ(record->loss_stats().cycle_ms(), 1000);
  EXPECT_EQ(record->loss_stats().window_cycles(), 60);
  EXPECT_EQ(record->loss_stats().close_delay_ms(), 200);
  EXPECT_EQ(record->loss_stats().min_expected(), 20u);
  EXPECT_EQ(record->loss_stats().mode(), LossStats::Mode::kReceive);
  EXPECT_TRUE(record->delay_stats().configured());
  EXPECT_EQ(record->delay_stats().slot_ms(), 1000);
  EXPECT_EQ(record->delay_stats().window_slots(), 60);
  EXPECT_EQ(record->delay_stats().min_samples(), 20);
}

TEST(SessRecordTest, UseTime) {
  Rig rig;
  auto record = rig.Make();
  EXPECT_EQ(record->GetUsedTime(false), 0u);
  EXPECT_EQ(record->GetUsedTime(true), 0u);  // never begun
  record->OnBeginUse();
  EXPECT_EQ(record->begin_to_use(), 100000u);
  rig.now += 700;
  EXPECT_EQ(record->GetUsedTime(true), 700u);
  EXPECT_EQ(record->GetUsedTime(false), 0u);
  record->OnEndUse();
  EXPECT_EQ(record->begin_to_use(), 0u);
  EXPECT_EQ(record->used_sum_time(), 700u);
  rig.now += 5000;
  // With no period running, `in_use` adds nothing, although 5000 ms have passed. Were begin_to_use
  // 0 taken as a start, the whole clock value of 105700 would be added.
  EXPECT_EQ(record->GetUsedTime(true), 700u);
  record->OnEndUse();  // no period running: nothing added
  EXPECT_EQ(record->used_sum_time(), 700u);
  record->OnBeginUse();
  rig.now += 300;
  record->OnEndUse();
  EXPECT_EQ(record->GetUsedTime(false), 1000u);
}

TEST(SessRecordTest, FillNewDataStampsTheItem) {
  Rig rig;
  auto record = rig.Make();
  record->FillNewData(nullptr, 6);  // nothing
  EXPECT_EQ(record->last_send_time(), 0u);

  // Idle time grows in both directions, but stamping an item resets the sending side alone:
  // idle_recv_ms still reads 1234 below.
  record->AddIdleTime(1234);
  RelayQosItem first;
  record->FillNewData(&first, 6);
  EXPECT_EQ(first.seq(), 1u);
  EXPECT_EQ(first.send_time_ms(), 100000u);
  EXPECT_EQ(first.carry_time_ms(), 0u);
  EXPECT_EQ(first.time_span_ms(), 0u);
  // The item reports this side's download loss to the peer. No cycle has been judged yet, so it
  // carries the code for that instead of a percentage.
  EXPECT_EQ(first.lost(), kLossNotComputed);
  EXPECT_EQ(record->idle_send_ms(), 0u);
  EXPECT_EQ(record->idle_recv_ms(), 1234u);
  // Stamping does not advance the sequence number; OnLinkSent does. Each stamped package therefore
  // needs its OnLinkSent, or the next item would repeat the number and upset the peer's loss
  // count.
  record->OnLinkSent(40);
  EXPECT_EQ(record->qos_seq(), 2u);

  // The peer's item arrives; the next one echoes its time and says how long
  // this side held it.
  rig.now = 100050;
  record->UpdateData(Item(1, 777, 0, 0));
  rig.now = 100080;
  RelayQosItem second;
  record->FillNewData(&second, 8);
  EXPECT_EQ(second.seq(), 2u);
  EXPECT_EQ(second.carry_time_ms(), 777u);
  // Held from the arrival at 100050 to the sending at 100080.
  EXPECT_EQ(second.time_span_ms(), 30u);
  EXPECT_EQ(record->last_send_time(), 100080u);
}

TEST(SessRecordTest, FirstItemGivesNoDelay) {
  Rig rig;
  auto record = rig.Make();
  // The peer has nothing to echo yet, so carry is 0 and no round trip can be formed. Its send time
  // and the arrival are still stored, since the next outgoing item needs both.
  EXPECT_EQ(record->UpdateData(Item(1, 5000, 0, 0)), SessRecord::kNoDelay);
  EXPECT_EQ(record->delay_stats().total_count(), 0u);
  EXPECT_EQ(record->peer_send_time(), 5000u);
  EXPECT_EQ(record->recv_time(), 100000u);
  EXPECT_TRUE(record->loss_stats().started());
}

// Each side reads the other's item `late` ms after it arrived (a game that
// reads in its frames): told the arrival, both count from it, and the delay
// is the network's alone. An arrival stated after now is taken as now.
TEST(SessRecordTest, RoundTripLessThePeersHoldingTime) {
  for (const uint64_t late : {0, 15}) {
    SCOPED_TRACE(late);
    // In the first pass 0 is handed over, which stands for now; in the second the true arrival is
    // given while the clock already reads 15 ms more. Both passes must give the same numbers.
    const auto arrived = [late](uint64_t at) { return late ? at : 0; };
    Rig rig;
    auto a = rig.Make();
    auto b = rig.Make();
    RelayQosItem out;
    a->FillNewData(&out, 6);  // sent at 100000
    // In the late pass b reads the item at 100040, still before it answers at 100045.
    rig.now = 100025 + late;
    EXPECT_EQ(b->UpdateData(out, arrived(100025)), SessRecord::kNoDelay);
    rig.now = 100045;  // b holds the time 20 ms
    RelayQosItem back;
    b->FillNewData(&back, 6);
    EXPECT_EQ(back.time_span_ms(), 20u);
    rig.now = 100070 + late;
    // 100070 - 100000 - 20 = 50. Taking the reading time instead would give 65 in the late pass.
    EXPECT_EQ(a->UpdateData(back, arrived(100070)), 50);
    EXPECT_EQ(a->delay_stats().total_count(), 1u);
    EXPECT_EQ(a->delay_stats().total_sum(), 50u);
    rig.now = 100100;
    a->FillNewData(&out, 6);
    EXPECT_EQ(out.time_span_ms(), 30u);
    // 100100 - 100045 - the span.
    EXPECT_EQ(b->UpdateData(out, 200000), 25);
  }
}

TEST(SessRecordTest, WrongEchoedTimeGivesNoSampleButKeepsLossAndSeq) {
  Rig rig;
  auto record = rig.Make();
  // The first item claims 199990 + 20 = 200010, which is 10 ms after its arrival at 200000.
  rig.now = 200000;
  record->AddIdleTime(99);
  // carry + span later than the arrival.
  EXPECT_EQ(record->UpdateData(Item(5, 9, 199990, 20, 12)),
            SessRecord::kNoDelay);
  EXPECT_EQ(record->delay_stats().total_count(), 0u);
  EXPECT_EQ(record->upload_lost(), 12);
  EXPECT_TRUE(record->loss_stats().started());
  // The item counts as received even though its times are refused, so the idle receiving time
  // starts again.
  EXPECT_EQ(record->idle_recv_ms(), 0u);
  EXPECT_EQ(record->peer_send_time(), 9u);
  // An echo in the future.
  EXPECT_EQ(record->UpdateData(Item(6, 10, 200001, 0)), SessRecord::kNoDelay);
  // A sum that would wrap 64 bits is no way round the check.
  EXPECT_EQ(record->UpdateData(Item(7, 11, 1000, UINT64_MAX - 500)),
            SessRecord::kNoDelay);
  // For the last item 1000 + (UINT64_MAX - 500) wraps to 499, which would look like a time in the
  // past if the sum were simply compared with the arrival.
  EXPECT_EQ(record->delay_stats().total_count(), 0u);
  // Three numbered items came in but two are counted: number 5 marks where counting starts, and 6
  // and 7 are the packages received after it.
  EXPECT_EQ(record->loss_stats().cycle(record->loss_stats().cur()).received,
            2u);
}

TEST(SessRecordTest, DelaysAreComputedInSixtyFourBits) {
  Rig rig;
  rig.now = 1000000;
  auto record = rig.Make();
  // The clock is far enough on for echoes more than 65536 ms old to be subtracted without going
  // below 0.
  rig.now = 2000000;
  // 65636 ms old: modulo 65536 it would read as a sampled 100 ms.
  EXPECT_EQ(record->UpdateData(Item(1, 1, 2000000 - 65636, 0)),
            SessRecord::kNoDelay);
  EXPECT_EQ(record->UpdateData(Item(2, 1, 2000000 - 65536, 0)),
            SessRecord::kNoDelay);
  EXPECT_EQ(record->UpdateData(Item(3, 1, 2000000 - 70000, 4464 - 100 + 4)),
            SessRecord::kNoDelay);
  // The third item is 70000 - 4368 = 65632 ms old; cut to 16 bits that would have passed as a
  // believable 96 ms.
  EXPECT_EQ(record->delay_stats().total_count(), 0u);
  // In range but not sampled.
  EXPECT_EQ(record->UpdateData(Item(4, 1, 2000000 - 65535, 0)), 65535);
  EXPECT_EQ(record->UpdateData(Item(5, 1, 2000000 - 2000, 0)), 2000);
  EXPECT_EQ(record->delay_stats().total_count(), 0u);
  EXPECT_EQ(record->UpdateData(Item(6, 1, 2000000 - 1999, 0)), 1999);
  EXPECT_EQ(record->UpdateData(Item(7, 1, 2000000, 0)), 0);
  // Counted are 1999 and 0: the sampling limit of 2000 is itself excluded, and a delay of 0 is a
  // genuine sample.
  EXPECT_EQ(record->delay_stats().total_count(), 2u);
}

TEST(SessRecordTest, LostOfTheItem) {
  Rig rig;
  auto record = rig.Make();
  record->UpdateData(Item(1, 1, 0, 0, 30));
  EXPECT_EQ(record->upload_lost(), 30);
  record->UpdateData(Item(2, 1, 0, 0, kLossNoValue));  // no value: kept
  EXPECT_EQ(record->upload_lost(), 30);
  RelayQosItem without;
  // A number but no `lost` field: protobuf presence has to tell this from a reported loss of 0,
  // which is a real value and is stored further down.
  without.set_seq(3);
  record->UpdateData(without);  // absent: kept
  EXPECT_EQ(record->upload_lost(), 30);
  record->UpdateData(Item(4, 1, 0, 0, 101));  // a loss code
  EXPECT_EQ(record->upload_lost(), 101);
  record->UpdateData(Item(5, 1, 0, 0, 0));
  EXPECT_EQ(record->upload_lost(), 0);
  // Cut to the 8 bits of upload_lost, 70000 would become 112 and replace the 0, so the range has
  // to be checked before narrowing.
  record->UpdateData(Item(0, 1, 0, 0, 70000));  // no loss code: kept
  EXPECT_EQ(record->upload_lost(), 0);
}

TEST(SessRecordTest, SeqZeroIsNotCounted) {
  Rig rig;
  auto record = rig.Make();
  // Other cases rely on this: an item numbered 0 can deliver a delay or an upload loss without
  // disturbing the loss count.
  record->UpdateData(Item(0, 1, 0, 0));
  EXPECT_FALSE(record->loss_stats().started());
}

TEST(SessRecordTest, UpdateQosCalcRunsTheCalculatorsOnElapsedTime) {
  Rig rig;
  auto record = rig.Make();
  // One full cycle. The delay statistics move on to slot 1 at once, while the loss cycle stays in
  // its closing phase for another 200 ms so that late packages can still be counted.
  rig.now += 1000;
  record->UpdateQosCalc();
  EXPECT_EQ(record->elapsed_ms(), 1000u);
  EXPECT_TRUE(record->loss_stats().closing());
  EXPECT_EQ(record->delay_stats().current(), 1);
  rig.now += 200;
  record->UpdateQosCalc();
  EXPECT_EQ(record->loss_stats().closed_count(), 1u);
  // The cycle was judged with no numbered item in it, which yields a code and not a loss of 0
  // percent.
  EXPECT_EQ(record->loss_stats().DownloadLoss(), kLossNoneExpected);
}

TEST(SessRecordTest, HeartbeatOnlyForAMasterAfterItsInterval) {
  Rig rig;
  auto record = rig.Make();
  // The interval is reached at equality: 999 is too little, 1000 is enough for a link in use, and
  // a spare link needs 2000.
  record->AddIdleTime(999);
  EXPECT_FALSE(record->IsNeedHeartbeat(kMaster, true));
  record->AddIdleTime(1);
  EXPECT_TRUE(record->IsNeedHeartbeat(kMaster, true));
  EXPECT_FALSE(record->IsNeedHeartbeat(kMaster, false));
  EXPECT_FALSE(record->IsNeedHeartbeat(kSlave, true));
  // The running high-frequency test does not help here: the role is checked as well, and an
  // unidentified side sends none.
  EXPECT_FALSE(record->IsNeedHeartbeat(
      SessHeartbeatView{SessHeartbeatView::kRoleUnidentified, true}, true));
  record->AddIdleTime(1000);
  EXPECT_TRUE(record->IsNeedHeartbeat(kMaster, false));
  EXPECT_FALSE(record->IsNeedHeartbeat(kSlave, false));
  // Any package with a QoS item postpones it.
  RelayQosItem item;
  // Stamping the item brings the idle sending time back to 0, so the next 100 ms satisfy the
  // high-frequency interval but not the normal 1000.
  record->FillNewData(&item, 6);
  EXPECT_FALSE(record->IsNeedHeartbeat(kMaster, true));
  record->AddIdleTime(100);
  EXPECT_TRUE(record->IsNeedHeartbeat(kMasterTesting, true));
  EXPECT_TRUE(record->IsNeedHeartbeat(kMasterTesting, false));
  EXPECT_FALSE(record->IsNeedHeartbeat(kMaster, true));
  // The intervals are read at each use.
  rig.tuning.heartbeat_in_use = 50;
  // The idle time is still 100, now above the lowered limit of 50; the raised spare limit of 500
  // then turns the other answer to false.
  EXPECT_TRUE(record->IsNeedHeartbeat(kMaster, true));
  rig.tuning.high_freq_heartbeat_in_spare = 500;
  EXPECT_FALSE(record->IsNeedHeartbeat(kMasterTesting, false));
}

// A session stand-in: every 20 ms tick the idle times grow and each link
// sends a heartbeat when its record asks for one.
TEST(SessRecordTest, HighFrequencyTestHeartbeatsEveryHundredMs) {
  Rig rig;
  auto p2s = rig.Make(SessRecord::kLinkP2S);
  auto p2p = rig.Make(SessRecord::kLinkP2P);
  SessHeartbeatView session{SessHeartbeatView::kRoleMaster, false};
  std::vector<uint64_t> p2s_sent;
  std::vector<uint64_t> p2p_sent;
  // Idle time is added before the question is asked, so the tick just passed counts and 1000 ms
  // are reached on the 50th tick. A link that sends is stamped and starts again from 0, which
  // keeps the intervals even.
  auto run = [&](uint64_t until) {
    while (rig.now < until) {
      rig.now += 20;
      for (auto* pair : {&p2s, &p2p}) {
        SessRecord& r = **pair;
        r.AddIdleTime(20);
        r.UpdateQosCalc();
        // The P2S record plays the link in use and the P2P record the spare one, which selects the
        // interval.
        const bool in_use = pair == &p2s;
        if (r.IsNeedHeartbeat(session, in_use)) {
          RelayQosItem item;
          r.FillNewData(&item, in_use ? 8 : 5);
          r.OnLinkSent(60);
          (in_use ? p2s_sent : p2p_sent).push_back(rig.now);
        }
      }
    }
  };
  const uint64_t start = rig.now;
  run(start + 4000);
  EXPECT_EQ(p2s_sent.size(), 4u);  // in use: every 1000 ms
  EXPECT_EQ(p2p_sent.size(), 2u);  // spare: every 2000 ms
  // Both links sent at exactly 4000 ms, so their idle times start from 0 and the next second holds
  // 1000 / 100 = 10 heartbeats on each.
  session.in_high_freq_test = true;
  p2s_sent.clear();
  p2p_sent.clear();
  run(start + 5000);
  EXPECT_EQ(p2s_sent.size(), 10u);
  EXPECT_EQ(p2p_sent.size(), 10u);
  for (size_t i = 1; i < p2s_sent.size(); ++i) {
    EXPECT_EQ(p2s_sent[i] - p2s_sent[i - 1], 100u);
    EXPECT_EQ(p2p_sent[i] - p2p_sent[i - 1], 100u);
  }
  // A slave sends none on the record rule.
  session.role = SessHeartbeatView::kRoleSlave;
  p2s_sent.clear();
  p2p_sent.clear();
  run(start + 8000);
  EXPECT_TRUE(p2s_sent.empty());
  EXPECT_TRUE(p2p_sent.empty());
}

// The loss-adjusted delay of the relay configuration, with its defaults.
uint32_t Adjusted(uint32_t delay, uint32_t loss) {
  // The penalty starts above a loss of 4, so 4 adds nothing and 5 adds 100 ms. For a delay of 40
  // and a loss of 10 the result is 140 x 1.7 = 238. Keep the arithmetic in float and in this
  // order: the result is truncated, so a different rounding can change it by one.
  const uint32_t d = loss > 4 ? 100 : 0;
  return static_cast<uint32_t>(static_cast<float>(delay + d) *
                               (static_cast<float>(loss * 7) / 100.0f + 1.0f));
}

// Two records on one link exchanging QoS items every 100 ms with a one-way
// latency of 20 ms, so that the round trip is 40 ms; `drop_b` loses some of
// b's packages, `extra_a` holds some of a's longer on the wire.
struct Exchange {
  // Declared before the records because their initializers call rig.Make(); members are built in
  // declaration order. The records point back to this rig, so an Exchange must not be copied or
  // moved.
  Rig rig;
  std::unique_ptr<SessRecord> a = rig.Make();
  std::unique_ptr<SessRecord> b = rig.Make();
  uint32_t a_sent = 0;
  uint32_t b_sent = 0;
  // Gets b's package number, counted from 1, so `n % 10 == 0` loses the 10th, 20th and so on.
  std::function<bool(uint32_t)> drop_b = [](uint32_t) { return false; };
  // Gets a's package number, also from 1, and answers the extra milliseconds on the wire.
  std::function<uint64_t(uint32_t)> extra_a = [](uint32_t) { return 0; };
  struct InFlight {
    uint64_t at;
    bool to_a;
    RelayQosItem item;
  };
  std::vector<InFlight> wire;

  void Deliver() {
    // Sorting is needed because a package of a that is held 80 ms is pushed before one of b that
    // is due earlier; the loop below stops at the first one not yet due. The stable sort keeps
    // packages due at the same time in sending order.
    std::stable_sort(
        wire.begin(), wire.end(),
        [](const InFlight& l, const InFlight& r) { return l.at < r.at; });
    size_t i = 0;
    for (; i < wire.size() && wire[i].at <= rig.now; ++i) {
      (wire[i].to_a ? a : b)->UpdateData(wire[i].item);
    }
    wire.erase(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Runs 10 ms ticks for `ms`; `each` is called after every tick.
  void Run(uint64_t ms, const std::function<void()>& each = nullptr) {
    const uint64_t until = rig.now + ms;
    while (rig.now < until) {
      rig.now += 10;
      // Delivery comes before sending, so an item arriving in this tick is echoed in the same tick
      // with a span of 0. Normally an item sent at 100100 arrives at 100120, is answered at 100200
      // with a span of 80 and is back at 100220: 100220 - 100100 - 80 = 40.
      Deliver();
      a->UpdateQosCalc();
      b->UpdateQosCalc();
      if (rig.now % 100 == 0) {
        InFlight from_a{0, false, {}};
        a->FillNewData(&from_a.item, 6);
        a->OnLinkSent(100);
        from_a.at = rig.now + 20 + extra_a(++a_sent);
        wire.push_back(from_a);
        InFlight from_b{rig.now + 20, true, {}};
        b->FillNewData(&from_b.item, 6);
        // Runs for a dropped package too. The lost package uses up its sequence number, and that
        // gap is what the receiver counts as loss.
        b->OnLinkSent(100);
        if (!drop_b(++b_sent)) wire.push_back(from_b);
      }
      if (each) each();
    }
  }
};

TEST(SessRecordTest, StatusNoSamplesThenTooFewThenTooFewPackagesThenMeasured) {
  Exchange x;
  std::vector<int> statuses;
  x.Run(8000, [&] {
    const int status = x.a->GetLinkQuality(nullptr);
    // Records a status when it changes, so the expected list checks the order of the phases and
    // not how long they last.
    if (statuses.empty() || statuses.back() != status) {
      statuses.push_back(status);
    }
  });
  // No sample gives -1 and fewer than 20 samples -2. The 20th sample arrives at about 2120 ms,
  // after the first cycle was judged at 1200 ms, so the next status is 101 (too few packages
  // expected) and not the code for "not computed".
  EXPECT_EQ(statuses, (std::vector<int>{-1, -2, 101, 0}));
  SessRecord::LinkQuality q;
  ASSERT_EQ(x.a->GetLinkQuality(&q), 0);
  EXPECT_EQ(q.delay_avg, 40);
  EXPECT_EQ(q.delay_amp, 0);
  EXPECT_EQ(q.lost, 0u);  // the peer's measure of a's packages: 0 too
  EXPECT_EQ(q.quality, 40u);
  EXPECT_EQ(x.a->upload_lost(), 0);
}

TEST(SessRecordTest, QosCycleNumAboveTheRingMeansNoDelayStatistics) {
  Exchange x;
  // Has to be set before both records are made again, as the ones built with Exchange have already
  // taken a window of 60.
  x.rig.tuning.qos_cycle_num = 301;
  x.a = x.rig.Make();
  x.b = x.rig.Make();
  EXPECT_FALSE(x.a->delay_stats().configured());
  bool only_minus_one = true;
  x.Run(10000, [&] {
    // Folds the answer of every tick into one flag: a single status other than -1 during the ten
    // seconds makes it false for good.
    only_minus_one = only_minus_one && x.a->GetLinkQuality(nullptr) == -1;
  });
  EXPECT_TRUE(only_minus_one);
  SessRecord::LinkStats s;
  x.a->FillStats(&s);
  EXPECT_EQ(s.delay_avg, 0);
  EXPECT_EQ(s.window_delay_avg, 0);
  // The loss window is cut to the ring and still judged.
  EXPECT_EQ(x.a->loss_stats().window_cycles(), LossStats::kMaxWindowCycles);
  EXPECT_EQ(x.a->loss_stats().DownloadLoss(), 0);
}

TEST(SessRecordTest, LinkQualityCostOfDelayAndLoss) {
  Exchange x;
  x.drop_b = [](uint32_t n) { return n % 10 == 0; };  // 10 % of b's packages
  x.Run(70000);  // a full window of 60 cycles
  SessRecord::LinkQuality q;
  ASSERT_EQ(x.a->GetLinkQuality(&q), 0);
  EXPECT_EQ(x.a->loss_stats().DownloadLoss(), 10);
  EXPECT_EQ(x.a->upload_lost(), 0);
  EXPECT_EQ(q.delay_avg, 40);
  EXPECT_EQ(q.lost, 10u);  // path loss of 0 and 10
  // (1 + 10 x 7 / 100) x (40 + 100), as the QoS report of the link choice.
  EXPECT_EQ(q.quality, Adjusted(40, 10));
  EXPECT_EQ(q.quality, x.rig.tuning.LossAdjustedDelay(40, 10));
  // The peer sees a's packages complete, and learns of its own loss.
  EXPECT_EQ(x.b->upload_lost(), 10);
  SessRecord::LinkQuality qb;
  ASSERT_EQ(x.b->GetLinkQuality(&qb), 0);
  EXPECT_EQ(qb.lost, 10u);  // path: 1 - 0.9 x 1
  EXPECT_EQ(x.b->loss_stats().DownloadLoss(), 0);
  // The cost uses the record's own download loss. The 10 percent that b learned of from its peer
  // show in qb.lost, the path loss, but do not raise its cost.
  EXPECT_EQ(qb.quality, 40u);  // no loss on its download
  // Without the loss rate only the base is added above lost_cvt_lost.
  x.rig.tuning.enable_lost_rate = false;
  x.a->GetLinkQuality(&q);
  // 40 + 100: the loss of 10 is above lost_cvt_lost, and the percentage factor is switched off.
  EXPECT_EQ(q.quality, 140u);
  x.rig.tuning.lost_cvt_lost = 10;
  x.a->GetLinkQuality(&q);
  // The comparison is strict: a loss of 10 is not above a limit of 10, so the bare delay remains.
  EXPECT_EQ(q.quality, 40u);
}

TEST(SessRecordTest, LossAdjustedDelay) {
  SessRecordTuning t;
  // 4 and 5 lie on the two sides of the penalty limit. 101 and 103 are codes, not percentages, yet
  // they pass through the formula as plain numbers and so make an unmeasured link expensive.
  for (uint32_t loss : {0u, 1u, 4u, 5u, 10u, 33u, 100u, 101u, 103u}) {
    for (uint32_t delay : {0u, 1u, 40u, 100u, 1999u}) {
      EXPECT_EQ(t.LossAdjustedDelay(delay, loss), Adjusted(delay, loss))
          << delay << " " << loss;
    }
  }
  EXPECT_EQ(t.LossAdjustedDelay(100, 0), 100u);
  t.enable_lost_rate = false;
  EXPECT_EQ(t.LossAdjustedDelay(100, 5), 200u);
  EXPECT_EQ(t.LossAdjustedDelay(100, 4), 100u);
  t.lost_cvt_base = 7;
  EXPECT_EQ(t.LossAdjustedDelay(100, 103), 107u);
}

TEST(SessRecordTest, AmplitudeAboveTheThresholdAddsToTheCost) {
  Exchange x;
  // Every other package of a reaches b 80 ms later: round trips of 40 and
  // 120 ms, mean 80, amplitude 40.
  x.extra_a = [](uint32_t n) -> uint64_t { return n % 2 == 0 ? 80 : 0; };
  x.Run(10000);
  SessRecord::LinkQuality q;
  ASSERT_EQ(x.a->GetLinkQuality(&q), 0);
  // A window can hold one more sample of one kind than of the other, hence the tolerance; the
  // costs below are checked against the reported values instead of 80 and 40.
  EXPECT_NEAR(q.delay_avg, 80, 1);
  EXPECT_NEAR(q.delay_amp, 40, 1);
  // Once above wave_cvt_s the whole amplitude is added, not just the part above 30: about 80 + 40
  // = 120, and with a coefficient of 3 about 80 + 120 = 200.
  EXPECT_EQ(q.quality, uint32_t{q.delay_avg} + q.delay_amp);
  x.rig.tuning.wave_cvt_coefficient = 3;
  SessRecord::LinkQuality q3;
  x.a->GetLinkQuality(&q3);
  EXPECT_EQ(q3.quality, uint32_t{q.delay_avg} + 3u * q.delay_amp);
  x.rig.tuning.wave_cvt_s = q.delay_amp;  // above, not equal
  x.a->GetLinkQuality(&q3);
  EXPECT_EQ(q3.quality, q.delay_avg);
}

// The items fed in by hand have number 0 and no echoed time, so they change a's upload loss and
// leave the loss count and delay samples of the run alone.
TEST(SessRecordTest, PathLossCombinesUploadAndDownload) {
  Exchange x;
  x.drop_b = [](uint32_t n) { return n % 5 == 0; };  // b -> a: 20 %
  x.Run(70000);
  // a's own packages as the peer measured them: 10 % on the next item.
  x.a->UpdateData(Item(0, x.rig.now, 0, 0, 10));
  SessRecord::LinkQuality q;
  ASSERT_EQ(x.a->GetLinkQuality(&q), 0);
  EXPECT_EQ(x.a->loss_stats().DownloadLoss(), 20);
  EXPECT_EQ(q.lost, 28u);                  // 1 - 0.9 x 0.8, exactly
  EXPECT_EQ(q.quality, Adjusted(40, 20));  // the download alone
  // An upload code: the download alone.
  x.a->UpdateData(Item(0, x.rig.now, 0, 0, 102));
  x.a->GetLinkQuality(&q);
  EXPECT_EQ(q.lost, 20u);
}

TEST(SessRecordTest, StatusIsTheDownloadCodeWhenDelaysAreMeasured) {
  Rig rig;
  auto record = rig.Make();
  // Delay samples without numbers: 20 items with seq 0.
  for (int i = 0; i < 20; ++i) {
    // Twenty steps of 50 ms make exactly one cycle of 1000 ms, and every item gives a 40 ms
    // sample, just enough for the minimum of 20.
    rig.now += 50;
    record->UpdateData(Item(0, rig.now, rig.now - 40, 0));
  }
  // The delay part is satisfied, so the status falls through to the download loss. The first cycle
  // has ended but is still within its 200 ms closing delay, so nothing has been judged.
  EXPECT_EQ(record->GetLinkQuality(nullptr), kLossNotComputed);
  rig.now += 1200;
  record->UpdateQosCalc();
  EXPECT_EQ(record->GetLinkQuality(nullptr), kLossNoneExpected);
  SessRecord::LinkQuality q;
  record->GetLinkQuality(&q);
  EXPECT_EQ(q.lost, kLossNoneExpected);  // upload unknown: the download code
  EXPECT_EQ(q.delay_avg, 40);
  // The code 102 enters the cost as if it were a percentage: 140 x 8.14, truncated to 1139.
  EXPECT_EQ(q.quality, Adjusted(40, 102));
}

TEST(SessRecordTest, FillStats) {
  Exchange x;
  x.drop_b = [](uint32_t n) { return n % 10 == 0; };
  x.Run(70000);
  // Exchange hands items straight to UpdateData and does not report arrivals to the counters, so
  // this single call accounts for the one package and 11 bytes below.
  x.a->OnLinkReceived(11);
  SessRecord::LinkStats s;
  // Marks the two fields that FillStats leaves to its caller, to show that they survive.
  s.send_error = 5;
  s.recv_error = 6;
  x.a->FillStats(&s);
  // 70000 ms with one package of 100 bytes every 100 ms.
  EXPECT_EQ(s.link_send_pkgs, 700u);
  EXPECT_EQ(s.link_send_bytes, 70000u);
  EXPECT_EQ(s.link_recv_pkgs, 1u);
  EXPECT_EQ(s.link_recv_bytes, 11u);
  EXPECT_EQ(s.send_error, 5u);  // untouched
  EXPECT_EQ(s.recv_error, 6u);
  EXPECT_EQ(s.delay_avg, 40);
  EXPECT_EQ(s.delay_amp, 0);
  EXPECT_EQ(s.window_delay_avg, 40);
  EXPECT_EQ(s.window_delay_amp, 0);
  // The mean over the judged windows (the first ones lost less), combined
  // with the upload loss 0; the current one is the window's 10 %.
  const LossStats& loss = x.a->loss_stats();
  // More judgements than the window has cycles: a judgement is made per cycle, so windows that
  // were still filling up are part of the mean as well.
  ASSERT_GT(loss.valid_loss_count(), 60u);
  EXPECT_EQ(s.avg_lost, loss.valid_loss_sum() / loss.valid_loss_count());
  EXPECT_GT(s.avg_lost, 5u);
  EXPECT_LE(s.avg_lost, 10u);
  EXPECT_EQ(s.cur_lost, 10u);
  // With an upload loss both combine.
  x.a->UpdateData(Item(0, x.rig.now, 0, 0, 50));
  x.a->FillStats(&s);
  EXPECT_EQ(s.cur_lost, 55u);  // 1 - 0.5 x 0.9
  // An unknown upload loss leaves both path losses at 0.
  x.a->UpdateData(Item(0, x.rig.now, 0, 0, 103));
  x.a->FillStats(&s);
  EXPECT_EQ(s.avg_lost, 0u);
  EXPECT_EQ(s.cur_lost, 0u);
  x.a->FillStats(nullptr);
}

TEST(SessRecordTest, FillStatsOfANewRecord) {
  Rig rig;
  auto record = rig.Make();
  SessRecord::LinkStats s;
  // Non-zero presets, so that the zeros below prove the fields were written and not merely
  // skipped.
  s.delay_avg = 3;
  s.window_delay_amp = 4;
  s.avg_lost = 5;
  s.cur_lost = 6;
  record->FillStats(&s);
  EXPECT_EQ(s.delay_avg, 0);
  EXPECT_EQ(s.window_delay_amp, 0);
  EXPECT_EQ(s.avg_lost, 0u);
  EXPECT_EQ(s.cur_lost, 0u);
}

TEST(SessRecordTest, CountersWrapAndThePeriodIsTaken) {
  Rig rig;
  auto record = rig.Make();
  // The byte sum wraps: 4294967295 + 2 is 1 modulo 2^32, while the package count goes on normally
  // to 2.
  record->OnLinkSent(UINT32_MAX);
  record->OnLinkSent(2);
  record->OnLinkReceived(3);
  record->OnGameSent(4);
  record->OnGameReceived(5);
  EXPECT_EQ(record->lifetime().link_send_bytes, 1u);
  EXPECT_EQ(record->lifetime().link_send_pkgs, 2u);
  // Starts at 1 and grows by the two link sends; the game package does not use up a number.
  EXPECT_EQ(record->qos_seq(), 3u);
  // Returns and clears the period in one step. The lifetime totals are kept apart and are still
  // complete afterwards.
  SessRecord::Counters period = record->TakePeriodCounters();
  EXPECT_EQ(period.link_send_pkgs, 2u);
  EXPECT_EQ(period.link_recv_bytes, 3u);
  EXPECT_EQ(period.game_send_bytes, 4u);
  EXPECT_EQ(period.game_recv_pkgs, 1u);
  EXPECT_EQ(record->period().link_send_pkgs, 0u);
  EXPECT_EQ(record->period().game_recv_bytes, 0u);
  EXPECT_EQ(record->lifetime().game_recv_bytes, 5u);
}

TEST(SessRecordTest, LinkCountersText) {
  // The largest 32-bit value shows that the counters are printed as unsigned; a signed format
  // would give -1.
  EXPECT_EQ(SessRecord::LinkCountersText(1, 2, 3, 4294967295u),
            "send_packs = 1, send_bytes = 2, recv_packs = 3, recv_bytes = "
            "4294967295");
}

TEST(SessRecordTest, InstalledTuningIsReadWithoutAnEnvOfItsOwn) {
  EXPECT_EQ(CurrentSessRecordTuning().heartbeat_in_use, 1000u);
  SessRecordTuning changed;
  changed.heartbeat_in_use = 10;
  changed.qos_cycle_num = 7;
  // The source is shared by the whole process and holds a reference to the local `changed`, so it
  // has to be removed before this test returns.
  InstallSessRecordTuning([&changed] { return changed; });
  // Built without an env, so it runs on the relay clock. The heartbeat answers depend on
  // AddIdleTime alone, which keeps the real time out of the results.
  SessRecord record(SessRecord::kLinkP2P);
  EXPECT_EQ(record.delay_stats().window_slots(), 7);
  record.AddIdleTime(10);
  EXPECT_TRUE(record.IsNeedHeartbeat(kMaster, true));
  changed.heartbeat_in_use = 11;
  EXPECT_FALSE(record.IsNeedHeartbeat(kMaster, true));
  InstallSessRecordTuning(nullptr);
  EXPECT_EQ(CurrentSessRecordTuning().qos_cycle_num, 60);
  // Back on the defaults, 10 ms of idle time are far from the spare interval of 2000.
  EXPECT_TRUE(record.IsNeedHeartbeat(kMaster, false) == false);
}

// Every copied value differs from the default of its field in SessRecordTuning, and the numbers
// differ from one another, so a forgotten or swapped assignment in SessRecordTuningOf shows up.
// `unrelated` stands for the further fields a real configuration may have.
struct FakeConfig {
  uint16_t qos_calc_unit = 500;
  uint16_t qos_cycle_num = 30;
  uint16_t qos_pkg_in_cycle_min = 10;
  uint16_t lost_calc_delay = 100;
  uint32_t heartbeat_in_use = 1;
  uint32_t heartbeat_in_spare = 2;
  uint32_t high_freq_heartbeat_in_use = 3;
  uint32_t high_freq_heartbeat_in_spare = 4;
  bool enable_lost_rate = false;
  uint32_t lost_rate_convert_coefficient = 5;
  uint8_t lost_cvt_lost = 6;
  uint8_t lost_cvt_base = 7;
  uint32_t wave_cvt_s = 8;
  uint32_t wave_cvt_coefficient = 9;
  uint32_t unrelated = 10;
};

TEST(SessRecordTest, TuningOfAConfigurationRecord) {
  const SessRecordTuning t = SessRecordTuningOf(FakeConfig());
  EXPECT_EQ(t.qos_calc_unit, 500);
  EXPECT_EQ(t.qos_cycle_num, 30);
  EXPECT_EQ(t.qos_pkg_in_cycle_min, 10);
  EXPECT_EQ(t.lost_calc_delay, 100);
  EXPECT_EQ(t.heartbeat_in_use, 1u);
  EXPECT_EQ(t.heartbeat_in_spare, 2u);
  EXPECT_EQ(t.high_freq_heartbeat_in_use, 3u);
  EXPECT_EQ(t.high_freq_heartbeat_in_spare, 4u);
  EXPECT_FALSE(t.enable_lost_rate);
  EXPECT_EQ(t.lost_rate_convert_coefficient, 5u);
  EXPECT_EQ(t.lost_cvt_lost, 6);
  EXPECT_EQ(t.lost_cvt_base, 7);
  EXPECT_EQ(t.wave_cvt_s, 8u);
  EXPECT_EQ(t.wave_cvt_coefficient, 9u);
}

// The record's log lines, word for word.
TEST(SessRecordLogTest, LinesOfTheRecord) {
  // The first function runs the record and the second looks at the text it logged. The clock
  // values in the expected lines follow from the steps: use ends at 100010 and both items arrive
  // at 100050.
  velk::testing::ExpectLogLinesOfFreshProcess(
      1,
      [] {
        Rig rig;
        auto record = rig.Make(SessRecord::kLinkP2P);
        record->set_token(4711);
        record->OnBeginUse();
        rig.now += 10;
        record->GetUsedTime(true);
        record->OnEndUse();
        RelayQosItem out;
        record->FillNewData(&out, 5);
        rig.now += 40;
        // An echo 1 ms ahead of the clock brings out the "wrong time value" line; the next item,
        // echoing a time 30 ms back, gives the normal one.
        record->UpdateData(Item(3, 1, rig.now + 1, 0));
        record->UpdateData(Item(4, 1, rig.now - 30, 0));
        record->AddIdleTime(3000);
        record->IsNeedHeartbeat(kMaster, true);
        record->IsNeedHeartbeat(kMasterTesting, false);
        // The elapsed time becomes 1250, past the first cycle's 1000, and then 1450, past its
        // closing delay. Items 3 and 4 give one expected and one received package, below the
        // minimum of 20, hence the loss code 101.
        rig.now += 1200;
        record->UpdateQosCalc();  // the next cycle opens
        rig.now += 200;
        record->UpdateQosCalc();  // the first one is judged
        record->GetLinkQuality(nullptr);
      },
      [](const std::string& text) {
        // Each part is searched for on its own, so their order is not checked. The text between
        // "quality=" and ", token=" is left out, which leaves the cost itself unchecked here.
        for (const char* part : {
                 "SessRecord::SessRecord Init, P2P, calc_unit=1000, "
                 "cycle_num=60, "
                 "lost_calc_delay=200, pkg_in_cycle_min=20",
                 "SessRecord::OnBeginUse, P2P, token=4711, begin_to_use=100000",
                 "SessRecord::GetUsedTime, P2P, in_use=true, token=4711, "
                 "begin_to_use_tick=100000, used_sum_time=0",
                 "SessRecord::OnEndUse, P2P, token=4711, used_sum_time=10",
                 "SessRecord::FillNewData, P2P, seq=1, cmd=5, "
                 "download_lost=103, "
                 "token=4711, last_send_time=100010, last_recv_time=0",
                 "SessRecord::UpdateData, P2P, wrong time value. "
                 "recv_time=100050, "
                 "token=4711, QosItem=\n",
                 "carry_time_ms: 100051",
                 "SessRecord::UpdateData, P2P, delay=30, upload_lost=199, "
                 "download_lost=103, should_recv_pkgs=0, real_recv_pkgs=0, "
                 "seq=4, "
                 "token=4711, recv_time=100050",
                 "SessRecord::IsNeedHeartbeat, P2P in use, no package send "
                 "within "
                 "3000:3000:1000, so give it a heartbeat. token=4711",
                 "SessRecord::IsNeedHeartbeat, P2P not in use, in high-freq "
                 "test, "
                 "no package send within 3000:100, so give it a heartbeat. "
                 "token=4711",
                 "SessRecord::UpdateQosCalc, P2P, has_calc=true, def_lost=101, "
                 "should_recv_pkgs=1, real_recv_pkgs=1, cur_cycle_start_seq=3, "
                 "cur_cycle_end_seq=4, cur_end_seq=4 , token=4711",
                 "SessRecord::GetLinkQuality, P2P, quality=",
                 ", token=4711, path_lost=101, upload_lost=199, "
                 "download_lost=101, "
                 "delay_result=-2, delay_avg=0, "
                 "delay_amp=0,link_data=(send_packs = "
                 "0, send_bytes = 0, recv_packs = 0, recv_bytes = 0), "
                 "game_data=(send_packs = 0, send_bytes = 0, recv_packs = 0, "
                 "recv_bytes = 0)",
             }) {
          EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        }
      });
}

}  // namespace
}  // namespace velk::service
