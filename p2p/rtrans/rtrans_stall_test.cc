// A one-way reliable stream, the receiver sending nothing of its own, over
// links that lose, cut and garble datagrams: every package arrives once and
// in order within a bound, whichever form the two ends speak; a peer whose
// side restarted (and so can never acknowledge the old stream) is reported
// unreachable instead of leaving the stream stalled. Also how two ends agree
// on the fast form, and what it changes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "p2p/rtrans/rtrans_test_support.h"

namespace rtrans_core {
namespace {

using Bytes = std::vector<uint8_t>;
using velk::sandbox::ImpairmentSettings;
using velk::sandbox::LossyPair;

constexpr uint32_t kPackages = 295;
constexpr uint32_t kStepMs = 10;

Bytes Message(uint32_t i) {
  return rtrans_test::Numbered(i, 4 + (i * 37) % 1197, 13);
}

// What becomes of the datagrams from A to B (and, for acks, back).
struct Damage {
  double drop_percent = 0;     // seeded, each datagram on its own
  double garble_percent = 0;   // replaced by as many random bytes
  std::vector<uint32_t> drop;  // these datagrams of A's, counted from 1
  bool back_too = false;       // the same fates for B's datagrams
};

struct StallCase {
  const char* name;
  Damage damage;
  uint32_t bound_ms;  // simulated time by which everything has arrived
};

// Installs the damage on both directions of `peers`' link, before it.
template <class Build>
void Impair(rtrans_test::Peers<Build>& peers, const Damage& d, uint64_t seed) {
  auto hook = [&peers, d, seed](LossyPair::Side from) {
    auto random = std::make_shared<std::mt19937_64>(seed * 2 + from);
    auto count = std::make_shared<uint32_t>(0);
    return [&peers, d, from, random, count](const uint8_t* data, uint32_t n) {
      const uint32_t index = ++*count;
      if (from == LossyPair::kB && !d.back_too) {
        peers.link().Send(from, data, n);
        return;
      }
      std::uniform_real_distribution<double> percent(0, 100);
      for (uint32_t lost : d.drop) {
        if (lost == index) return;
      }
      if (percent(*random) < d.drop_percent) return;
      if (percent(*random) < d.garble_percent) {
        Bytes junk(n);
        for (auto& b : junk) b = uint8_t((*random)());
        peers.link().Send(from, junk.data(), n);
        return;
      }
      peers.link().Send(from, data, n);
    };
  };
  peers.adapter_a().forward = hook(LossyPair::kA);
  peers.adapter_b().forward = hook(LossyPair::kB);
}

template <class Build>
void RunOneWay(const StallCase& c, uint64_t seed, bool fast) {
  SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed) +
               (fast ? " fast" : " older form"));
  rtrans_test::Peers<Build> peers(ImpairmentSettings{}, seed);
  peers.a()->set_offer_fast_form(fast);
  peers.b()->set_offer_fast_form(fast);
  Impair(peers, c.damage, seed);
  for (uint32_t i = 0; i < kPackages; ++i) {
    Bytes m = Message(i);
    ASSERT_TRUE(Build::Reliable(peers.a(), m.data(), uint32_t(m.size())));
  }
  const auto& delivered = peers.adapter_b().delivered;
  auto reliable = [&delivered] {
    std::vector<const rtrans_test::Payload*> r;
    for (const auto& p : delivered) {
      if (p.reliable) r.push_back(&p);
    }
    return r;
  };
  const uint32_t start = peers.clock().now();
  while (reliable().size() < kPackages &&
         peers.clock().now() - start < c.bound_ms + 60000) {
    peers.Step(kStepMs);
  }
  const uint32_t took = peers.clock().now() - start;
  const auto got = reliable();
  ASSERT_EQ(got.size(), kPackages) << "stalled";
  for (uint32_t i = 0; i < kPackages; ++i) {
    ASSERT_EQ(got[i]->data, Message(i)) << "package " << i;
  }
  EXPECT_LE(took, c.bound_ms);
  EXPECT_EQ(peers.adapter_a().unreachable, 0);
  EXPECT_EQ(peers.a()->fast_form(), fast);
  // Nothing but the stream reached B. The older form has no checksum: a
  // garbled datagram that happens to read as an unreliable packet goes up.
  if (fast || c.damage.garble_percent == 0) {
    EXPECT_EQ(delivered.size(), kPackages);
  }
}

