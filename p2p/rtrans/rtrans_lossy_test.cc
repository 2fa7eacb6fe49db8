// Both builds over a seeded lossy link with repeats and reordering: every
// reliable message arrives once and in order, the largest payload arrives
// byte for byte, unreliable messages at most once, also across the tick's
// wrap.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "p2p/rtrans/rtrans_test_support.h"

namespace rtrans_core {
namespace {

using Bytes = std::vector<uint8_t>;

// Queues the whole reliable load before the clock first moves, then steps both peers and the link
// together until B has handed up all of A's reliable messages or the steps run out. A few
// unreliable messages are mixed in along the way. Nothing is judged until that loop ends: the
// checks read the adapters' delivery records and rebuild each expected message from its index.
// Each case sets a drop rate and a starting tick, and runs once per build.
struct LossCase {
  double drop_percent;
  uint32_t start_tick;
};

// gtest needs unique names within a suite, so the suffix separates the two 10 percent cases:
// loss10 and loss10_wrap. The cast cuts fractions, so 2 and 2.5 would collide.
std::string Name(const ::testing::TestParamInfo<LossCase>& info) {
  return "loss" + std::to_string(int(info.param.drop_percent)) +
         (info.param.start_tick > 0xF0000000u ? "_wrap" : "");
}

velk::sandbox::ImpairmentSettings Impaired(double drop) {
  velk::sandbox::ImpairmentSettings s;
  s.drop_percent = drop;
  s.duplicate_percent = 2;
  s.reorder_percent = 10;
  s.reorder_window = 8;
  return s;
}

// Message i: 4 bytes of i, then bytes derived from it; 1 to 200 bytes.
Bytes Message(uint32_t i) { return rtrans_test::Numbered(i, 4 + i % 197, 7); }

// Unsigned overflow wraps, so the bytes are the same on each run. Bits 16 to 23 are used because
// the low bits of such a generator repeat after short periods.
Bytes Large(size_t size) {
  Bytes b(size);
  uint32_t x = 12345;
  for (auto& byte : b) {
    x = x * 1103515245u + 12345u;
    byte = uint8_t(x >> 16);
  }
  return b;
}

template <class Build>
void RunLossy(const LossCase& c) {
  constexpr uint32_t kMessages = 10000;
  constexpr uint32_t kUnreliable = 2000;
  rtrans_test::Peers<Build> peers(Impaired(c.drop_percent), 20260101,
                                  c.start_tick);
  const Bytes large = Large(1228800);
  for (uint32_t i = 0; i < kMessages; ++i) {
    Bytes m = Message(i);
    ASSERT_TRUE(Build::Reliable(peers.a(), m.data(), uint32_t(m.size()), i, 1));
    // Some traffic back, so lost requests ride both ways.
    if (i % 10 == 0) {
      ASSERT_TRUE(
          Build::Reliable(peers.b(), m.data(), uint32_t(m.size()), i, 2));
    }
  }
  ASSERT_TRUE(
      Build::Reliable(peers.a(), large.data(), uint32_t(large.size()), 99, 3));
  uint32_t unreliable_sent = 0;
  const auto& got = peers.adapter_b().delivered;
  const size_t want = kMessages + 1;
  size_t reliable_got = 0;
  size_t counted = 0;
  // Bounds a stalled stream: 200000 steps of 10 ms are 2000 simulated seconds, after which the
  // size check below fails.
  for (int step = 0; step < 200000; ++step) {
    for (; counted < got.size(); ++counted)
      reliable_got += got[counted].reliable;
    // Checked before the send, so each unreliable message counted as sent has had at least one
    // step to travel.
    if (reliable_got == want) break;
    if (unreliable_sent < kUnreliable && step % 3 == 0) {
      Bytes m = Message(unreliable_sent++);
      Build::Unreliable(peers.a(), m.data(), uint32_t(m.size()), 5, 0);
    }
    peers.Step(10);
  }
  std::vector<Bytes> reliable;
  // A multiset keeps repeats visible; a set would hide a message delivered twice.
  std::multiset<Bytes> unreliable;
  for (const auto& p : got) {
    if (p.reliable) {
      reliable.push_back(p.data);
    } else {
      unreliable.insert(p.data);
    }
  }
  ASSERT_EQ(reliable.size(), want);
  const auto& counts = peers.link().counts(velk::sandbox::LossyPair::kA);
  EXPECT_EQ(counts.dropped > 0, c.drop_percent > 0);
  EXPECT_GT(counts.duplicated, 0u);
  EXPECT_GT(counts.reordered, 0u);
  if (c.start_tick > 0xF0000000u) {
    // A clock that wrapped reads lower than its start; this fails if the run ended too early to
    // cross.
    EXPECT_LT(peers.clock().now(), c.start_tick) << "the run crossed 2^32";
  }
  for (uint32_t i = 0; i < kMessages; ++i) {
    ASSERT_EQ(reliable[i], Message(i)) << "message " << i;
  }
  EXPECT_TRUE(reliable.back() == large);
  for (const Bytes& m : unreliable) {
    EXPECT_EQ(unreliable.count(m), 1u);
    ASSERT_GE(m.size(), 4u);
    uint32_t i = uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 |
                 uint32_t(m[2]) << 8 | m[3];
    EXPECT_EQ(m, Message(i));
  }
  if (c.drop_percent == 0) {
    EXPECT_EQ(unreliable.size(), unreliable_sent);
  }
  // B's messages back arrived as well.
  size_t back = 0;
  for (const auto& p : peers.adapter_a().delivered) back += p.reliable;
  EXPECT_EQ(back, kMessages / 10);
}

class DirectLossyTest : public ::testing::TestWithParam<LossCase> {};
class RelayLossyTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(DirectLossyTest, EverythingArrivesOnceAndInOrder) {
  RunLossy<rtrans_test::DirectBuild>(GetParam());
}
TEST_P(RelayLossyTest, EverythingArrivesOnceAndInOrder) {
  RunLossy<rtrans_test::RelayBuild>(GetParam());
}

// 0xFFFFE000 lies 8192 ms before the wrap, so a run of 10000 ms would end at tick 1808.
const LossCase kLossCases[] = {
    {0, 1000}, {2, 1000}, {10, 1000}, {10, 0xFFFFE000u}};

INSTANTIATE_TEST_SUITE_P(Loss, DirectLossyTest, ::testing::ValuesIn(kLossCases),
                         Name);
INSTANTIATE_TEST_SUITE_P(Loss, RelayLossyTest, ::testing::ValuesIn(kLossCases),
                         Name);

}  // namespace
}  // namespace rtrans_core
