// The transport's wire format: heads and sub-packages read and written, and
// the packets the connections build, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "p2p/rtrans/packet_head.h"
#include "p2p/rtrans/rtrans_test_support.h"
#include "p2p/rtrans/sub_package.h"

namespace rtrans_core {
namespace {

using Bytes = std::vector<uint8_t>;
using rtrans_test::DirectBuild;
using rtrans_test::Peers;
using rtrans_test::RelayBuild;

// The refused rows fail for different reasons: too short for the 8 fixed bytes, no ext_len byte,
// ext_len 4 plus length 2 against 5 bytes left, and an extension that fits the datagram but holds
// only 3 of an acknowledgement's 4 bytes.
TEST(PacketHeadTest, ReadTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    bool has_ack;
    uint32_t ack_seq;
  } kCases[] = {
      {"7 bytes", {0, 0, 0, 1, 0, 0x01, 0}, false, false, 0},
      {"extension flag, 8 bytes", {0, 0, 0, 1, 0, 0x08, 0, 0}, false, false, 0},
      {"ext_len + length past the end",
       {0, 0, 0, 1, 0, 0x28, 0, 2, 4, 0, 0, 0, 9, 0},
       false,
       false,
       0},
      {"ack item, ext_len 3",
       {0, 0, 0, 1, 0, 0x28, 0, 0, 3, 0, 0, 0},
       false,
       false,
       0},
      {"item flags without 0x08",
       {0, 0, 0, 1, 0, 0x60, 0, 0, 7, 7, 7, 7},
       true,
       false,
       0},
      {"ack item",
       {0, 0, 0, 1, 0, 0x28, 0, 0, 4, 0, 0, 1, 2},
       true,
       true,
       0x102},
      {"unknown item skipped, trailing bytes ignored",
       {0, 0, 0, 1, 0, 0x28, 0, 1, 6, 0, 0, 0, 9, 0xEE, 0xEE, 0x55, 0x99},
       true,
       true,
       9},
  };
  for (const Case& c : kCases) {
    // A fresh head per row matters: Unserialize clears has_ack but leaves ack_seq alone when the
    // item is absent, so a reused head would still show an earlier row's value.
    RtransPacketHead head;
    EXPECT_EQ(head.Unserialize(c.bytes.data(), uint32_t(c.bytes.size())), c.ok)
        << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(head.has_ack, c.has_ack) << c.name;
    EXPECT_EQ(head.ack_seq, c.ack_seq) << c.name;
    EXPECT_FALSE(head.has_rtt) << c.name;
  }
  // The sub-package starts behind the extension, unknown bytes included.
  Bytes skipped = kCases[6].bytes;
  RtransPacketHead head;
  ASSERT_TRUE(head.Unserialize(skipped.data(), uint32_t(skipped.size())));
  // 8 fixed bytes, 1 for ext_len and the 6 it counts (4 of acknowledgement, 2 unknown) put the
  // sub-package at 15; length 1 leaves the final 0x99 outside it.
  EXPECT_EQ(head.sub_package, skipped.data() + 15);
  EXPECT_EQ(head.length, 1);
}

TEST(PacketHeadTest, WrittenHeadReadsBack) {
  RtransPacketHead head;
  head.packet_seq = 0xA1B2C3D4;
  head.flags = kFlagData | kFlagReliable;
  head.has_ack = head.has_rtt = head.has_lost_request = true;
  head.ack_seq = 7;
  head.send_time = 1;
  head.echo_time = 2;
  head.hold_time = 3;
  head.lost_seq_begin = 40;
  head.lost_count = 9;
  uint8_t buffer[64] = {};
  // 30 is 8 fixed, 1 for ext_len, 4 for the acknowledgement, 12 for the times and 5 for the lost
  // request; the capacity must also hold the 4 bytes of sub-package.
  ASSERT_EQ(head.Serialize(buffer, 30 + 4, 4), 30u);
  // The refused call returns before it writes, so the buffer read back below still holds the first
  // head.
  EXPECT_EQ(head.Serialize(buffer, 30 + 3, 4), 0u);  // too small
  RtransPacketHead read;
  ASSERT_TRUE(read.Unserialize(buffer, 34));
  // 0x03 from the caller; Serialize added 0x08 extension, 0x20 acknowledgement, 0x40 times and
  // 0x80 lost request.
  EXPECT_EQ(read.flags, 0x00EB);
  EXPECT_EQ(read.ext_len, 21);
  EXPECT_EQ(read.kind, RtransPacketHead::kKindReliable);
  EXPECT_EQ(read.packet_seq, 0xA1B2C3D4);
  EXPECT_EQ(read.lost_seq_begin, 40u);
  EXPECT_EQ(read.lost_count, 9);
  EXPECT_EQ(read.hold_time, 3u);
}

TEST(SubPackageTest, ReadTableOfBothForms) {
  struct Case {
    const char* name;
    SubPackageForm form;
    uint32_t length;
    bool big;
    bool ok;
    uint32_t data_len;
  } kCases[] = {
      {"direct 3", SubPackageForm::kDirect, 3, false, false, 0},
      {"direct 4", SubPackageForm::kDirect, 4, false, true, 0},
      {"direct fragment 7", SubPackageForm::kDirect, 7, true, false, 0},
      {"direct fragment 9", SubPackageForm::kDirect, 9, true, true, 1},
      {"relay 8", SubPackageForm::kRelay, 8, false, false, 0},
      {"relay 9", SubPackageForm::kRelay, 9, false, true, 0},
      {"relay fragment 12", SubPackageForm::kRelay, 12, true, false, 0},
      {"relay fragment 14", SubPackageForm::kRelay, 14, true, true, 1},
  };
  // Both forms read the same bytes. The direct head ends at 4, or at 8 for a fragment; the relay
  // form has type 7 and flag 1 behind the sequence, so it ends at 9, or at 13 for a fragment,
  // where 0xCC is the payload.
  const uint8_t bytes[16] = {0, 0, 0, 5, 0, 0, 0, 7, 1, 0, 2, 0, 1, 0xCC};
  for (const Case& c : kCases) {
    RtransSubPackage sub;
    EXPECT_EQ(sub.Unserialize(c.form, bytes, c.length, c.big), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(sub.package_seq, 5u) << c.name;
    EXPECT_EQ(sub.data_len, c.data_len) << c.name;
    EXPECT_EQ(sub.data == nullptr, c.data_len == 0) << c.name;
  }
  RtransSubPackage relay;
  ASSERT_TRUE(relay.Unserialize(SubPackageForm::kRelay, bytes, 14, true));
  EXPECT_EQ(relay.message_type, 7u);
  EXPECT_EQ(relay.message_flag, 1);
  EXPECT_EQ(relay.packet_count, 2);
  EXPECT_EQ(relay.packet_index, 1);
  EXPECT_EQ(relay.data[0], 0xCC);
}

Bytes U32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A sends five reliable packets at 1000; B reads them at 1010 and, sending
// nothing itself, acknowledges them on its own 150 ms later.
TEST(PacketGoldenTest, AckOnlyPacketForAckFive) {
  Peers<DirectBuild> peers;
  const uint8_t byte = 0x42;
  for (int i = 0; i < 5; ++i) DirectBuild::Reliable(peers.a(), &byte, 1);
  peers.a()->Tick();
  peers.clock().Advance(10);
  for (const auto& sent : peers.adapter_a().sent) {
    peers.b()->OnRecvNetworkData(sent.bytes.data(),
                                 uint32_t(sent.bytes.size()));
  }
  // Five is under the twelve in-order packets that bring an acknowledgement at the next tick, so
  // the 150 ms timer alone decides when B answers.
  ASSERT_EQ(peers.adapter_b().delivered.size(), 5u);
  peers.clock().Advance(149);
  peers.b()->Tick();
  EXPECT_TRUE(peers.adapter_b().sent.empty());
  peers.clock().Advance(1);
  peers.b()->Tick();
  ASSERT_EQ(peers.adapter_b().sent.size(), 1u);
  // Sequence 0, flags 0x68 (extension, acknowledgement, times), length 4, ext_len 16. Then the
  // acknowledged sequence, B's clock at sending (1010 + 150), A's send time echoed, and how long B
  // held it (1160 - 1010). The last four bytes are an empty sub-package with sequence 0.
  EXPECT_EQ(peers.adapter_b().sent[0].bytes,
            Join({{0, 0, 0, 0, 0x00, 0x68, 0x00, 0x04, 0x10},
                  U32(5),
                  U32(1160),
                  U32(1000),
                  U32(150),
                  {0, 0, 0, 0}}));
}

TEST(PacketGoldenTest, ReliablePacketOfHundredBytesWithAndWithoutLostRequest) {
  Peers<DirectBuild> peers;
  Bytes data(100, 0x5A);
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), data.data(), 100));
  peers.a()->Tick();
  ASSERT_EQ(peers.adapter_a().sent.size(), 1u);
  const Bytes& plain = peers.adapter_a().sent[0].bytes;
  // 8 + 1 + 16 of head, 4 of package sequence, 100 of data. The head carries acknowledgement and
  // times although A has received nothing yet; its length says 104 because it counts the package
  // sequence too.
  ASSERT_EQ(plain.size(), 129u);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 9),
            (Bytes{0, 0, 0, 1, 0x00, 0x6B, 0x00, 104, 16}));
  EXPECT_EQ(Bytes(plain.begin() + 25, plain.begin() + 29), U32(1));
  EXPECT_EQ(Bytes(plain.begin() + 29, plain.end()), data);

  // B's packets 1 and 3 reach A; 2 is missing and asked for 100 ms on.
  for (int i = 0; i < 3; ++i) DirectBuild::Reliable(peers.b(), data.data(), 1);
  peers.b()->Tick();
  const auto& from_b = peers.adapter_b().sent;
  ASSERT_EQ(from_b.size(), 3u);
  peers.a()->OnRecvNetworkData(from_b[0].bytes.data(),
                               uint32_t(from_b[0].bytes.size()));
  peers.a()->OnRecvNetworkData(from_b[2].bytes.data(),
                               uint32_t(from_b[2].bytes.size()));
  peers.clock().Advance(100);
  // Only the receive control runs here, not a whole tick, so the request for 2 is already waiting
  // when the next data packet is built and travels in its head. 100 ms covers both the 50 ms a gap
  // must age and the 100 ms between rebuilds.
  peers.a()->recv_ctl().Update();
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), data.data(), 100));
  peers.a()->Tick();
  ASSERT_EQ(peers.adapter_a().sent.size(), 2u);
  const Bytes& asking = peers.adapter_a().sent[1].bytes;
  // 5 bytes more than the plain packet, all in the extension: flag 0x80 joins 0x6B, ext_len goes
  // from 16 to 21 and length stays 104.
  ASSERT_EQ(asking.size(), 134u);
  EXPECT_EQ(Bytes(asking.begin(), asking.begin() + 9),
            (Bytes{0, 0, 0, 2, 0x00, 0xEB, 0x00, 104, 21}));
  // Still 1 although 3 has arrived, since the acknowledgement stops below the gap.
  EXPECT_EQ(Bytes(asking.begin() + 9, asking.begin() + 13), U32(1));  // ack
  EXPECT_EQ(Bytes(asking.begin() + 25, asking.begin() + 30),
            (Bytes{0, 0, 0, 2, 1}));
}

