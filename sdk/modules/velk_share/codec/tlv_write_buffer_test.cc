/*
 * Pins the exact bytes the writer produces, its refusal of values that do not fit, and the way a
 * reserved length is filled in. The tables hold each write as a function, so calls with different
 * argument types can share one loop with a new buffer per row.
 */
#include "sdk/modules/velk_share/codec/tlv_write_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velk::share {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TlvWriteBufferTest, WritesBigEndianAndVarints) {
  struct Case {
    const char* name;
    std::function<int(TlvWriteBuffer&)> write;
    Bytes bytes;
  } const kCases[] = {
      {"u8", [](auto& b) { return b.WriteUInt8(0xAB); }, {0xAB}},
      {"u16", [](auto& b) { return b.WriteUInt16(0x1234); }, {0x12, 0x34}},
      {"u32", [](auto& b) { return b.WriteUInt32(0x01020304); }, {1, 2, 3, 4}},
      {"u64",
       [](auto& b) { return b.WriteUInt64(0x0102030405060708); },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"varint 0", [](auto& b) { return b.WriteVarint32(0); }, {0x00}},
      {"varint 127", [](auto& b) { return b.WriteVarint32(127); }, {0x7F}},
      {"varint 128",
       [](auto& b) { return b.WriteVarint32(128); },
       {0x80, 0x01}},
      {"varint 300",
       [](auto& b) { return b.WriteVarint32(300); },
       {0xAC, 0x02}},
      {"varint u32 max",
       [](auto& b) { return b.WriteVarint32(0xFFFFFFFF); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"varint u16 max",
       [](auto& b) { return b.WriteVarint16(0xFFFF); },
       {0xFF, 0xFF, 0x03}},
      {"varint u64 max",
       [](auto& b) { return b.WriteVarint64(~uint64_t{0}); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : kCases) {
    uint8_t data[16] = {};
    TlvWriteBuffer buffer(data, sizeof(data));
    ASSERT_EQ(c.write(buffer), kTlvOk) << c.name;
    // Comparing only the first used() bytes checks the count and the content together.
    EXPECT_EQ(Bytes(data, data + buffer.used()), c.bytes) << c.name;
  }
}

// The capacity is smaller than the 16-byte array behind it, so the refusal comes from the capacity
// alone. In the 5 bytes into 4 row, four bytes are stored before the space runs out, and used()
// must still be 0.
TEST(TlvWriteBufferTest, ValueThatDoesNotFitLeavesUsedAlone) {
  struct Case {
    const char* name;
    uint32_t capacity;
    uint32_t prefill;  // bytes written before the failing write
    std::function<int(TlvWriteBuffer&)> write;
  } const kCases[] = {
      {"u8 into full", 2, 2, [](auto& b) { return b.WriteUInt8(1); }},
      {"varint16 0 into full", 1, 1,
       [](auto& b) { return b.WriteVarint16(0); }},
      {"u32 into 3 free", 4, 1, [](auto& b) { return b.WriteUInt32(1); }},
      {"u64 into 7 free", 7, 0, [](auto& b) { return b.WriteUInt64(1); }},
      {"varint32 5 bytes into 4", 4, 0,
       [](auto& b) { return b.WriteVarint32(0xFFFFFFFF); }},
      {"reserve with 3 left", 5, 2, [](auto& b) { return b.ReserveUInt32(); }},
  };
  for (const Case& c : kCases) {
    uint8_t data[16] = {};
    TlvWriteBuffer buffer(data, c.capacity);
    // Moves the cursor so that, for example, capacity 4 with 1 byte written leaves 3 free for a
    // 4-byte value.
    for (uint32_t i = 0; i < c.prefill; ++i) ASSERT_EQ(buffer.WriteUInt8(9), 0);
    EXPECT_EQ(c.write(buffer), kTlvNoSpace) << c.name;
    EXPECT_EQ(buffer.used(), c.prefill) << c.name;
  }
}

TEST(TlvWriteBufferTest, ReservedLengthIsFilledInLater) {
  uint8_t data[8] = {};
  TlvWriteBuffer buffer(data, sizeof(data));
  // The position has to be taken before the reservation, because used() then moves past the gap.
  const uint32_t at = buffer.used();
  ASSERT_EQ(buffer.ReserveUInt32(), kTlvOk);
  ASSERT_EQ(buffer.WriteUInt16(0xAAAA), kTlvOk);
  ASSERT_EQ(buffer.WriteUInt16(0xBBBB), kTlvOk);
  // The value 4 counts the two 16-bit values after the gap, not the 4 bytes of the length itself.
  ASSERT_EQ(buffer.WriteUInt32At(4, at), kTlvOk);
  EXPECT_EQ(buffer.used(), 8u);
  EXPECT_EQ(Bytes(data, data + 8), (Bytes{0, 0, 0, 4, 0xAA, 0xAA, 0xBB, 0xBB}));

  EXPECT_EQ(buffer.WriteUInt32At(1, 5), kTlvNoSpace);  // 3 bytes follow
  // Here capacity minus position would wrap to a huge unsigned number, so this checks the separate
  // test of the position.
  EXPECT_EQ(buffer.WriteUInt32At(1, 9), kTlvNoSpace);  // beyond capacity
  // Position 4 is the last one that fits: exactly 4 of the 8 bytes follow. It overwrites the two
  // values, which have already been compared.
  EXPECT_EQ(buffer.WriteUInt32At(1, 4), kTlvOk);
  EXPECT_EQ(buffer.used(), 8u);
}

}  // namespace
}  // namespace velk::share
