/*
 * Round-trips Ringway heads through their network form and compares lengths, bytes and result
 * codes with expected values. DataHead supplies a zeroed head that the tests alter before encoding
 * it, filling a template from it or dyeing it. Encoding also stores version, length and checksum
 * in the source head, so later steps can compare or rework it. Dye ids come from a process-wide
 * count, so they are compared with one another and not with fixed numbers.
 */
#include "framework/lib_src/ringway/ringway_head.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Zeroing the whole structure, unused extension bytes included, lets the tests compare heads with
// memcmp. A route above 32 stays in the count while the loop stops at 32 addresses, so
// DataHead(33) claims too many without writing past RouteAddr.
RingwayHead DataHead(int route) {
  RingwayHead head;
  std::memset(&head, 0, sizeof(head));
  head.Cmd = RINGWAY_HEAD_CMD_TRANSFER_DATA;
  head.Flag = RINGWAY_HEAD_FLAG_WITH_ROUTE;
  head.BodyLen = 10;
  head.Dst = 2;
  head.Src = 1;
  head.ExtHead.DataHead.Route = static_cast<uint8_t>(route);
  for (int i = 0; i < route && i < 32; ++i) {
    head.ExtHead.DataHead.RouteAddr[i] = 0x01020304u + i;
  }
  return head;
}

// A version 2 data head takes 26 fixed bytes, 2 for the route count and dye mark, 4 for each
// address, 4 more for a dye id, and a 20-byte tail: one route gives 26 + 2 + 4 + 20 = 52, a dye
// makes it 56, and 32 routes give 176. The handshake has a 15-byte extension, so 26 + 15 + 20 =
// 61.
TEST(RingwayHeadTest, EncodedLengths) {
  RingwayHead dyed = DataHead(1);
  dyed.ExtHead.DataHead.IsDyed = 1;
  dyed.ExtHead.DataHead.DyedID = 77;
  RingwayHead syn;
  std::memset(&syn, 0, sizeof(syn));
  syn.Cmd = RINGWAY_HEAD_CMD_HANDSHAKE_CLI_SYN_V2;
  syn.ExtHead.SynHeadV2.Ip = 0x0A000001;
  syn.ExtHead.SynHeadV2.Port = 0x1F90;
  RingwayHead ack;
  std::memset(&ack, 0, sizeof(ack));
  ack.Cmd = RINGWAY_HEAD_CMD_ACKSEQ;
  struct Case {
    RingwayHead head;
    int length;
  } kCases[] = {
      {DataHead(1), 52},   {dyed, 56}, {DataHead(0), 48},
      {DataHead(32), 176}, {syn, 61},  {ack, 48},
  };
  for (Case& c : kCases) {
    char out[kRingwayHeadSize];
    // The length goes in as the buffer size and comes back as the head length, so it must be reset
    // for each encode: a leftover 52 is below the 180 required.
    int length = sizeof(out);
    ASSERT_EQ(ringway_encode_head(&c.head, out, &length), 0);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(static_cast<uint8_t>(out[1]), c.length);
    EXPECT_EQ(out[0], 2);
    RingwayHead back;
    std::memset(&back, 0, sizeof(back));
    ASSERT_EQ(ringway_decode_head(&back, out, length), 0) << c.length;
    EXPECT_EQ(std::memcmp(&back, &c.head, 26), 0) << c.length;
    EXPECT_EQ(back.Cmd, c.head.Cmd);
  }
  // The handshake's address travels big-endian.
  char out[kRingwayHeadSize];
  int length = sizeof(out);
  ASSERT_EQ(ringway_encode_head(&syn, out, &length), 0);
  const unsigned char kIpPort[] = {0x0A, 0, 0, 1, 0x1F, 0x90};
  EXPECT_EQ(std::memcmp(out + 27, kIpPort, sizeof(kIpPort)), 0);
}

