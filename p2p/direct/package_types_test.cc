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

// The flag an arriving datagram's package carried (field 5) goes with its
// type; none, 0 or a value no flag has reads as the game network's.
TEST(PackageTypesTest, TheArrivedFlagGoesWithTheType) {
  PackageTypes types;
  for (auto [seq, flag] :
       {std::pair{1u, 101u}, {2u, 1u}, {3u, 0u}, {4u, 0xFA57u}}) {
    const std::vector<uint8_t> d = Datagram(false, seq);
    types.NoteArrivedDatagram(d.data(), static_cast<uint32_t>(d.size()), 9,
                              flag);
  }
  EXPECT_EQ(types.TakeDelivered(false, 1), Tag(9, kRoomChatMessageFlag));
  for (uint32_t seq : {2u, 3u, 4u}) {
    EXPECT_EQ(types.TakeDelivered(false, seq), Tag(9)) << seq;
  }
}

TEST(PackageTypesTest, ArrivedTypesAreTakenOnceAtDelivery) {
  PackageTypes types;
  // Out of order, a fragment twice; a peer of today's format sends 0.
  for (auto [seq, type] : {std::pair{2u, 8u}, {1u, 7u}, {2u, 8u}, {3u, 0u}}) {
    const std::vector<uint8_t> d = Datagram(true, seq);
    types.NoteArrivedDatagram(d.data(), static_cast<uint32_t>(d.size()), type,
                              kNetworkApiMessageFlag);
  }
  // A package offered but not taken yet keeps its tag for the next offer.
  EXPECT_EQ(types.ArrivedTag(true, 1), Tag(7));
  EXPECT_EQ(types.ArrivedTag(true, 1), Tag(7));
  EXPECT_EQ(types.TakeDelivered(true, 1), Tag(7));
  EXPECT_EQ(types.ArrivedTag(true, 1), Tag(0));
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

// Notes out of order land in their place: one taken is found whatever
// came after it, an untagged one clears its own number alone, and a
// delivery takes what is kept for older packages with it, never a newer
// one's.
TEST(PackageTypesTest, NotesOutOfOrderKeepTheirPlaces) {
  PackageTypes types;
  for (uint32_t seq : {10u, 30u, 20u, 50u, 40u, 60u}) {
    types.NoteArrived(false, seq, Tag(seq));
  }
  types.NoteArrived(false, 30, Tag(0));   // untagged: 30 alone is cleared
  types.NoteArrived(false, 40, Tag(41));  // noted again: the newest holds
  EXPECT_EQ(types.ArrivedTag(false, 20), Tag(20));
  EXPECT_EQ(types.ArrivedTag(false, 30), Tag(0));
  EXPECT_EQ(types.ArrivedTag(false, 40), Tag(41));
  EXPECT_EQ(types.TakeDelivered(false, 35), Tag(0));  // takes 10 and 20
  EXPECT_EQ(types.ArrivedTag(false, 10), Tag(0));
  EXPECT_EQ(types.ArrivedTag(false, 20), Tag(0));
  EXPECT_EQ(types.ArrivedTag(false, 50), Tag(50));
  types.NoteArrived(false, 45, Tag(45));
  EXPECT_EQ(types.TakeDelivered(false, 45), Tag(45));  // and 40 with it
  EXPECT_EQ(types.ArrivedTag(false, 40), Tag(0));
  EXPECT_EQ(types.TakeDelivered(false, 50), Tag(50));
  EXPECT_EQ(types.TakeDelivered(false, 60), Tag(60));
  EXPECT_EQ(types.TakeDelivered(false, 60), Tag(0));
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
