#include "sdk/common/deferred_line_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace g3log {
namespace {

DeferredStatement Numbered(uint64_t maker, uint64_t number) {
  return DeferredStatement{nullptr, 0, 0, {maker, number, 0}};
}

TEST(DeferredLineRingTest, FullRingRefusesUntilTaken) {
  DeferredLineRing ring;
  EXPECT_FALSE(ring.Pending());
  for (uint64_t i = 0; i < DeferredLineRing::kSlots; ++i) {
    ASSERT_TRUE(ring.Push(Numbered(0, i))) << i;
  }
  EXPECT_FALSE(ring.Push(Numbered(0, DeferredLineRing::kSlots)));
  std::vector<DeferredStatement> taken;
  EXPECT_EQ(ring.TakeInto(&taken), DeferredLineRing::kSlots);
  EXPECT_FALSE(ring.Pending());
  for (uint64_t i = 0; i < taken.size(); ++i) {
    ASSERT_EQ(taken[i].values[1], i);
  }
  // The slots serve the next lap.
  ASSERT_TRUE(ring.Push(Numbered(0, 7)));
  EXPECT_TRUE(ring.Pending());
  taken.clear();
  EXPECT_EQ(ring.TakeInto(&taken), 1u);
  EXPECT_EQ(taken[0].values[1], 7u);
}

// Four makers and a taker at once, the ring wrapping many times: every line
// comes out once, each maker's lines in the order it made them.
TEST(DeferredLineRingTest, ConcurrentMakersKeepTheirOrder) {
  constexpr uint64_t kMakers = 4;
  constexpr uint64_t kLines = 50000;
  DeferredLineRing ring;
  std::vector<std::thread> makers;
  for (uint64_t m = 0; m < kMakers; ++m) {
    makers.emplace_back([&ring, m] {
      for (uint64_t i = 0; i < kLines; ++i) {
        while (!ring.Push(Numbered(m, i))) std::this_thread::yield();
      }
    });
  }
  std::vector<uint64_t> next(kMakers, 0);
  std::vector<DeferredStatement> taken;
  uint64_t total = 0;
  bool in_order = true;
  while (total < kMakers * kLines) {
    taken.clear();
    if (ring.TakeInto(&taken) == 0) std::this_thread::yield();
    for (const DeferredStatement& line : taken) {
      in_order = in_order && line.values[1] == next[line.values[0]];
      ++next[line.values[0]];
    }
    total += taken.size();
  }
  for (std::thread& maker : makers) maker.join();
  EXPECT_TRUE(in_order);
  EXPECT_FALSE(ring.Pending());
  for (uint64_t m = 0; m < kMakers; ++m) EXPECT_EQ(next[m], kLines);
}

}  // namespace
}  // namespace g3log