// The checksum covers bytes 0 to 19 as ten 16-bit words. Inverting one byte changes one half of
// one word by 0xFF, so the XOR of the ten cannot stay 0.
TEST(RingwayHeadTest, AnyFlippedByteOfTheCheckedWordsFailsTheChecksum) {
  RingwayHead head = DataHead(1);
  char out[kRingwayHeadSize];
  int length = sizeof(out);
  ASSERT_EQ(ringway_encode_head(&head, out, &length), 0);
  EXPECT_EQ(ringway_head_checksum(head), 0);
  for (int i = 0; i < 20; ++i) {
    std::vector<char> bad(out, out + length);
    bad[i] = static_cast<char>(~bad[i]);
    RingwayHead back;
    int32_t rc = ringway_decode_head(&back, bad.data(), length);
    // Inverting the version byte to 0xFD still decodes as a version, so
    // only the checksum can catch it.
    EXPECT_EQ(rc, RINGWAY_ERR_CHECKSUM) << i;
  }
}

TEST(RingwayHeadTest, DecodeRefusals) {
  RingwayHead head = DataHead(1);
  char out[kRingwayHeadSize];
  int length = sizeof(out);
  ASSERT_EQ(ringway_encode_head(&head, out, &length), 0);
  RingwayHead wide = DataHead(33);
  char wide_out[kRingwayHeadSize] = {};
  int wide_length = sizeof(wide_out);
  EXPECT_EQ(ringway_encode_head(&wide, wide_out, &wide_length),
            RINGWAY_ERR_ROUTE);
  // A head claiming 33 routes with every address present.
  std::vector<char> routes(28 + 33 * 4 + 20, 0);
  // The fixed part comes from a sound head, so its version and checksum hold. The 33 addresses end
  // at 28 + 132 = 160: with all 180 bytes the count is refused, with 100 the shortage is reported.
  std::memcpy(routes.data(), out, 26);
  routes[26] = 33;
  char zero_version[26] = {};
  int small = 179;
  struct Case {
    const char* bytes;
    int available;
    int32_t rc;
  } kCases[] = {
      {out, 25, RINGWAY_ERR_HEAD_SHORT},
      {zero_version, 26, RINGWAY_ERR_HEAD_SHORT},
      {out, 31, RINGWAY_ERR_HEAD_SHORT},  // the route address is cut
      {out, 32, RINGWAY_ERR_HEAD_SHORT},  // the time stamp is missing
      {out, 52, 0},
      {routes.data(), static_cast<int>(routes.size()), RINGWAY_ERR_ROUTE},
      {routes.data(), 100, RINGWAY_ERR_HEAD_SHORT},
  };
  for (const Case& c : kCases) {
    RingwayHead back;
    EXPECT_EQ(ringway_decode_head(&back, c.bytes, c.available), c.rc)
        << c.available;
  }
  EXPECT_EQ(ringway_encode_head(&head, out, &small), RINGWAY_ERR_HEAD_BUFFER);
}

TEST(RingwayHeadTest, VersionOneHasNoTimeStampTail) {
  RingwayHead head = DataHead(1);
  head.Flag |= RINGWAY_HEAD_FLAG_WITH_TIMESTAMP;
  head.ExtendFlag = 9;
  char out[kRingwayHeadSize];
  int length = sizeof(out);
  ASSERT_EQ(ringway_encode_head(&head, out, &length), 0);
  // Rewrite it as a version 1 head with its checksum.
  head.Ver = 1;
  head.HeadLen = 32;
  // The checksum is itself one of the ten words, so it must be 0 while the sum is taken. Storing
  // the XOR of the other nine then brings the whole to 0.
  head.CheckSum = 0;
  head.CheckSum = ringway_head_checksum(head);
  out[0] = 1;
  out[1] = 32;
  out[2] = static_cast<char>(head.CheckSum >> 8);
  out[3] = static_cast<char>(head.CheckSum);
  RingwayHead back;
  // The 32 bytes are 28 plus one address. The decoded head is not cleared beforehand, so the zero
  // ExtendFlag has to come from the decoder.
  ASSERT_EQ(ringway_decode_head(&back, out, 32), 0);
  EXPECT_EQ(back.ExtendFlag, 0u);
  EXPECT_EQ(back.Flag & RINGWAY_HEAD_FLAG_WITH_TIMESTAMP, 0);
}