// The bounds hold for the older timings too: the receiver asks for what it
// misses in acknowledgements of its own, so no gap waits for the sender's
// one-second timer round after round.
const StallCase kStallCases[] = {
    {"loss10", {10, 0, {}, false}, 15000},
    {"lost11and12", {0, 0, {11, 12}, false}, 3000},
    {"lost11and12back", {0, 0, {11, 12}, true}, 3000},
    {"loss30", {30, 0, {}, false}, 30000},
    {"loss30both", {30, 0, {}, true}, 45000},
    {"garbled30", {0, 30, {}, true}, 30000},
};

class DirectStallTest : public ::testing::TestWithParam<StallCase> {};
class RelayStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(DirectStallTest, EveryPackageArrivesOnceAndInOrder) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    for (bool fast : {false, true}) {
      RunOneWay<rtrans_test::DirectBuild>(GetParam(), seed, fast);
    }
  }
}
TEST_P(RelayStallTest, EveryPackageArrivesOnceAndInOrder) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    for (bool fast : {false, true}) {
      RunOneWay<rtrans_test::RelayBuild>(GetParam(), seed, fast);
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<StallCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Damage, DirectStallTest,
                         ::testing::ValuesIn(kStallCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Damage, RelayStallTest,
                         ::testing::ValuesIn(kStallCases), CaseName);

// A receiver with nothing to send asks for its gap in an acknowledgement of
// its own, 50 ms after it found the gap (the older form's wait).
TEST(StandAloneAckTest, CarriesTheLostRequest) {
  rtrans_test::Peers<rtrans_test::DirectBuild> peers;
  uint32_t sent = 0;
  peers.adapter_a().forward = [&](const uint8_t* d, uint32_t n) {
    if (++sent != 2) peers.link().Send(LossyPair::kA, d, n);
  };
  for (uint32_t i = 0; i < 3; ++i) {
    Bytes m = Message(i);
    ASSERT_TRUE(peers.a()->SendReliableData(m.data(), uint32_t(m.size())));
  }
  peers.Step(1);  // 1 and 3 arrive, 2 is lost
  ASSERT_EQ(peers.adapter_b().delivered.size(), 1u);
  std::vector<std::pair<uint32_t, uint8_t>> requests;
  for (int i = 0; i < 20 && requests.empty(); ++i) {
    peers.Step(10);
    for (const auto& s : peers.adapter_b().sent) {
      RtransPacketHead head;
      ASSERT_TRUE(head.Unserialize(s.bytes.data(), uint32_t(s.bytes.size())));
      EXPECT_EQ(head.flags & kFlagData, 0);
      if (head.has_lost_request) {
        requests.emplace_back(head.lost_seq_begin, head.lost_count);
      }
    }
  }
  ASSERT_EQ(requests, (std::vector<std::pair<uint32_t, uint8_t>>{{2, 1}}));
  // A resent 2 at once, long before its own one-second timer.
  peers.Step(1);
  EXPECT_EQ(peers.adapter_b().delivered.size(), 3u);
  EXPECT_LT(peers.clock().now(), 1000u + 300u);
}

// A side that restarts its connection starts again from sequence 1. In the
// older form the other side's stream can then never be acknowledged: the
// sender hears its peer all along, and still reports it within the
// liveness threshold. In the fast form the two ends see the restart and
// number the stream again: everything sent after it arrives, in order.
TEST(StalledStreamTest, APeerThatRestartedIsFollowedOrReported) {
  struct Case {
    const char* name;
    bool restart_receiver;  // else the sender restarts
  } kCases[] = {{"receiver restarted", true}, {"sender restarted", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (bool fast : {false, true}) {
      rtrans_test::Peers<rtrans_test::DirectBuild> peers;
      peers.a()->set_offer_fast_form(fast);
      peers.b()->set_offer_fast_form(fast);
      // More than a window: a restarted sender's whole window is refused.
      for (uint32_t i = 0; i < 100; ++i) {
        Bytes m = Message(i);
        ASSERT_TRUE(peers.a()->SendReliableData(m.data(), uint32_t(m.size())));
        ASSERT_TRUE(peers.b()->SendReliableData(m.data(), uint32_t(m.size())));
      }
      for (int i = 0; i < 300; ++i) peers.Step(kStepMs);
      ASSERT_EQ(peers.adapter_b().delivered.size(), 100u);
      ASSERT_EQ(peers.adapter_a().delivered.size(), 100u);
      if (c.restart_receiver) {
        peers.RestartB();
        peers.b()->set_offer_fast_form(fast);
      } else {
        peers.RestartA();
        peers.a()->set_offer_fast_form(fast);
      }
      // A streams on to B, whose own datagrams keep coming.
      auto& sender = peers.adapter_a();
      const uint32_t restarted = peers.clock().now();
      std::vector<Bytes> after;
      for (int i = 0; i < 4000 && sender.unreachable == 0; ++i) {
        if (i % 10 == 0 && after.size() < 100) {
          after.push_back(Message(1000 + i));
          peers.a()->SendReliableData(after.back().data(),
                                      uint32_t(after.back().size()));
          peers.b()->SendUnreliableData(after.back().data(),
                                        uint32_t(after.back().size()));
        }
        peers.Step(kStepMs);
        if (fast && peers.adapter_b().delivered.size() >= 100 &&
            after.size() == 100) {
          break;
        }
      }
      if (!fast) {
        EXPECT_EQ(sender.unreachable, 1);
        EXPECT_LE(peers.clock().now() - restarted, 30000u + 2 * kStepMs + 100);
        continue;
      }
      EXPECT_EQ(sender.unreachable, 0);
      std::vector<Bytes> got;
      for (const auto& p : peers.adapter_b().delivered) {
        if (p.reliable && p.data.size() >= 4 &&
            p.data[2] * 256 + p.data[3] >= 1000) {
          got.push_back(p.data);
        }
      }
      EXPECT_EQ(got, after);
    }
  }
}

// B hands up A's packages and goes before its acknowledgement leaves; A's
// connection lives on and, seeing B's next one, sends them again numbered
// for it. A next connection that took the old one's delivered mark takes
// them as delivered and acknowledges them: each reaches B's side once, and
// A hears of no failure. Without the mark they are handed up twice.
TEST(StalledStreamTest, WhatTheReceiversLastConnectionDeliveredComesOnce) {
  for (bool carry : {true, false}) {
    SCOPED_TRACE(carry);
    rtrans_test::Peers<rtrans_test::DirectBuild> peers;
    peers.a()->set_offer_fast_form(true);
    peers.b()->set_offer_fast_form(true);
    std::vector<Bytes> sent{Message(0)};
    ASSERT_TRUE(
        peers.a()->SendReliableData(sent[0].data(), uint32_t(sent[0].size())));
    for (int i = 0; i < 20; ++i) peers.Step(kStepMs);
    ASSERT_EQ(peers.a()->send_ctl().size(), 0u);
    peers.adapter_b().refuse_sends = true;
    for (uint32_t i = 1; i <= 3; ++i) {
      sent.push_back(Message(i));
      ASSERT_TRUE(peers.a()->SendReliableData(sent.back().data(),
                                              uint32_t(sent.back().size())));
    }
    for (int i = 0; i < 20; ++i) peers.Step(kStepMs);
    std::vector<Bytes> got;
    for (const auto& p : peers.adapter_b().delivered) got.push_back(p.data);
    ASSERT_EQ(got, sent);
    const std::optional<rtrans_core::DeliveredMark> mark =
        peers.b()->delivered_mark();
    ASSERT_TRUE(mark.has_value());
    peers.RestartB();
    peers.adapter_b().refuse_sends = false;
    peers.b()->set_offer_fast_form(true);
    if (carry) peers.b()->set_delivered_mark(*mark);
    sent.push_back(Message(4));
    ASSERT_TRUE(peers.a()->SendReliableData(sent.back().data(),
                                            uint32_t(sent.back().size())));
    for (int i = 0; i < 300; ++i) peers.Step(kStepMs);
    for (const auto& p : peers.adapter_b().delivered) got.push_back(p.data);
    if (carry) {
      EXPECT_EQ(got, sent);
    } else {
      EXPECT_EQ(got.size(), sent.size() + 3);
    }
    EXPECT_EQ(peers.adapter_a().unreachable, 0);
    EXPECT_EQ(peers.a()->send_ctl().size(), 0u);
  }
}

// The kept marks are bounded: past the bound the lowest pair's goes, and a
// mark is handed once. A connection that delivered nothing leaves none.
TEST(DeliveredMarksTest, BoundedAndHandedOnce) {
  rtrans_test::Peers<rtrans_test::DirectBuild> peers;
  peers.a()->set_offer_fast_form(true);
  peers.b()->set_offer_fast_form(true);
  rtrans_core::DeliveredMarks marks(2);
  marks.Keep({1, 1}, peers.b());
  EXPECT_EQ(marks.size(), 0u);
  const Bytes m = Message(0);
  ASSERT_TRUE(peers.a()->SendReliableData(m.data(), uint32_t(m.size())));
  for (int i = 0; i < 20; ++i) peers.Step(kStepMs);
  ASSERT_TRUE(peers.b()->delivered_mark().has_value());
  for (uint64_t peer : {1, 2, 3}) marks.Keep({1, peer}, peers.b());
  EXPECT_EQ(marks.size(), 2u);
  auto handed = [&](uint64_t peer) {
    peers.RestartA();
    marks.HandTo({1, peer}, peers.a());
    return peers.a()->delivered_mark().has_value();
  };
  EXPECT_FALSE(handed(1));
  EXPECT_TRUE(handed(3));
  EXPECT_FALSE(handed(3));
  EXPECT_TRUE(handed(2));
  EXPECT_EQ(marks.size(), 0u);
}

// A's packets wait unacknowledged at A's silence report (B's answers do not
// leave). The hold is not answered while they do, and runs out its time;
// it is answered once B, restarted and given its last connection's mark,
// acknowledges them across A's renumbering for it, and what A sends after
// the report does not keep it open.
TEST(SilenceHoldTest, AnsweredOnceWhatWaitedAtTheReportIsAcknowledged) {
  rtrans_test::Peers<rtrans_test::DirectBuild> peers;
  peers.a()->set_offer_fast_form(true);
  peers.b()->set_offer_fast_form(true);
  peers.adapter_b().refuse_sends = true;
  for (uint32_t i = 0; i < 3; ++i) {
    const Bytes m = Message(i);
    ASSERT_TRUE(peers.a()->SendReliableData(m.data(), uint32_t(m.size())));
  }
  for (int i = 0; i < 20; ++i) peers.Step(kStepMs);
  ASSERT_EQ(peers.a()->waiting_packets(), 3u);
  const rtrans_core::SilenceHold hold(*peers.a(), 5000, 30000);
  EXPECT_FALSE(hold.Answered(*peers.a()));
  EXPECT_FALSE(hold.Expired(34999));
  EXPECT_TRUE(hold.Expired(35000));
  const std::optional<rtrans_core::DeliveredMark> mark =
      peers.b()->delivered_mark();
  ASSERT_TRUE(mark.has_value());
  peers.RestartB();
  peers.b()->set_offer_fast_form(true);
  peers.b()->set_delivered_mark(*mark);
  peers.adapter_b().refuse_sends = false;
  const Bytes after = Message(3);
  ASSERT_TRUE(
      peers.a()->SendReliableData(after.data(), uint32_t(after.size())));
  peers.adapter_b().refuse_sends = true;
  for (int i = 0; i < 20; ++i) peers.Step(kStepMs);
  EXPECT_FALSE(hold.Answered(*peers.a()));
  peers.adapter_b().refuse_sends = false;
  for (int i = 0; i < 300 && peers.a()->waiting_packets() != 0; ++i) {
    peers.Step(kStepMs);
  }
  EXPECT_TRUE(hold.Answered(*peers.a()));
  EXPECT_EQ(peers.adapter_b().delivered.size(), 1u);  // only the one after
}

// --- the fast form ----------------------------------------------------------

// Each on both builds: the direct path's and the relay path's connections
// offer the fast form alike.
template <class Build>
class FastFormTest : public ::testing::Test {};
struct BuildName {
  template <class Build>
  static std::string GetName(int) {
    return std::is_same_v<Build, rtrans_test::DirectBuild> ? "Direct" : "Relay";
  }
};
using Builds =
    ::testing::Types<rtrans_test::DirectBuild, rtrans_test::RelayBuild>;
TYPED_TEST_SUITE(FastFormTest, Builds, BuildName);

// Both ends offer the fast form, or neither, and trade one reliable package
// each, as a pair does before the timings change.
template <class Build>
void Agree(rtrans_test::Peers<Build>& peers, bool fast) {
  peers.a()->set_offer_fast_form(fast);
  peers.b()->set_offer_fast_form(fast);
  Bytes m = Message(0);
  ASSERT_TRUE(Build::Reliable(peers.a(), m.data(), uint32_t(m.size())));
  ASSERT_TRUE(Build::Reliable(peers.b(), m.data(), uint32_t(m.size())));
  for (int i = 0; i < 30; ++i) peers.Step(kStepMs);
  ASSERT_EQ(peers.a()->fast_form(), fast);
}

// Both ends must offer it; an end that offers keeps the older timings with a
// peer that does not, and a peer of the older form reads the marked packets.
TYPED_TEST(FastFormTest, BothEndsMustOfferIt) {
  using Build = TypeParam;
  struct Case {
    bool a_offers;
    bool b_offers;
  } kCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a_offers << c.b_offers);
    rtrans_test::Peers<Build> peers;
    peers.a()->set_offer_fast_form(c.a_offers);
    peers.b()->set_offer_fast_form(c.b_offers);
    for (uint32_t i = 0; i < 20; ++i) {
      Bytes m = Message(i);
      ASSERT_TRUE(Build::Reliable(peers.a(), m.data(), uint32_t(m.size())));
      ASSERT_TRUE(Build::Reliable(peers.b(), m.data(), uint32_t(m.size())));
      peers.Step(kStepMs);
    }
    for (int i = 0; i < 50; ++i) peers.Step(kStepMs);
    ASSERT_EQ(peers.adapter_a().delivered.size(), 20u);
    ASSERT_EQ(peers.adapter_b().delivered.size(), 20u);
    const bool both = c.a_offers && c.b_offers;
    EXPECT_EQ(peers.a()->fast_form(), both);
    EXPECT_EQ(peers.b()->fast_form(), both);
    EXPECT_EQ(
        peers.a()->send_ctl().retrans_timeout(),
        both ? SendCtl::kFastMinRetransTimeout : SendCtl::kRetransTimeout);
    // A reliable send leaves at once in the fast form, at the tick in the
    // older one.
    const size_t before = peers.adapter_a().sent.size();
    Bytes m = Message(99);
    ASSERT_TRUE(Build::Reliable(peers.a(), m.data(), uint32_t(m.size())));
    EXPECT_EQ(peers.adapter_a().sent.size(), before + (both ? 1 : 0));
    // Every packet an offering end builds carries the mark and checksum.
    for (const auto& sent : peers.adapter_a().sent) {
      RtransPacketHead head;
      ASSERT_TRUE(
          head.Unserialize(sent.bytes.data(), uint32_t(sent.bytes.size())));
      EXPECT_EQ(head.has_checksum, c.a_offers);
    }
  }
}

