#include "p2p/rtrans/packet_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace rtrans_core {
namespace {

// Every length from none past the largest datagram, at every alignment the
// folding's loads meet, from the start and going on from a former answer:
// the same value zlib answers.
TEST(PacketCrcTest, AnswersWhatZlibAnswers) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(2100 + 16);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (size_t size = 0; size <= 2100; ++size) {
      for (size_t offset = 0; offset < 16; offset += 5) {
        const uint8_t* data = bytes.data() + offset;
        ASSERT_EQ(PacketCrc32(seed, data, size),
                  crc32(seed, data, static_cast<uInt>(size)))
            << "seed " << seed << " size " << size << " offset " << offset;
      }
    }
  }
}

// Pieces in a row answer what the whole does, as a packet's checksum is
// taken around its own field.
TEST(PacketCrcTest, PiecesGoOnFromEachOther) {
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  const uint32_t whole = PacketCrc32(0, bytes.data(), bytes.size());
  for (size_t cut : {0, 3, 16, 17, 150, 300}) {
    EXPECT_EQ(PacketCrc32(PacketCrc32(0, bytes.data(), cut), bytes.data() + cut,
                          bytes.size() - cut),
              whole)
        << cut;
  }
  EXPECT_EQ(PacketCrc32(0, nullptr, 0), 0u);
}

}  // namespace
}  // namespace rtrans_core
