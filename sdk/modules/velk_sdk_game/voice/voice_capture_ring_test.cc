#include "sdk/modules/velk_sdk_game/voice/voice_capture_ring.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace velk {
namespace {

constexpr uint32_t kSize = VoiceCaptureRing::kSize;

std::vector<uint8_t> ReadAll(const VoiceCaptureRing& ring) {
  std::vector<uint8_t> out(ring.available());
  ring.Peek(ring.read_offset(), out.data(), ring.available());
  return out;
}

// A packet of `bytes` whose head stores `stored_length` and whose body
// counts from `seed`.
std::vector<uint8_t> Packet(uint32_t bytes, uint32_t stored_length,
                            uint8_t seed) {
  std::vector<uint8_t> packet(bytes);
  for (uint32_t i = 0; i < bytes; ++i) packet[i] = uint8_t(seed + i);
  PutLe32(packet.data(), stored_length);
  return packet;
}

TEST(VoiceCaptureRingTest, PcmOverrunDropsTheOldestBytesPastTheGuard) {
  VoiceCaptureRing ring;
  ASSERT_TRUE(ring.Allocate());
  std::vector<uint8_t> stream(3 * 8820);
  for (size_t i = 0; i < stream.size(); ++i)
    stream[i] = uint8_t(i * 7 + i / 251);
  for (int i = 0; i < 3; ++i) ring.WritePcm(&stream[i * 8820], 8820);
  // What waits is the newest data, contiguous, two bytes short of the ring.
  ASSERT_EQ(ring.available(), kSize - 2);
  EXPECT_EQ(ReadAll(ring),
            std::vector<uint8_t>(stream.end() - (kSize - 2), stream.end()));
}

TEST(VoiceCaptureRingTest, PcmWritesWithoutOverrunKeepEverything) {
  VoiceCaptureRing ring;
  ASSERT_TRUE(ring.Allocate());
  std::vector<uint8_t> a(8820, 1), b(8820, 2);
  ring.WritePcm(a.data(), 8820);
  ring.Consume(8000);
  ring.WritePcm(b.data(), 8820);
  ring.WritePcm(a.data(), 8820);  // wraps, still clear of R
  EXPECT_EQ(ring.available(), 820u + 2 * 8820);
}

TEST(VoiceCaptureRingTest, OpusOverrunDropsWholePackets) {
  VoiceCaptureRing ring;
  ASSERT_TRUE(ring.Allocate());
  std::vector<std::vector<uint8_t>> packets;
  for (uint8_t i = 0; i < 5; ++i) {
    packets.push_back(Packet(5000, 5000, uint8_t(i * 40)));
    ring.WriteOpus(packets.back().data(), 5000);
  }
  // 25000 bytes do not fit: the first packet went, the rest is whole.
  std::vector<uint8_t> expected;
  for (int i = 1; i < 5; ++i) {
    expected.insert(expected.end(), packets[i].begin(), packets[i].end());
  }
  EXPECT_EQ(ReadAll(ring), expected);
}

TEST(VoiceCaptureRingTest, AStoredLengthThatCannotBeAPacketEmptiesTheRing) {
  for (uint32_t bad : {0u, 11u, kOpusFrameBytesMax}) {
    VoiceCaptureRing ring;
    ASSERT_TRUE(ring.Allocate());
    const std::vector<uint8_t> broken = Packet(8000, bad, 1);
    ring.WriteOpus(broken.data(), 8000);
    const std::vector<uint8_t> next = Packet(5000, 5000, 2);
    ring.WriteOpus(next.data(), 5000);
    ring.WriteOpus(next.data(), 5000);
    // This one overruns the broken packet: it is never followed.
    const std::vector<uint8_t> last = Packet(5000, 5000, 3);
    ring.WriteOpus(last.data(), 5000);
    EXPECT_EQ(ReadAll(ring), last) << bad;
  }
}

TEST(VoiceCaptureRingTest, AFreedRingReadsAsEmpty) {
  VoiceCaptureRing ring;
  ASSERT_TRUE(ring.Allocate());
  std::vector<uint8_t> a(882, 5);
  ring.WritePcm(a.data(), 882);
  ring.Free();
  EXPECT_TRUE(ring.empty());
  ring.WritePcm(a.data(), 882);  // nothing to write into: ignored
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace velk