// Once both speak it, a datagram damaged on the way is dropped: a flipped
// byte fails the checksum wherever it lies (in the head before the checksum,
// in the checksum itself, in the package), and an unmarked packet cannot be
// the peer's. The receiver reads the datagram where it lies and writes
// nothing into it.
TYPED_TEST(FastFormTest, DamagedDatagramsAreDropped) {
  using Build = TypeParam;
  rtrans_test::Peers<Build> peers;
  ASSERT_NO_FATAL_FAILURE(Agree(peers, true));
  ASSERT_TRUE(peers.b()->fast_form());
  ASSERT_EQ(peers.adapter_b().delivered.size(), 1u);
  Bytes m = Message(1);

  ASSERT_TRUE(Build::Unreliable(peers.a(), m.data(), uint32_t(m.size())));
  Bytes marked = peers.adapter_a().sent.back().bytes;
  RtransPacketHead head;
  ASSERT_TRUE(head.Unserialize(marked.data(), uint32_t(marked.size())));
  ASSERT_TRUE(head.has_checksum);
  const size_t field = head.ChecksumOffset();
  ASSERT_LT(field + 4, marked.size());
  // The checksum is zlib's CRC-32 of the datagram with its own field zero,
  // as every end of this form computes it.
  Bytes zeroed = marked;
  std::fill_n(zeroed.begin() + field, 4, 0);
  EXPECT_EQ(head.checksum, crc32(0, zeroed.data(), uInt(zeroed.size())));
  for (size_t at :
       {field - 1, field, field + 3, field + 4, marked.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes flipped = marked;
    flipped[at] ^= 0x01;
    const Bytes sent = flipped;
    peers.b()->OnRecvNetworkData(flipped.data(), uint32_t(flipped.size()));
    EXPECT_EQ(peers.adapter_b().delivered.size(), 1u);
    EXPECT_EQ(flipped, sent);
  }
  // The same packet as an end of the older form would have built it.
  rtrans_test::Peers<Build> older;
  ASSERT_TRUE(Build::Unreliable(older.a(), m.data(), uint32_t(m.size())));
  Bytes unmarked = older.adapter_a().sent.back().bytes;
  peers.b()->OnRecvNetworkData(unmarked.data(), uint32_t(unmarked.size()));
  EXPECT_EQ(peers.adapter_b().delivered.size(), 1u);
  const Bytes sent = marked;
  peers.b()->OnRecvNetworkData(marked.data(), uint32_t(marked.size()));
  EXPECT_EQ(peers.adapter_b().delivered.size(), 2u);
  EXPECT_EQ(marked, sent);
  // A damaged reliable packet is dropped too, and comes whole with its
  // resend.
  Bytes r = Message(2);
  ASSERT_TRUE(Build::Reliable(peers.a(), r.data(), uint32_t(r.size())));
  Bytes reliable = peers.adapter_a().sent.back().bytes;
  reliable.back() ^= 0x01;
  peers.b()->OnRecvNetworkData(reliable.data(), uint32_t(reliable.size()));
  EXPECT_EQ(peers.adapter_b().delivered.size(), 2u);
  reliable.back() ^= 0x01;
  peers.b()->OnRecvNetworkData(reliable.data(), uint32_t(reliable.size()));
  EXPECT_EQ(peers.adapter_b().delivered.size(), 3u);
}

// From now on A's `lost`th datagram is lost; then A sends packages 1 to
// `count`. Answers A's datagrams counted from now.
template <class Build>
std::shared_ptr<uint32_t> LoseOneAndSend(rtrans_test::Peers<Build>& peers,
                                         uint32_t lost, uint32_t count) {
  auto sent = std::make_shared<uint32_t>(0);
  peers.adapter_a().forward = [&peers, sent, lost](const uint8_t* d,
                                                   uint32_t n) {
    if (++*sent != lost) peers.link().Send(LossyPair::kA, d, n);
  };
  for (uint32_t i = 1; i <= count; ++i) {
    Bytes next = Message(i);
    EXPECT_TRUE(Build::Reliable(peers.a(), next.data(), uint32_t(next.size())));
  }
  return sent;
}

// A lost packet of a one-way stream is asked for and resent within a few
// ticks, not after the older form's 50 ms wait and one-second timer. A lost
// last packet has no later one to show its gap: the sender sends it once
// more within a round trip and the peer's acknowledgement delay, long
// before its resend timer (at least 60 ms).
TYPED_TEST(FastFormTest, ALostPacketIsFilledWithinAFewTicks) {
  using Build = TypeParam;
  struct Case {
    const char* name;
    bool fast;
    uint32_t lost;  // of `sent`, counted from 1
    uint32_t sent;
    uint32_t at_most_ms;
    uint32_t at_least_ms;
  } kCases[] = {
      {"gap", true, 1, 3, 30, 0},
      {"gap, older form", false, 1, 3, 5000, 50},
      {"last packet", true, 5, 5, 30, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rtrans_test::Peers<Build> peers;
    ASSERT_NO_FATAL_FAILURE(Agree(peers, c.fast));
    LoseOneAndSend(peers, c.lost, c.sent);
    const uint32_t start = peers.clock().now();
    while (peers.adapter_b().delivered.size() < c.sent + 1 &&
           peers.clock().now() - start < 5000) {
      peers.Step(1);
    }
    ASSERT_EQ(peers.adapter_b().delivered.size(), c.sent + 1);
    EXPECT_LE(peers.clock().now() - start, c.at_most_ms);
    EXPECT_GE(peers.clock().now() - start, c.at_least_ms);
  }
}

// A gap that three later packets passed is asked for as the third arrives
// and filled before any tick: the window does not wait for the clock. The
// older form waits for its ticks.
TYPED_TEST(FastFormTest, AGapPassedByThreePacketsIsFilledBeforeATick) {
  using Build = TypeParam;
  struct Case {
    bool fast;
    uint32_t later;  // packets sent after the lost one
    bool filled;     // by the datagrams alone, the clock still
  } kCases[] = {{true, 3, true}, {true, 2, false}, {false, 3, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.fast) + " " + std::to_string(c.later));
    rtrans_test::Peers<Build> peers;
    ASSERT_NO_FATAL_FAILURE(Agree(peers, c.fast));
    const auto count = LoseOneAndSend(peers, 1, c.later + 1);
    if (!c.fast) peers.a()->Tick();  // the older form sends at the tick
    while (peers.link().Pump() != 0) {
    }
    EXPECT_EQ(peers.adapter_b().delivered.size(), c.filled ? c.later + 2 : 1u);
    EXPECT_EQ(*count, c.filled ? c.later + 2 : c.later + 1);  // one resend
  }
}

}  // namespace
}  // namespace rtrans_core
