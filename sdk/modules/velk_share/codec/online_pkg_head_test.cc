/*
 * Checks the fixed head of an online package both ways: fields packed into 38 big-endian bytes,
 * and bytes turned back into fields or a negative code. Wire copies out the bytes that Pack left
 * inside the head, and HeadBytes builds raw heads with a chosen magic, version and length. A
 * successful Unpack reports the head length, which is where the body starts.
 */
#include "sdk/modules/velk_share/codec/online_pkg_head.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::share {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Wire(const OnlinePkgHead& head) {
  return Bytes(head.wire().begin(), head.wire().end());
}

TEST(OnlinePkgHeadTest, BuiltHeadPacksToItsWireForm) {
  OnlinePkgHead head;
  head.body_length = 0x0102;
  head.command = 10101;  // 0x2775
  head.seq = 0x0A0B0C0D;
  head.skey = 0x1112131415161718;
  head.msg_id = 0x2122232425262728;
  EXPECT_EQ(head.Pack(), 38);
  // The magic, version 1 and head length 0x26 = 38 fill bytes 0 to 7. The body length starts at 8,
  // the command bytes 27 75 at 16, seq at 18, skey at 22 and msg_id at 30.
  const Bytes expected = {0x64, 0x3C, 0x82, 0xE9, 0x00, 0x01, 0x00, 0x26,
                          0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
                          0x27, 0x75, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x12,
                          0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x21, 0x22,
                          0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
  EXPECT_EQ(Wire(head), expected);

  OnlinePkgHead fresh;
  fresh.Pack();
  Bytes zeros = {0x64, 0x3C, 0x82, 0xE9, 0x00, 0x01, 0x00, 0x26};
  zeros.resize(38, 0);
  EXPECT_EQ(Wire(fresh), zeros);
}

TEST(OnlinePkgHeadTest, UnpackReadsWhatPackWrote) {
  OnlinePkgHead sent;
  sent.body_length = 99;
  sent.command = 10102;
  sent.seq = 7;
  sent.skey = 0xFEDCBA9876543210;
  sent.msg_id = 3;
  sent.Pack();
  Bytes package = Wire(sent);
  package.resize(38 + 99, 0xCC);

  OnlinePkgHead got;
  // The result is 38, not 137: the 99 body bytes are not counted.
  EXPECT_EQ(got.Unpack(package.data(), package.size()), 38);
  EXPECT_EQ(got.body_length, 99u);
  EXPECT_EQ(got.command, 10102);
  EXPECT_EQ(got.seq, 7u);
  EXPECT_EQ(got.skey, 0xFEDCBA9876543210u);
  EXPECT_EQ(got.msg_id, 3u);

  // Without a buffer the head reads its own wire bytes.
  OnlinePkgHead self;
  self.command = 10105;
  self.Pack();
  // With the field cleared after Pack, 10105 can only come back from the packed bytes.
  self.command = 0;
  EXPECT_EQ(self.Unpack(nullptr, 0), 38);
  EXPECT_EQ(self.command, 10105);
}

Bytes HeadBytes(uint32_t magic, uint16_t version, uint16_t head_length) {
  // 64 bytes cover the largest available count in the table, so a row is short only through the
  // count passed to Unpack.
  Bytes b(64, 0);
  b[0] = magic >> 24;
  b[1] = magic >> 16;
  b[2] = magic >> 8;
  b[3] = magic;
  b[4] = version >> 8;
  b[5] = version;
  b[6] = head_length >> 8;
  b[7] = head_length;
  return b;
}

// The last row is wrong in magic, version and length yet expects -6, so the magic is judged first.
// Version 2 may have a head longer than 38, but all of it must be available: 41 bytes of 42 give
// -3.
TEST(OnlinePkgHeadTest, UnpackChecksMagicVersionAndLengths) {
  struct Case {
    const char* name;
    uint32_t magic;
    uint16_t version;
    uint16_t head_length;
    size_t available;
    int rc;
  } const kCases[] = {
      {"version 1", kOnlinePkgMagic, 1, 38, 38, 38},
      {"37 bytes", kOnlinePkgMagic, 1, 38, 37, -3},
      {"version 1 head 40", kOnlinePkgMagic, 1, 40, 64, -4},
      {"version 0", kOnlinePkgMagic, 0, 38, 64, -5},
      {"version 2 head 42", kOnlinePkgMagic, 2, 42, 42, 42},
      {"version 2 head 42, 41 bytes", kOnlinePkgMagic, 2, 42, 41, -3},
      {"version 2 head 37", kOnlinePkgMagic, 2, 37, 64, -4},
      {"wrong magic", 0x643C82E8, 1, 38, 64, -6},
      {"wrong magic and version", 0x12345678, 0, 0, 64, -6},
  };
  for (const Case& c : kCases) {
    const Bytes b = HeadBytes(c.magic, c.version, c.head_length);
    OnlinePkgHead head;
    EXPECT_EQ(head.Unpack(b.data(), c.available), c.rc) << c.name;
  }
}

TEST(OnlinePkgHeadTest, ShortBufferIsRefusedBeforeReading) {
  // Everything in this head is wrong, yet -3 is expected, so the size test has to come before the
  // others.
  Bytes b = HeadBytes(0x11111111, 9, 9);
  OnlinePkgHead head;
  head.command = 42;
  EXPECT_EQ(head.Unpack(b.data(), 37), -3);
  EXPECT_EQ(head.magic, kOnlinePkgMagic);
  EXPECT_EQ(head.command, 42);
}

}  // namespace
}  // namespace velk::share
