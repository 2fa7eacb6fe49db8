// The transport's bucketed buffer pool.
#include "p2p/rtrans/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace rtrans_core {
namespace {

// Checks the pool through its public calls, with a fresh pool for each test or table row.
// HolderCount and OutstandingCount show growth, release and ignored frees, while pointer
// comparisons show which buffer is reused. Several tests rely on allocation order, since one
// holder serves 64 buffers before the next is added.
TEST(BufferPoolTest, AllocPicksTheBucketOrRefuses) {
  struct Case {
    uint32_t size;
    uint32_t bucket;  // 0: null
  } kCases[] = {{0, 0},       {1, 200},  {200, 200}, {201, 400},
                {1400, 1400}, {1401, 0}, {1600, 0},  {1601, 0}};
  for (const Case& c : kCases) {
    BufferPool pool;
    uint8_t* buffer = pool.Alloc(c.size);
    if (c.bucket == 0) {
      EXPECT_EQ(buffer, nullptr) << c.size;
      EXPECT_EQ(pool.OutstandingCount(), 0u);
      continue;
    }
    ASSERT_NE(buffer, nullptr) << c.size;
    std::memset(buffer, 0xAB, c.bucket);  // the whole bucket size is ours
    EXPECT_EQ(pool.HolderCount(c.bucket), 1u) << c.size;
    // One byte more falls in the next bucket, which must stay empty; 1401 has no bucket and counts
    // 0 as well.
    EXPECT_EQ(pool.HolderCount(c.bucket + 1), 0u) << c.size;
    pool.Free(buffer, c.size);
    EXPECT_EQ(pool.OutstandingCount(), 0u);
  }
}

TEST(BufferPoolTest, HoldersGrowBy64AndOnlyTheThirdGoesBack) {
  BufferPool pool;
  std::vector<uint8_t*> buffers;
  for (int i = 0; i < 64; ++i) buffers.push_back(pool.Alloc(100));
  EXPECT_EQ(pool.HolderCount(100), 1u);
  buffers.push_back(pool.Alloc(100));  // the 65th
  EXPECT_EQ(pool.HolderCount(100), 2u);
  for (int i = 0; i < 63; ++i) buffers.push_back(pool.Alloc(100));
  EXPECT_EQ(pool.HolderCount(100), 2u);
  // Both earlier holders are full, so these all come from the new one, wherever its block lies in
  // memory.
  for (int i = 0; i < 64; ++i) buffers.push_back(pool.Alloc(100));
  EXPECT_EQ(pool.HolderCount(100), 3u);
  // Lowest address first: the third holder's buffers are the last 64.
  for (int i = 128; i < 192; ++i) pool.Free(buffers[i], 100);
  EXPECT_EQ(pool.HolderCount(100), 2u);
  // The first holder is entirely free after 64 of these, but with only two holders in the bucket
  // Free keeps it.
  for (int i = 0; i < 128; ++i) pool.Free(buffers[i], 100);
  EXPECT_EQ(pool.HolderCount(100), 2u);  // two stay, all free
  EXPECT_EQ(pool.OutstandingCount(), 0u);
}

TEST(BufferPoolTest, FreedBuffersComeBackLowestAddressFirst) {
  BufferPool pool;
  uint8_t* a = pool.Alloc(300);
  uint8_t* b = pool.Alloc(300);
  uint8_t* c = pool.Alloc(300);
  pool.Free(c, 300);
  pool.Free(a, 300);
  // With `b` still out, bits 0 and 2 are free; Take picks the lowest set bit, so `a` returns
  // before `c` although `c` was freed first.
  EXPECT_EQ(pool.Alloc(300), a);
  EXPECT_EQ(pool.Alloc(300), c);
  EXPECT_NE(b, nullptr);
}

TEST(BufferPoolTest, FreeOfWhatWasNotHandedOutChangesNothing) {
  BufferPool pool;
  uint8_t* buffer = pool.Alloc(500);
  uint8_t outside[600];
  pool.Free(outside, 500);     // never allocated
  // Offset 1 gives slot 0, whose start is offset 0, so the mismatch rejects it.
  pool.Free(buffer + 1, 500);  // inside, not a buffer's start
  // Size 100 looks in the 200-byte bucket, which has no holders to match.
  pool.Free(buffer, 100);      // another bucket
  pool.Free(nullptr, 500);
  EXPECT_EQ(pool.OutstandingCount(), 1u);
  pool.Free(buffer, 500);
  // The buffer's bit is already set, so the second call returns without touching the mask.
  pool.Free(buffer, 500);  // twice
  EXPECT_EQ(pool.OutstandingCount(), 0u);
  EXPECT_EQ(pool.Alloc(500), buffer);
  EXPECT_NE(pool.Alloc(500), buffer);
}

TEST(BufferPoolTest, HolderLimitRunsThePoolDry) {
  BufferPool pool;
  pool.set_holder_limit(1);
  for (int i = 0; i < 64; ++i) ASSERT_NE(pool.Alloc(1200), nullptr);
  // The only holder is full and the limit of 1 stops InternalGrow, so null comes back through
  // AllocGrowing.
  EXPECT_EQ(pool.Alloc(1200), nullptr);
  EXPECT_NE(pool.Alloc(200), nullptr);  // other buckets are their own
}

}  // namespace
}  // namespace rtrans_core
