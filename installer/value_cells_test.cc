// The cells' layouts as outside libraries read them, and deep copies of
// record lists.
#include "installer/value_cells.h"

#include <gtest/gtest.h>

#include <cstring>

namespace setup {
namespace {

// Copies the word out with memcpy, so a block can be read at a raw byte offset as an outside
// library would, without alignment or aliasing trouble.
uint32_t Word32(Cell block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(block) + offset, 4);
  return value;
}

TEST(ValueCellsTest, ListsAndRecordsHoldPointerSizedCells) {
  static_assert(sizeof(Cell) == sizeof(void*));
  const Cell elements[] = {11, 22, 33};
  Cell list = NewListBlock(elements);
  ASSERT_NE(list, 0u);
  EXPECT_EQ(Word32(list, 0), 1u);
  EXPECT_EQ(Word32(list, 4), 3u);
  // The two 32-bit header words take 8 bytes, so with 8-byte cells the third element sits at 8 + 2
  // * 8 = 24.
  const Cell* words = reinterpret_cast<const Cell*>(list + 8);
  EXPECT_EQ(words[0], 11u);
  EXPECT_EQ(words[2], 33u);
  EXPECT_EQ(ListBlockElements(list).size(), 3u);
  // The elements are plain integers, so only the list block is freed; FreeRecordListBlock would
  // take 11, 22 and 33 for record addresses.
  velk::platform::ProcessHeapFree(reinterpret_cast<void*>(list));
  EXPECT_EQ(NewListBlock({}), 0u);
  EXPECT_TRUE(ListBlockElements(0).empty());

  Cell record = NewRecordBlock();
  ASSERT_TRUE(SetRecordText(record, 1, "English"));
  ASSERT_TRUE(SetRecordInteger(record, 3, 4));
  // Field 3 holds an integer, and 16 is one past the last field, 15, so both setters refuse.
  EXPECT_FALSE(SetRecordText(record, 3, "not a text field"));
  EXPECT_FALSE(SetRecordInteger(record, 16, 1));
  // The text field holds the address of the text itself.
  const Cell* cells = reinterpret_cast<const Cell*>(record);
  EXPECT_STREQ(reinterpret_cast<const char*>(cells[1]), "English");
  EXPECT_EQ(cells[3], 4u);
  EXPECT_EQ(cells[0], 0u);  // an empty text is 0
  FreeRecordBlock(record);
}

TEST(ValueCellsTest, CopiesOfRecordListsShareNothing) {
  RecordList original;
  for (const char* name : {"first", "second"}) {
    Cell record = NewRecordBlock();
    SetRecordText(record, 0, name);
    SetRecordText(record, 6, "password");
    SetRecordInteger(record, 3, 2);
    const uint8_t bytes[] = {1, 2, 3};
    Cell* cells = reinterpret_cast<Cell*>(record);
    uint8_t* block = nullptr;
    ByteSetCell set;
    set.Set(bytes);
    // The record takes over the block, so the cell must be emptied: otherwise its destructor would
    // free memory the record still points at.
    block = *set.address();
    *set.address() = nullptr;
    cells[12] = reinterpret_cast<Cell>(block);
    // Append owns the record from here on, even when it fails, so the loop does not free it.
    ASSERT_TRUE(original.Append(record));
  }
  RecordList copy;
  copy.CopyFrom(original);
  ASSERT_EQ(copy.count(), 2u);
  for (size_t i = 1; i <= 2; ++i) {
    EXPECT_NE(copy.record(i), original.record(i));
    const Cell* a = reinterpret_cast<const Cell*>(original.record(i));
    const Cell* b = reinterpret_cast<const Cell*>(copy.record(i));
    EXPECT_NE(a[0], b[0]);
    EXPECT_NE(a[12], b[12]);
    // 11 bytes are the 8-byte header plus the three payload bytes.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(a[12]),
                          reinterpret_cast<const void*>(b[12]), 11),
              0);
  }
  // With the source freed first, a block shared by both lists would be read after its release
  // below.
  original.Clear();
  EXPECT_EQ(RecordText(copy.record(2), 0), "second");
  EXPECT_EQ(RecordText(copy.record(1), 6), "password");
  EXPECT_EQ(RecordInteger(copy.record(1), 3), 2);
  EXPECT_EQ(copy.record(3), 0u);
  EXPECT_EQ(copy.record(0), 0u);
  copy.CopyFrom(original);  // an empty list copies as none
  EXPECT_EQ(copy.count(), 0u);
}

}  // namespace
}  // namespace setup
