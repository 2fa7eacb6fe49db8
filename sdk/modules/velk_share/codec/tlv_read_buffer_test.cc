/*
 * Runs the reader over hand-written bytes and over the writer's output, checking the return code,
 * the value and how far the position moved. The position matters as much as the value, since the
 * next read starts there. The tables pair each accepted limit with a neighbour that is one step
 * too large or one byte too short.
 */
#include "sdk/modules/velk_share/codec/tlv_read_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/modules/velk_share/codec/tlv_write_buffer.h"

namespace velk::share {
namespace {

using Bytes = std::vector<uint8_t>;

// The widths 1, 2, 4 and 8 add up to the 15 bytes of data, so the extra read at the end finds
// nothing left and must not move the position.
TEST(TlvReadBufferTest, ReadsFixedWidthBigEndian) {
  const Bytes data = {0xAB, 0x12, 0x34, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8};
  TlvReadBuffer r(data.data(), static_cast<uint32_t>(data.size()));
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  ASSERT_EQ(r.ReadUInt8(&u8), 0);
  ASSERT_EQ(r.ReadUInt16(&u16), 0);
  ASSERT_EQ(r.ReadUInt32(&u32), 0);
  ASSERT_EQ(r.ReadUInt64(&u64), 0);
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0x01020304u);
  EXPECT_EQ(u64, 0x0102030405060708u);
  EXPECT_EQ(r.ReadUInt8(&u8), kTlvShort);
  EXPECT_EQ(r.position(), 15u);
}

// In the u32 sixth byte row, 0x8F still fits because its group 15 equals the room at shift 28, but
// the following 0x01 sits at shift 35 where no room is left. The overlong row has zero groups
// there instead, so it is read as 1 and uses all 6 bytes.
TEST(TlvReadBufferTest, VarintsAreCheckedAgainstTheirWidth) {
  enum Width { k16, k32, k64 };
  struct Case {
    const char* name;
    Width width;
    Bytes bytes;
    int rc;
    uint64_t value;
    uint32_t consumed;
  } const kCases[] = {
      {"zero", k32, {0x00}, 0, 0, 1},
      {"300", k32, {0xAC, 0x02}, 0, 300, 2},
      {"u16 max", k16, {0xFF, 0xFF, 0x03}, 0, 65535, 3},
      {"u16 overflow", k16, {0xFF, 0xFF, 0x04}, kTlvShort, 0, 0},
      {"u32 max", k32, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, 0xFFFFFFFF, 5},
      {"u32 sixth byte",
       k32,
       {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01},
       kTlvShort,
       0,
       0},
      {"u32 overlong zero", k32, {0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 1, 6},
      {"u64 max",
       k64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       0,
       ~uint64_t{0},
       10},
      {"u64 overflow",
       k64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       kTlvShort,
       0,
       0},
      {"unfinished", k32, {0x80, 0x80}, kTlvShort, 0, 0},
      {"empty", k32, {}, kTlvShort, 0, 0},
  };
  for (const Case& c : kCases) {
    TlvReadBuffer r(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    uint64_t value = 0;
    int rc = 0;
    if (c.width == k16) {
      uint16_t v = 7;
      rc = r.ReadVarint16(&v);
      value = v;
    } else if (c.width == k32) {
      uint32_t v = 7;
      rc = r.ReadVarint32(&v);
      value = v;
    } else {
      rc = r.ReadVarint64(&value);
    }
    EXPECT_EQ(rc, c.rc) << c.name;
    // The value column of the failing rows is only a filler and is not compared.
    if (rc == 0) {
      EXPECT_EQ(value, c.value) << c.name;
    }
    // Refused varints expect 0 here, even when several bytes were looked at before the refusal.
    EXPECT_EQ(r.position(), c.consumed) << c.name;
  }
}

TEST(TlvReadBufferTest, WrittenVarintsReadBack) {
  // The values sit on both sides of the points where a varint grows: 127 takes one byte and 128
  // two, 16383 takes two and 16384 three.
  const uint64_t kValues[] = {0,     1,          127,        128,         16383,
                              16384, 0xFFFFFFFF, 1ull << 35, ~uint64_t{0}};
  for (uint64_t v : kValues) {
    // 64 bits in groups of 7 need at most 10 bytes, which the largest value uses in full.
    uint8_t data[10];
    TlvWriteBuffer w(data, sizeof(data));
    ASSERT_EQ(w.WriteVarint64(v), 0);
    TlvReadBuffer r(data, w.used());
    uint64_t back = 0;
    ASSERT_EQ(r.ReadVarint64(&back), 0);
    EXPECT_EQ(back, v);
    EXPECT_EQ(r.position(), w.used());
  }
}

// Most successful rows carry one byte more than the field needs, so a skip that ran to the end of
// the data would show. For the length 3 row the position is 4 length bytes plus 3 = 7.
TEST(TlvReadBufferTest, SkipFieldByWireType) {
  struct Case {
    const char* name;
    uint32_t wire_type;
    Bytes bytes;
    int rc;
    uint32_t position;
  } const kCases[] = {
      {"varint", 0, {0xAC, 0x02, 0xEE}, 0, 2},
      {"1 byte", 1, {1, 2}, 0, 1},
      {"2 bytes", 2, {1, 2, 3}, 0, 2},
      {"4 bytes", 3, {1, 2, 3, 4, 5}, 0, 4},
      {"8 bytes", 4, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 8},
      {"length 3", 5, {0, 0, 0, 3, 7, 7, 7, 9}, 0, 7},
      {"8 bytes short", 4, {1, 2, 3}, kTlvShort, 0},
      {"length short", 5, {0, 0, 0}, kTlvShort, 0},
      // The length was read; the position stays past it.
      {"length 10 with 9",
       5,
       {0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       kTlvShort,
       4},
      {"unfinished varint", 0, {0x80}, kTlvShort, 0},
      {"wire type 6", 6, {1, 2, 3}, kTlvBadWireType, 0},
  };
  for (const Case& c : kCases) {
    TlvReadBuffer r(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(r.SkipField(c.wire_type), c.rc) << c.name;
    EXPECT_EQ(r.position(), c.position) << c.name;
  }
}

TEST(TlvReadBufferTest, SkipBytesRefusesMoreThanLeft) {
  const Bytes data = {1, 2, 3};
  TlvReadBuffer r(data.data(), 3);
  EXPECT_EQ(r.SkipBytes(4), kTlvShort);
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(r.SkipBytes(3), 0);
  // Skipping nothing succeeds even at the end of the data.
  EXPECT_EQ(r.SkipBytes(0), 0);
  EXPECT_EQ(r.SkipBytes(1), kTlvShort);
}

}  // namespace
}  // namespace velk::share