TEST(PacketGoldenTest, RelayAckIs34BytesAndMarkedInternal) {
  Peers<RelayBuild> peers;
  const uint8_t byte = 1;
  ASSERT_TRUE(RelayBuild::Reliable(peers.a(), &byte, 1, 3, 2));
  peers.a()->Tick();
  ASSERT_EQ(peers.adapter_a().sent.size(), 1u);
  const auto& data_packet = peers.adapter_a().sent[0];
  EXPECT_FALSE(data_packet.rtrans_internal);
  EXPECT_EQ(data_packet.message_type, 3u);
  EXPECT_EQ(data_packet.message_flag, 2);
  EXPECT_EQ(data_packet.bytes.size(), 25u + 9 + 1);
  EXPECT_EQ(Bytes(data_packet.bytes.begin() + 25, data_packet.bytes.end()),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 3, 2, 1}));

  peers.b()->OnRecvNetworkData(data_packet.bytes.data(),
                               uint32_t(data_packet.bytes.size()));
  peers.clock().Advance(150);
  peers.b()->Tick();
  ASSERT_EQ(peers.adapter_b().sent.size(), 1u);
  const auto& ack = peers.adapter_b().sent[0];
  EXPECT_TRUE(ack.rtrans_internal);
  EXPECT_EQ(ack.message_type, 0u);
  EXPECT_EQ(ack.message_flag, 0);
  // 25 + 9: an empty relay sub-package still carries its type and flag, all zero, where the direct
  // build's acknowledgement has only the 4-byte sequence and comes to 29.
  ASSERT_EQ(ack.bytes.size(), 34u);
  EXPECT_EQ(Bytes(ack.bytes.begin(), ack.bytes.begin() + 13),
            Join({{0, 0, 0, 0, 0x00, 0x68, 0x00, 0x09, 0x10}, U32(1)}));
  EXPECT_EQ(Bytes(ack.bytes.begin() + 25, ack.bytes.end()), Bytes(9, 0));
}

}  // namespace
}  // namespace rtrans_core
