#include "p2p/direct/package_types.h"

#include <gtest/gtest.h>

#include <vector>

#include "p2p/rtrans/packet_head.h"

namespace velk::service {
namespace {

// A transport datagram of package `package_seq` with `data_bytes` of data.
std::vector<uint8_t> Datagram(bool reliable, uint32_t package_seq,
                              bool with_data = true) {
  rtrans_core::RtransPacketHead head;
  head.packet_seq = 1;
  head.flags = (with_data ? rtrans_core::kFlagData : 0) |
               (reliable ? rtrans_core::kFlagReliable : 0);
  head.has_ack = true;
  std::vector<uint8_t> bytes(64);
  const uint32_t size = head.Serialize(bytes.data(), 64, 6);
  EXPECT_NE(size, 0u);
  rtrans_core::PutU32(bytes.data() + size, package_seq);
  bytes.resize(size + 6);
  return bytes;
}

PackageTag Tag(uint32_t type, uint8_t flag = kNetworkApiMessageFlag) {
  return PackageTag{type, flag};
}

TEST(PackageTypesTest, SentTypesFollowThePackageSequence) {
  PackageTypes types;
  types.NoteSent(true, 1, Tag(7));
  types.NoteSent(true, 2, Tag(7));
  types.NoteSent(true, 3, Tag(9));
  types.NoteSent(false, 1, Tag(4, kRoomChatMessageFlag));
  struct Case {
    bool reliable;
    uint32_t seq;
    PackageTag tag;
  } const kCases[] = {
      {true, 0, Tag(0)},  {true, 1, Tag(7)},
      {true, 2, Tag(7)},  {true, 3, Tag(9)},
      {true, 8, Tag(9)},  {false, 1, Tag(4, kRoomChatMessageFlag)},
      {false, 0, Tag(0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(types.SentTag(c.reliable, c.seq), c.tag);
    const std::vector<uint8_t> d = Datagram(c.reliable, c.seq);
    EXPECT_EQ(types.TagOfDatagram(d.data(), static_cast<uint32_t>(d.size())),
              c.tag);
  }
  // An acknowledgement carries no package; bytes that do not read are 0.
  const std::vector<uint8_t> ack = Datagram(true, 3, false);
  EXPECT_EQ(types.TagOfDatagram(ack.data(), static_cast<uint32_t>(ack.size())),
            Tag(0));
  const uint8_t junk[3] = {1, 2, 3};
  EXPECT_EQ(types.TagOfDatagram(junk, 3), Tag(0));
  EXPECT_EQ(types.TagOfDatagram(nullptr, 10), Tag(0));
  // A sequence noted again (its send was refused) takes the newer type.
  types.NoteSent(true, 3, Tag(5));
  EXPECT_EQ(types.SentTag(true, 3), Tag(5));
  EXPECT_EQ(types.SentTag(true, 2), Tag(7));
}

// Another consumer's flag rides in the head's reserved item, which the
// transport reads and ignores: the datagram reads as before, 2 bytes
// longer; the game network's flag leaves the datagram as it was.
TEST(PackageTypesTest, TheFlagRidesInTheHeadsReservedItem) {
  const std::vector<uint8_t> d = Datagram(false, 4);
  std::vector<uint8_t> flagged;
  EXPECT_FALSE(PackageTypes::WithFlag(d.data(), static_cast<uint32_t>(d.size()),
                                      kNetworkApiMessageFlag, &flagged));
  ASSERT_TRUE(PackageTypes::WithFlag(d.data(), static_cast<uint32_t>(d.size()),
                                     kRoomChatMessageFlag, &flagged));
  EXPECT_EQ(flagged.size(), d.size() + 2);
  rtrans_core::RtransPacketHead plain, head;
  ASSERT_TRUE(plain.Unserialize(d.data(), static_cast<uint32_t>(d.size())));
  ASSERT_TRUE(
      head.Unserialize(flagged.data(), static_cast<uint32_t>(flagged.size())));
  EXPECT_TRUE(head.has_reserved16);
  EXPECT_EQ(head.reserved16, kRoomChatMessageFlag);
  EXPECT_EQ(head.flags & 0x07, plain.flags & 0x07);
  EXPECT_EQ(head.ack_seq, plain.ack_seq);
  EXPECT_EQ(head.length, plain.length);
  EXPECT_EQ(rtrans_core::GetU32(head.sub_package), 4u);
  PackageTypes types;
  types.NoteArrivedDatagram(flagged.data(),
                            static_cast<uint32_t>(flagged.size()), 9);
  EXPECT_EQ(types.TakeDelivered(false, 4), Tag(9, kRoomChatMessageFlag));
}

// A head whose reserved item the transport set keeps it: the flag does not
// overwrite the transport's own mark.
TEST(PackageTypesTest, AReservedItemTheTransportSetIsKept) {
  rtrans_core::RtransPacketHead head;
  head.packet_seq = 1;
  head.flags = rtrans_core::kFlagData;
  head.has_reserved16 = true;
  head.reserved16 = 0xFA57;
  std::vector<uint8_t> d(64);
  const uint32_t size = head.Serialize(d.data(), 64, 6);
  ASSERT_NE(size, 0u);
  rtrans_core::PutU32(d.data() + size, 4);
  d.resize(size + 6);
  std::vector<uint8_t> flagged;
  EXPECT_FALSE(PackageTypes::WithFlag(d.data(), static_cast<uint32_t>(d.size()),
                                      kRoomChatMessageFlag, &flagged));
  EXPECT_TRUE(flagged.empty());
  // Read back, such a mark is no flag.
  PackageTypes types;
  types.NoteArrivedDatagram(d.data(), static_cast<uint32_t>(d.size()), 9);
  EXPECT_EQ(types.TakeDelivered(false, 4), Tag(9));
}

TEST(PackageTypesTest, ArrivedTypesAreTakenOnceAtDelivery) {
  PackageTypes types;
  // Out of order, a fragment twice; a peer of today's format sends 0.
  for (auto [seq, type] : {std::pair{2u, 8u}, {1u, 7u}, {2u, 8u}, {3u, 0u}}) {
    const std::vector<uint8_t> d = Datagram(true, seq);
    types.NoteArrivedDatagram(d.data(), static_cast<uint32_t>(d.size()), type);
  }
  EXPECT_EQ(types.TakeDelivered(true, 1), Tag(7));
  EXPECT_EQ(types.TakeDelivered(true, 2), Tag(8));
  EXPECT_EQ(types.TakeDelivered(true, 2), Tag(0));  // taken
  EXPECT_EQ(types.TakeDelivered(true, 3), Tag(0));
  // The streams are apart; an untagged one clears what an older stream
  // left.
  types.NoteArrived(false, 5, Tag(6));
  EXPECT_EQ(types.TakeDelivered(true, 5), Tag(0));
  types.NoteArrived(false, 5, Tag(0));
  EXPECT_EQ(types.TakeDelivered(false, 5), Tag(0));
}

TEST(PackageTypesTest, WhatIsKeptIsBounded) {
  PackageTypes types;
  for (uint32_t seq = 1; seq <= PackageTypes::kMaxKept + 10; ++seq) {
    types.NoteSent(true, seq, Tag(seq));  // every package a new type
    types.NoteArrived(true, seq, Tag(seq));
  }
  constexpr uint32_t kLast = PackageTypes::kMaxKept + 10;
  EXPECT_EQ(types.SentTag(true, 5), Tag(0));  // forgotten
  EXPECT_EQ(types.SentTag(true, kLast), Tag(kLast));
  EXPECT_EQ(types.TakeDelivered(true, 5), Tag(0));
  EXPECT_EQ(types.TakeDelivered(true, kLast), Tag(kLast));
}

}  // namespace
}  // namespace velk::service