TEST(RingwayHeadTest, DyeRule) {
  RingwayHead a = DataHead(1), b = DataHead(1), c = DataHead(1);
  ringway_dye_head(&a, nullptr, 1);
  ringway_dye_head(&b, nullptr, 1);
  EXPECT_EQ(b.ExtHead.DataHead.DyedID, a.ExtHead.DataHead.DyedID + 1);
  EXPECT_TRUE(a.Flag & RINGWAY_HEAD_FLAG_TACE);
  EXPECT_EQ(a.ExtHead.DataHead.IsDyed, 1);
  // Flags 3 sets both bits, yet without a reference the head stays undyed: bit 1 rules out the new
  // id of bit 0.
  for (int flags : {0, 2, 3}) {
    RingwayHead plain = DataHead(1);
    ringway_dye_head(&plain, nullptr, flags);
    EXPECT_EQ(std::memcmp(&plain, &c, sizeof(plain)), 0) << flags;
  }
  RingwayHead copied = DataHead(1);
  ringway_dye_head(&copied, &b, 2);
  EXPECT_EQ(copied.ExtHead.DataHead.DyedID, b.ExtHead.DataHead.DyedID);
  RingwayHead ack;
  std::memset(&ack, 0, sizeof(ack));
  ack.Cmd = RINGWAY_HEAD_CMD_ACKSEQ;
  ringway_dye_head(&ack, nullptr, 1);
  EXPECT_EQ(ack.Flag, 0);
}

// A template head filled in for a package writes what the encoder writes for
// the same head, whatever the halves of its length and sequence.
TEST(RingwayHeadTest, ATemplateFillsInWhatTheEncoderWrites) {
  // The rows put set bits in different halves of length and sequence. In the last, 1500 is 0x05DC
  // and the sequence adds 0xFFFF from its upper half, so the template's sum changes by 0xFA23.
  struct Case {
    int route;
    uint32_t src, dst;
    int32_t body_len;
    uint32_t seq;
  } kCases[] = {
      {1, 1, 2, 0, 0},
      {1, 0x01020304u, 0xFFFFFFFEu, 64, 1},
      {1, 7, 9, 0x7FFFFFFF, 0xFFFFFFFFu},
      {1, 0x80000000u, 3, 0x00010000, 0x0000FFFFu},
      {0, 5, 6, 12, 0x12345678u},
      {3, 0xA0B0C0D0u, 0x0E0F1011u, 1500, 0xFFFF0000u},
  };
  for (const Case& c : kCases) {
    RingwayHead head = DataHead(c.route);
    head.Src = c.src;
    head.Dst = c.dst;
    head.BodyLen = 1;  // the template's own length and sequence do not count
    head.Seq = 99;
    RingwayHeadTemplate made;
    ASSERT_EQ(ringway_make_head_template(head, &made), 0);
    head.BodyLen = c.body_len;
    head.Seq = c.seq;
    char encoded[kRingwayHeadSize];
    int length = sizeof(encoded);
    ASSERT_EQ(ringway_encode_head(&head, encoded, &length), 0);
    ASSERT_EQ(made.length, length) << c.body_len;
    char filled[kRingwayHeadSize];
    ringway_fill_head(made, c.body_len, c.seq, filled);
    EXPECT_EQ(std::memcmp(filled, encoded, length), 0)
        << c.body_len << " " << c.seq;
    RingwayHead back;
    EXPECT_EQ(ringway_decode_head(&back, filled, length), 0) << c.body_len;
  }
  RingwayHead wide = DataHead(33);
  RingwayHeadTemplate refused;
  EXPECT_EQ(ringway_make_head_template(wide, &refused), RINGWAY_ERR_ROUTE);
  // A refused head leaves the length at 0, which marks the template as not made.
  EXPECT_EQ(refused.length, 0);
}

TEST(RingwayHeadTest, CounterfeitHead) {
  char out[kRingwayHeadSize];
  int length = sizeof(out);
  ASSERT_EQ(ringway_generate_counterfeit_pkg(out, &length), 0);
  EXPECT_EQ(length, kRingwayCounterfeitLen);
  EXPECT_EQ(out[20], RINGWAY_HEAD_FLAG_COUNTERFEIT_DATA);
  RingwayHead back;
  EXPECT_EQ(ringway_decode_head(&back, out, length), 0);
  EXPECT_EQ(back.BodyLen, 0);
}

}  // namespace
