/*
 * Checks the chunk pool through its public functions and its visible counters. Most tests pick a
 * chunk size that fixes how many chunks fit a block, then follow chunks from allocation through
 * the free list and back. A counting allocator stands in for malloc where a test needs to see
 * block requests, balance the bytes taken and returned, or force a failure; it has to outlive the
 * pool, whose destructor still calls it.
 */
#include "sdk/common/fixed_mpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace velk {
namespace {

// An allocator that records its calls and can be told to fail.
struct CountingAllocator {
  // Must stay the first member: Of turns the table's address back into the object's. The null
  // resize makes fixed_mpool_init fill in the copying one, which goes through Allocate and
  // Release, so growth of the table is counted too.
  fixed_mpool_allocator table{&Allocate, nullptr, &Release};
  std::vector<size_t> allocations;
  std::vector<std::pair<size_t, size_t>> resizes;
  long live_bytes = 0;
  int fail_after = -1;  // allocations that succeed before failures start

  static CountingAllocator* Of(fixed_mpool_allocator* self) {
    return reinterpret_cast<CountingAllocator*>(self);
  }
  static void* Allocate(fixed_mpool_allocator* self, size_t size) {
    CountingAllocator* a = Of(self);
    // At 0 every request fails until the test changes the field; a negative value is never counted
    // down and so never fails.
    if (a->fail_after == 0) return nullptr;
    if (a->fail_after > 0) --a->fail_after;
    a->allocations.push_back(size);
    a->live_bytes += static_cast<long>(size);
    return std::malloc(size);
  }
  static void Release(fixed_mpool_allocator* self, void* block, size_t size) {
    // Relies on the pool passing back the size it asked for; a wrong size would leave live_bytes
    // off zero at the end.
    Of(self)->live_bytes -= static_cast<long>(size);
    std::free(block);
  }
};

TEST(FixedMpoolTest, LargeChunksTakeOneBlockEach) {
  CountingAllocator allocator;
  {
    // The inner scope destroys the pool before live_bytes is checked.
    fixed_mpool pool(1200, &allocator.table);
    EXPECT_EQ(pool.chunk_size, 1200u);
    // 1200 is already a multiple of 8; the block goes up to 5 * 256 = 1280, which holds one chunk
    // and leaves 80 bytes unused.
    EXPECT_EQ(pool.block_size, 1280u);
    EXPECT_EQ(pool.table_capacity, 32u);
    ASSERT_EQ(allocator.allocations.size(), 1u);
    // 32 entries of a pointer and a size each.
    EXPECT_EQ(allocator.allocations[0], 32 * sizeof(fixed_mpool_block));

    void* chunk = fixed_mpool_alloc(&pool);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(pool.blocks, 1u);
    EXPECT_EQ(pool.block_table[0].block, chunk);
    EXPECT_TRUE(fixed_mpool_owns(&pool, chunk));
    EXPECT_TRUE(fixed_mpool_free(&pool, chunk));
    EXPECT_FALSE(fixed_mpool_owns(&pool, chunk));
    EXPECT_EQ(fixed_mpool_alloc(&pool), chunk);
    EXPECT_TRUE(fixed_mpool_owns(&pool, chunk));
    // The two requests are the table and a single block; the second allocation came from the free
    // list.
    EXPECT_EQ(allocator.allocations.size(), 2u) << "no new block";
    EXPECT_EQ(pool.chunks_in_use, 1u);
  }
  EXPECT_EQ(allocator.live_bytes, 0);
}

TEST(FixedMpoolTest, SmallChunksShareABlock) {
  fixed_mpool pool(24);
  EXPECT_EQ(pool.block_size, 256u);
  std::set<void*> chunks;
  // 256 / 24 gives 10 chunks a block, so these ten use up the first block and the next allocation
  // needs another.
  for (int i = 0; i < 10; ++i) chunks.insert(fixed_mpool_alloc(&pool));
  EXPECT_EQ(pool.blocks, 1u);
  chunks.insert(fixed_mpool_alloc(&pool));
  EXPECT_EQ(pool.blocks, 2u);
  EXPECT_EQ(chunks.size(), 11u);
  EXPECT_EQ(chunks.count(nullptr), 0u);
  EXPECT_EQ(pool.chunks_in_use, 11u);
}

TEST(FixedMpoolTest, TableGrowsThroughTheAllocatorAndAllIsReleased) {
  CountingAllocator allocator;
  {
    fixed_mpool pool(12000, &allocator.table);
    std::vector<void*> chunks;
    // Blocks of 12032 bytes hold one 12000-byte chunk each, so the 33rd allocation finds all 32
    // table entries taken and doubles the table first.
    for (int i = 0; i < 33; ++i) chunks.push_back(fixed_mpool_alloc(&pool));
    EXPECT_EQ(pool.table_capacity, 64u);
    EXPECT_EQ(pool.blocks, 33u);
    // Ownership is looked up in the table, so this also shows that the entries survived the move
    // to the larger one.
    for (void* chunk : chunks) ASSERT_TRUE(fixed_mpool_owns(&pool, chunk));
    for (void* chunk : chunks) ASSERT_TRUE(fixed_mpool_free(&pool, chunk));
    EXPECT_EQ(pool.chunks_in_use, 0u);
  }
  // Covers the old table as well, which the resize released after copying it.
  EXPECT_EQ(allocator.live_bytes, 0);
}

TEST(FixedMpoolTest, FreeRefusesWhatIsNotAChunkInUse) {
  fixed_mpool pool(24);
  fixed_mpool other(24);
  char* chunk = static_cast<char*>(fixed_mpool_alloc(&pool));
  void* second = fixed_mpool_alloc(&pool);
  void* foreign = fixed_mpool_alloc(&other);
  int on_stack = 0;
  struct Case {
    const char* what;
    void* pointer;
  } kCases[] = {
      {"null", nullptr},
      {"stack", &on_stack},
      {"other pool", foreign},
      {"inside a chunk", chunk + 8},
      {"unused tail of the block", chunk + 10 * 24},
  };
  // The last two pointers do lie in the pool's block. 8 is no multiple of 24, and 10 * 24 = 240 is
  // where the usable part ends: the remaining 16 bytes are too few for a chunk.
  for (const Case& c : kCases) {
    EXPECT_FALSE(fixed_mpool_free(&pool, c.pointer)) << c.what;
  }
  EXPECT_EQ(pool.chunks_in_use, 2u);
  EXPECT_TRUE(fixed_mpool_free(&pool, chunk));
  EXPECT_FALSE(fixed_mpool_free(&pool, chunk)) << "second free";
  EXPECT_EQ(pool.chunks_in_use, 1u);
  // The free list is intact: the two next allocations are distinct.
  void* a = fixed_mpool_alloc(&pool);
  void* b = fixed_mpool_alloc(&pool);
  // The list is last in, first out, so the chunk just freed comes back first. Had the second free
  // been linked in, the chunk would point to itself and be handed out twice.
  EXPECT_EQ(a, chunk);
  EXPECT_NE(b, a);
  EXPECT_NE(b, second);
}

// What a free chunk holds marks it free, but a chunk in use may hold the
// same bytes: it is still taken back once, and a second free of either is
// refused, whatever the chunk size.
TEST(FixedMpoolTest, AChunkInUseThatLooksFreeIsTakenBackOnce) {
  // A chunk of 8 bytes has no room for the mark, so every free walks the list; the two larger
  // sizes carry it. At 102400 bytes each chunk also has a block to itself.
  for (size_t size : {size_t{8}, size_t{24}, size_t{102400}}) {
    fixed_mpool pool(size);
    char* freed = static_cast<char*>(fixed_mpool_alloc(&pool));
    char* in_use = static_cast<char*>(fixed_mpool_alloc(&pool));
    char* last = static_cast<char*>(fixed_mpool_alloc(&pool));
    ASSERT_TRUE(fixed_mpool_free(&pool, last));
    ASSERT_TRUE(fixed_mpool_free(&pool, freed));
    // Copies the link and the mark of a free chunk, 16 bytes with 8-byte pointers, or just the
    // link when the chunk is 8 bytes long. The mark now matches, so only the walk along the list
    // shows that in_use is not on it.
    std::memcpy(in_use, freed, std::min<size_t>(size, 16));
    EXPECT_TRUE(fixed_mpool_free(&pool, in_use)) << size;
    EXPECT_FALSE(fixed_mpool_free(&pool, in_use)) << size;
    EXPECT_FALSE(fixed_mpool_free(&pool, freed)) << size;
    EXPECT_EQ(pool.chunks_in_use, 0u) << size;
    // Handed out again, last freed first, each once.
    EXPECT_EQ(fixed_mpool_alloc(&pool), in_use) << size;
    EXPECT_EQ(fixed_mpool_alloc(&pool), freed) << size;
    EXPECT_EQ(fixed_mpool_alloc(&pool), last) << size;
  }
}

TEST(FixedMpoolTest, AllocatorFailuresAnswerNull) {
  CountingAllocator no_table;
  // Even the first request, for the block table, fails; without a table, allocations answer null
  // without asking the allocator again.
  no_table.fail_after = 0;
  fixed_mpool broken(1200, &no_table.table);
  EXPECT_EQ(broken.block_table, nullptr);
  EXPECT_EQ(fixed_mpool_alloc(&broken), nullptr);
  EXPECT_EQ(fixed_mpool_alloc(&broken), nullptr);

  CountingAllocator no_block;
  no_block.fail_after = 1;  // the table only
  fixed_mpool pool(1200, &no_block.table);
  EXPECT_EQ(fixed_mpool_alloc(&pool), nullptr);
  // The failed block was never entered in the table, so the pool stays usable and the allocation
  // below succeeds once the allocator recovers.
  EXPECT_EQ(pool.blocks, 0u);
  EXPECT_EQ(pool.chunks_in_use, 0u);
  no_block.fail_after = -1;
  EXPECT_NE(fixed_mpool_alloc(&pool), nullptr);
}

}  // namespace
}  // namespace velk
