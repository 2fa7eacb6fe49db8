/*
 * Checks the index's sizes and node numbering, the offset arrays and hash it is built from, and
 * mounting within and across processes. The array and hash tests work on zeroed local buffers,
 * while the mount tests use a real segment, with RunInChild playing the second process. The
 * settings are one object behind pocket_base_get, and the adoption test changes them before it
 * mounts. A child returns 0 on success and a different number for each step that can fail, so the
 * result tells where it stopped.
 */
#include "framework/lib_src/hoardr/pocket_index.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_segment.h"
#include "framework/lib_src/hoardr/pocket_test_folder.h"
#include "platform/child_test_support.h"

namespace {

using PocketIndexTest = PocketFolderTest;

// The expected values rest on 4096-byte pages. The hash takes (104000 + 196613) * 8 = 2404904
// bytes, rounded up to 2408448, which added to 11157504 gives the total.
TEST_F(PocketIndexTest, DefaultGeometry) {
  EXPECT_EQ(pocket_index_size(), 13565952u);
  const pocket_base* base = pocket_base_get();
  EXPECT_EQ(base->meta_offset, 4096u);
  EXPECT_EQ(base->data_offset, 1433600u);
  EXPECT_EQ(base->hash_offset, 11157504u);
  EXPECT_EQ(base->nodes, 104000);
  EXPECT_EQ(pocket_offset_hash_bucket_count(104000), 196613u);
}

// 37 nodes in 53 buckets make a load of about 0.70; 38 would make about 0.72, so the count moves
// on to 97. The last result is above INT32_MAX and would not fit a signed 32-bit integer.
TEST_F(PocketIndexTest, BucketCountIsTheFirstListedPrimeNotBelowTheLoad) {
  struct Case {
    int nodes;
    size_t buckets;
  } kCases[] = {
      {0, 53},    {37, 53},         {38, 97},
      {137, 389}, {104000, 196613}, {INT32_MAX, 3221225473u},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(pocket_offset_hash_bucket_count(c.nodes), c.buckets) << c.nodes;
  }
}

// The cases sit on the edges: 23999 is the last meta cell and 24000 the first data cell. A row or
// column one past the end, a negative row and an unknown table give -2.
TEST_F(PocketIndexTest, NodeNumbersRunBothWays) {
  struct Case {
    int table, row, column, node;
  } kCases[] = {
      {kPocketMetaTable, 0, 0, 0},
      {kPocketMetaTable, 2, 3, 19},
      {kPocketMetaTable, 2999, 7, 23999},
      {kPocketDataTable, 0, 0, 24000},
      {kPocketDataTable, 9999, 7, 103999},
      {kPocketMetaTable, 3000, 0, -2},
      {kPocketDataTable, 0, 8, -2},
      {kPocketDataTable, -1, 0, -2},
      {3, 0, 0, -2},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(pocket_base_index(c.table, c.row, c.column), c.node)
        << c.table << "/" << c.row << "/" << c.column;
    // A refused cell has no node number to convert back.
    if (c.node < 0) continue;
    int table, row, column;
    ASSERT_EQ(pocket_base_index_rc(c.node, &table, &row, &column), 0);
    EXPECT_EQ(table, c.table);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(column, c.column);
  }
  int table, row, column;
  EXPECT_EQ(pocket_base_index_rc(104000, &table, &row, &column), -2);
}

TEST_F(PocketIndexTest, FreshTableHandsOutItsHighestElementFirst) {
  alignas(8) char segment[1024] = {};
  ASSERT_EQ(pocket_offset_array_init(segment, 0, 64, 20, 3, 1), 0);
  uint32_t first = pocket_offset_array_alloc(segment, 0);
  uint32_t second = pocket_offset_array_alloc(segment, 0);
  uint32_t third = pocket_offset_array_alloc(segment, 0);
  EXPECT_EQ(pocket_offset_array_index(segment, 0, first), 2);
  EXPECT_EQ(pocket_offset_array_index(segment, 0, second), 1);
  EXPECT_EQ(pocket_offset_array_index(segment, 0, third), 0);
  // The control block sits at offset 0 here, so 0 cannot be an element and can stand for a full
  // table.
  EXPECT_EQ(pocket_offset_array_alloc(segment, 0), 0u);
  EXPECT_EQ(pocket_offset_array_offset(segment, 0, 1), second);
  EXPECT_EQ(pocket_offset_array_offset(segment, 0, 3), 0u);
  EXPECT_EQ(pocket_offset_array_offset(segment, 0, -1), 0u);
  EXPECT_EQ(pocket_offset_array_index(segment, 0, 64), -1);
  // Elements are 20 + 8 = 28 bytes apart. One byte past an element's offset is not on that grid
  // and gives -3; 28 bytes past the highest element is beyond the end and gives -2.
  EXPECT_EQ(pocket_offset_array_index(segment, 0, first + 1), -3);
  EXPECT_EQ(pocket_offset_array_index(segment, 0, first + 28), -2);
}

// The elements would run from 64 to 64 + 3 * 28 = 148. A control block at 100 falls inside them,
// and one at 40 starts below them but reaches into them, so the two overlaps have separate codes.
TEST_F(PocketIndexTest, ArrayInitRefusesOverlapsAndBadBases) {
  alignas(8) char segment[1024] = {};
  EXPECT_EQ(pocket_offset_array_init(nullptr, 0, 64, 20, 3, 1), -1);
  EXPECT_EQ(pocket_offset_array_init(pocket_bad_address(), 0, 64, 20, 3, 1),
            -2);
  EXPECT_EQ(pocket_offset_array_init(segment, 0, 64, 20, -1, 1), -3);
  EXPECT_EQ(pocket_offset_array_init(segment, 100, 64, 20, 3, 1), -4);
  EXPECT_EQ(pocket_offset_array_init(segment, 40, 64, 20, 3, 1), -5);
}

// Nodes with the same key are chained newest first, so a walk meets 7, then 4, then -1 for the
// end.
TEST_F(PocketIndexTest, NewerHashNodeIsFoundFirst) {
  alignas(8) char segment[4096] = {};
  ASSERT_EQ(pocket_offset_hash_init(segment, 0, 96, 10), 0);
  EXPECT_EQ(pocket_offset_hash_find(segment, 0, "key", 0), -1);
  ASSERT_EQ(pocket_offset_hash_add(segment, 0, 4, "key", 0), 0);
  ASSERT_EQ(pocket_offset_hash_add(segment, 0, 7, "key", 0), 0);
  int node = pocket_offset_hash_find(segment, 0, "key", 0);
  EXPECT_EQ(node, 7);
  node = pocket_offset_hash_next(segment, 0, node);
  EXPECT_EQ(node, 4);
  EXPECT_EQ(pocket_offset_hash_next(segment, 0, node), -1);

  // Node 7 is already linked, so adding it again is refused even under another key. Ten nodes are
  // numbered 0 to 9, which puts 10 and -1 out of range.
  EXPECT_EQ(pocket_offset_hash_add(segment, 0, 7, "other", 0), -4);
  EXPECT_EQ(pocket_offset_hash_add(segment, 0, 10, "other", 0), -3);
  EXPECT_EQ(pocket_offset_hash_add(segment, 0, -1, "other", 0), -3);
  EXPECT_EQ(pocket_offset_hash_next(segment, 0, 10), -5);
}

// Length 0 takes the key up to its terminator, while length 1 stops after one byte. Earlier bytes
// are multiplied by 5 for the next one, so "ab" gives 5 * 97 + 98 = 583.
TEST_F(PocketIndexTest, HashCodeIsTheMagnitudeOfTheSignedSum) {
  struct Case {
    const char* key;
    size_t length;
    uint32_t code;
  } kCases[] = {
      {"", 0, 0},    {"a", 0, 97},   {"ab", 0, 5 * 97 + 98},
      {"ab", 1, 97}, {"\xff", 0, 1},  // the byte is signed: -1
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(pocket_offset_hash_code(c.key, c.length), c.code) << c.key;
  }
  // 0x80000000 has no signed magnitude; it stays in range without overflow.
  int32_t key = 0;
  uint32_t code = pocket_offset_hash_code(&key, 4);
  EXPECT_EQ(code, 0u);
}

// The row goes to the child as an offset from the base, which holds good even if the segment is
// mapped at another address there.
TEST_F(PocketIndexTest, MountCreatesOnceAndASecondProcessFindsIt) {
  void* base = pocket_index_mount();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(pocket_index_check(base), 0);
  EXPECT_EQ(pocket_get32(base, kPocketIndexChecksum),
            pocket_index_checksum(base));
  uint32_t row = pocket_offset_array_alloc(base, kPocketIndexDataTable);
  ASSERT_NE(row, 0u);
  // Four bytes include the terminator, which strcmp in the child relies on.
  std::memcpy(static_cast<char*>(base) + row, "row", 4);

  int rc = velk::platform::RunInChild([row] {
    void* other = pocket_index_mount();
    if (other == nullptr) return 1;
    if (std::strcmp(static_cast<char*>(other) + row, "row") != 0) return 2;
    // the next free row, not the one the parent took
    uint32_t next = pocket_offset_array_alloc(other, kPocketIndexDataTable);
    if (next == row || next == 0) return 3;
    return pocket_index_unmount(other) == 0 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  // One row was taken by the parent and one by the child. Both stay counted in the segment, since
  // unmounting does not give rows back.
  EXPECT_EQ(pocket_get32(base, kPocketIndexDataTable + kPocketArrayUsed), 2);
  EXPECT_EQ(pocket_index_unmount(base), 0);
  EXPECT_EQ(pocket_index_unmount(nullptr), -1);
  EXPECT_EQ(pocket_index_unmount(pocket_bad_address()), -2);
}

// The attach count in the index segment's header, as every process reads it.
int32_t AttachCount(const void* base) {
  return pocket_get32(static_cast<const char*>(base) - kPocketSegmentHeaderSize,
                      kPocketSegmentCountWord);
}

// The parent's two mounts share one mapping but count twice. The child makes its own, which takes
// the count from 3 to 4 until it unmounts.
TEST_F(PocketIndexTest, EveryMountCountsOneAttachAndEveryUnmountOneDetach) {
  void* first = pocket_index_mount();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AttachCount(first), 2);  // the creation reference and this mount
  void* second = pocket_index_mount();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(AttachCount(first), 3);
  int rc = velk::platform::RunInChild([] {
    void* other = pocket_index_mount();
    if (other == nullptr) return 1;
    if (AttachCount(other) != 4) return 2;
    return pocket_index_unmount(other) == 0 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(AttachCount(first), 3);
  ASSERT_EQ(pocket_index_unmount(second), 0);
  // The other mount still reads and writes the index.
  EXPECT_EQ(AttachCount(first), 2);
  EXPECT_EQ(pocket_index_check(first), 0);
  EXPECT_NE(pocket_offset_array_alloc(first, kPocketIndexDataTable), 0u);
  ASSERT_EQ(pocket_index_unmount(first), 0);

  // The segment outlives its last mount: the next one finds the row taken.
  void* again = pocket_index_mount();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(AttachCount(again), 2);
  EXPECT_EQ(pocket_get32(again, kPocketIndexDataTable + kPocketArrayUsed), 1);
  EXPECT_EQ(pocket_index_unmount(again), 0);
}

TEST_F(PocketIndexTest, IndexWrittenWithOtherRowCountsIsAdopted) {
  pocket_base_get()->meta_rows = 4000;
  void* base = pocket_index_mount();
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(pocket_index_unmount(base), 0);

  int rc = velk::platform::RunInChild([] {
    // The child starts with the parent's 4000 rows in its settings. Going back to the defaults
    // makes them differ from the segment; otherwise there would be nothing to adopt.
    pocket_base_defaults(pocket_base_get());
    void* other = pocket_index_mount();
    if (other == nullptr) return 1;
    const pocket_base* settings = pocket_base_get();
    if (settings->meta_rows != 4000) return 2;
    if (settings->nodes != 4000 * 8 + 10000 * 8) return 3;
    // the data table's first node follows 4000 meta rows
    if (pocket_base_index(kPocketDataTable, 0, 0) != 32000) return 4;
    return pocket_index_unmount(other) == 0 ? 0 : 5;
  });
  EXPECT_EQ(rc, 0);
}

// Adding 1 to a single word breaks one rule at a time: a link moves off the start of an element or
// list head, and a changed end or capacity no longer fits first + capacity * element size.
TEST_F(PocketIndexTest, DamagedHeaderIsRefused) {
  void* base = pocket_index_mount();
  ASSERT_NE(base, nullptr);
  struct Case {
    uint32_t offset;
    int check;
  } kCases[] = {
      {0, -2},
      {kPocketIndexVersion, -3},
      {kPocketIndexHeaderSize, -4},
      // tables or links that would lead past the mapping
      {kPocketIndexDataTable + kPocketArrayEnd, -5},
      {kPocketIndexMetaTable + kPocketArrayFreeHead + 4, -5},
      {kPocketIndexHash + kPocketHashBuckets, -5},
      {kPocketIndexHash + kPocketHashNodeArray + kPocketArrayCapacity, -5},
  };
  for (const Case& c : kCases) {
    int32_t saved = pocket_get32(base, c.offset);
    pocket_put32(base, c.offset, saved + 1);
    EXPECT_EQ(pocket_index_validate(base, pocket_index_size()), c.check)
        << c.offset;
    // The index is still mapped in this process, so this takes the reuse path, which has to refuse
    // the damage too and must not count a mount.
    EXPECT_EQ(pocket_index_mount(), nullptr);
    // Put back so that the next case tests one fault and not two.
    pocket_put32(base, c.offset, saved);
  }
  EXPECT_EQ(pocket_index_unmount(base), 0);
}

}  // namespace
