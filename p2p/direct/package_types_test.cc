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

TEST(PackageTypesTest, SentTypesFollowThePackageSequence) {
  PackageTypes types;
  types.NoteSent(true, 1, 7);
  types.NoteSent(true, 2, 7);
  types.NoteSent(true, 3, 9);
  types.NoteSent(false, 1, 4);
  struct Case {
    bool reliable;
    uint32_t seq;
    uint32_t type;
  } const kCases[] = {
      {true, 0, 0}, {true, 1, 7},  {true, 2, 7},  {true, 3, 9},
      {true, 8, 9}, {false, 1, 4}, {false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(types.SentType(c.reliable, c.seq), c.type);
    const std::vector<uint8_t> d = Datagram(c.reliable, c.seq);
    EXPECT_EQ(types.TypeOfDatagram(d.data(), static_cast<uint32_t>(d.size())),
              c.type);
  }
  // An acknowledgement carries no package; bytes that do not read are 0.
  const std::vector<uint8_t> ack = Datagram(true, 3, false);
  EXPECT_EQ(types.TypeOfDatagram(ack.data(), static_cast<uint32_t>(ack.size())),
            0u);
  const uint8_t junk[3] = {1, 2, 3};
  EXPECT_EQ(types.TypeOfDatagram(junk, 3), 0u);
  EXPECT_EQ(types.TypeOfDatagram(nullptr, 10), 0u);
  // A sequence noted again (its send was refused) takes the newer type.
  types.NoteSent(true, 3, 5);
  EXPECT_EQ(types.SentType(true, 3), 5u);
  EXPECT_EQ(types.SentType(true, 2), 7u);
}

TEST(PackageTypesTest, ArrivedTypesAreTakenOnceAtDelivery) {
  PackageTypes types;
  // Out of order, a fragment twice; a peer of today's format sends 0.
  for (auto [seq, type] : {std::pair{2u, 8u}, {1u, 7u}, {2u, 8u}, {3u, 0u}}) {
    const std::vector<uint8_t> d = Datagram(true, seq);
    types.NoteArrivedDatagram(d.data(), static_cast<uint32_t>(d.size()), type);
  }
  EXPECT_EQ(types.TakeDelivered(true, 1), 7u);
  EXPECT_EQ(types.TakeDelivered(true, 2), 8u);
  EXPECT_EQ(types.TakeDelivered(true, 2), 0u);  // taken
  EXPECT_EQ(types.TakeDelivered(true, 3), 0u);
  // The streams are apart; a 0 clears what an older stream left.
  types.NoteArrived(false, 5, 6);
  EXPECT_EQ(types.TakeDelivered(true, 5), 0u);
  types.NoteArrived(false, 5, 0);
  EXPECT_EQ(types.TakeDelivered(false, 5), 0u);
}

TEST(PackageTypesTest, WhatIsKeptIsBounded) {
  PackageTypes types;
  for (uint32_t seq = 1; seq <= PackageTypes::kMaxKept + 10; ++seq) {
    types.NoteSent(true, seq, seq);  // every package a new type
    types.NoteArrived(true, seq, seq);
  }
  EXPECT_EQ(types.SentType(true, 5), 0u);  // forgotten
  EXPECT_EQ(types.SentType(true, PackageTypes::kMaxKept + 10),
            PackageTypes::kMaxKept + 10);
  EXPECT_EQ(types.TakeDelivered(true, 5), 0u);
  EXPECT_EQ(types.TakeDelivered(true, PackageTypes::kMaxKept + 10),
            PackageTypes::kMaxKept + 10);
}

}  // namespace
}  // namespace velk::service
