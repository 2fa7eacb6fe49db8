/*
 * Round trips between the packet writer and the decoder, checked by sample counts, by likeness to
 * the input and byte for byte. The fixture owns one encoder, one decoder and the WAV file's PCM.
 * EncodePacket runs the writer's Begin, Encode and Finish in that order, which the header and the
 * lengths depend on, and Decode hands the result to DecodeVoiceData. Tests for refusals start from
 * such a buffer and then join, shorten or overwrite parts of it, so that one known difference
 * decides the result. The frame size and the error mapping are plain tables and need no codec.
 */
#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/modules/velk_sdk_game/voice/voice_capture_test_support.h"

namespace velk {
namespace {

// What opus_encoder_create returns has to go back through opus_encoder_destroy, not through
// delete, so the unique_ptr needs its own deleter.
struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// GoogleTest builds a new fixture for each test, so codec state does not pass from one test to the
// next. Within one test all calls share the same encoder and decoder.
class VoiceOpusCodecTest : public ::testing::Test {
 protected:
  VoiceOpusCodecTest() {
    int err = 0;
    encoder_.reset(opus_encoder_create(kVoiceOpusSampleRate, 1,
                                       OPUS_APPLICATION_AUDIO, &err));
    decoder_.reset(opus_decoder_create(kVoiceOpusSampleRate, 1, &err));
    ApplyVoiceEncoderSettings(encoder_.get());
    pcm_ = testing::VoiceWavPcm();
  }

  // One Opus voice buffer of the first `bytes` of the fixture.
  std::vector<uint8_t> EncodePacket(uint32_t bytes,
                                    uint32_t* frames = nullptr) {
    // The capacity given to the writer. The vector is cut to Finish's length below, since the
    // decoder compares the size passed to it with the total in the header.
    std::vector<uint8_t> out(22050);
    // A new writer for each call makes every packet the first of its stream. Nothing is then
    // encoded ahead of it, and the skip count in its head is the encoder's lookahead alone.
    VoicePacketWriter writer(encoder_.get(), out.data(),
                             static_cast<uint32_t>(out.size()),
                             OpusFrameSamplesForPacket(bytes));
    EXPECT_TRUE(writer.Begin());
    EXPECT_GT(writer.Encode(pcm_.data(), bytes), 0);
    out.resize(writer.Finish());
    if (frames != nullptr) *frames = writer.frames();
    return out;
  }

  VelkResult Decode(const std::vector<uint8_t>& data, std::vector<uint8_t>* pcm,
                    uint32_t* written) {
    // The size of `pcm` is the room offered and is not changed here; how much of it holds sound is
    // told by `written` alone.
    return DecodeVoiceData(decoder_.get(), data.data(),
                           static_cast<uint32_t>(data.size()), pcm->data(),
                           static_cast<uint32_t>(pcm->size()), written);
  }

  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder_;
  std::vector<uint8_t> pcm_;
};

// Each threshold is tried on both sides: 480 bytes still give 120 samples and 481 give 240, and so
// on up to 5760 and 5761. The first three rows are packet sizes used in the tests below; 882, for
// example, lies between 481 and 960 and so gets 240.
TEST(VoiceOpusFrameTest, PacketSizeChoosesTheFrame) {
  struct Case {
    uint32_t packet_bytes;
    int frame_samples;
  } const kCases[] = {{882, 240},  {2646, 960}, {8820, 2880}, {480, 120},
                      {481, 240},  {960, 240},  {961, 480},   {1920, 480},
                      {1921, 960}, {3840, 960}, {3841, 1920}, {5760, 1920},
                      {5761, 2880}};
  for (const Case& c : kCases) {
    EXPECT_EQ(OpusFrameSamplesForPacket(c.packet_bytes), c.frame_samples)
        << c.packet_bytes;
  }
}

// Opus returns counts as positive numbers, so 17 must count as success just as 0 does. The last
// two rows stand for the errors without a result of their own.
TEST(VoiceOpusResultTest, OpusErrorsMapToResults) {
  struct Case {
    int opus;
    VelkResult result;
  } const kCases[] = {{0, kSuccess},
                      {17, kSuccess},
                      {OPUS_INVALID_PACKET, kErrorVoiceCaptureInvalidData},
                      {OPUS_BUFFER_TOO_SMALL, kErrorBufferTooSmall},
                      {OPUS_BAD_ARG, kErrorInvalidParam},
                      {OPUS_INTERNAL_ERROR, kFailure},
                      {OPUS_ALLOC_FAIL, kFailure}};
  for (const Case& c : kCases) {
    EXPECT_EQ(OpusResultToVelk(c.opus), c.result) << c.opus;
  }
}

TEST_F(VoiceOpusCodecTest, BufferHeaderAndPacketHeadAreLaidOutByteForByte) {
  uint32_t frames = 0;
  const std::vector<uint8_t> data = EncodePacket(882, &frames);
  opus_int32 lookahead = 0;
  // The skip count expected in the head is asked of the encoder itself, so the test does not
  // depend on the lookahead of one Opus release.
  opus_encoder_ctl(encoder_.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  const uint32_t total = static_cast<uint32_t>(data.size());
  // Fields are little-endian: 882 is 0x0372 and is stored as 0x72, 0x03. The packet length counts
  // its own 12-byte head but not the buffer header, hence total - 8. The upper two bytes of both
  // lengths are 0 because the output holds at most 22050 bytes.
  const uint8_t expected[20] = {uint8_t(total),
                                uint8_t(total >> 8),
                                0,
                                0,  // total length
                                0,
                                0,  // version
                                1,
                                0,  // format: Opus
                                uint8_t(total - 8),
                                uint8_t((total - 8) >> 8),
                                0,
                                0,  // packet length
                                0x72,
                                0x03,
                                0,
                                0,  // 882 PCM bytes
                                uint8_t(lookahead),
                                uint8_t(lookahead >> 8),
                                0,
                                0};
  ASSERT_GE(data.size(), sizeof expected);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 20),
            std::vector<uint8_t>(expected, expected + 20));
  // 441 samples fill two 240-sample frames, the second padded; silent frames
  // follow until the lookahead is covered too.
  const uint32_t covering = (441 + lookahead + 239) / 240;
  // One PCM sample counts as one encoder sample here, so 882 bytes are 441. With a lookahead of
  // 312, say, 753 samples must be covered: (441 + 312 + 239) / 240 gives 4 frames, as 3 would hold
  // only 720.
  EXPECT_EQ(frames, std::max<uint32_t>(2, covering));
  // The frames begin after the 8-byte header and the 12-byte head. Each has a 16-bit length in
  // front that does not count itself, so a step is 2 plus that length. Ending exactly at `total`
  // shows that no byte is left over.
  uint32_t walked = 20;
  for (uint32_t i = 0; i < frames; ++i) {
    ASSERT_LE(walked + 2, total);
    walked += 2 + GetLe16(&data[walked]);
  }
  EXPECT_EQ(walked, total);
}

TEST_F(VoiceOpusCodecTest, OpusDecodesToEachPacketsCountAndFollowsTheInput) {
  // These sizes run through four frame sizes: 240, 480, 960 (for both 2646 and 3528) and 2880
  // samples.
  for (uint32_t bytes : {882u, 1764u, 2646u, 3528u, 8820u}) {
    const std::vector<uint8_t> data = EncodePacket(bytes);
    uint32_t needed = 0;
    ASSERT_EQ(DecodeVoiceData(decoder_.get(), data.data(),
                              static_cast<uint32_t>(data.size()), nullptr, 0,
                              &needed),
              kSuccess);
    // For Opus data the size query answers twice the recorded count, so 882 bytes ask for 1764,
    // while the decoding below writes just 882. Callers must go by `written`, not by the size of
    // their buffer.
    EXPECT_EQ(needed, 2 * bytes);
    std::vector<uint8_t> pcm(needed);
    uint32_t written = 0;
    ASSERT_EQ(Decode(data, &pcm, &written), kSuccess) << bytes;
    EXPECT_EQ(written, bytes);
    // Opus is lossy, so the samples are compared by correlation and not for equality. It is taken
    // at lag 0, so a wrong skip count would shift the sound and lower it.
    EXPECT_GT(testing::PcmCorrelation(pcm.data(), pcm_.data(), bytes), 0.9)
        << bytes;
  }
}

TEST_F(VoiceOpusCodecTest, PacketsLaidEndToEndDecodeInTurn) {
  std::vector<uint8_t> one = EncodePacket(2646);
  std::vector<uint8_t> both = one;
  // A buffer has one header, followed by packets, so the second copy goes in without its first 8
  // bytes. The total must then be written anew, or the buffer would be refused for its length.
  both.insert(both.end(), one.begin() + 8, one.end());
  PutLe32(both.data(), static_cast<uint32_t>(both.size()));
  std::vector<uint8_t> pcm(2 * 2646);
  uint32_t written = 0;
  ASSERT_EQ(Decode(both, &pcm, &written), kSuccess);
  EXPECT_EQ(written, 2u * 2646);
  // Equal halves show that the first packet leaves nothing behind in the decoder that alters the
  // second.
  EXPECT_EQ(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 2646),
            std::vector<uint8_t>(pcm.begin() + 2646, pcm.end()));
}

// The broadband energy (the second difference, which a click passes and a
// voice's low band barely does) within 4 samples of the packet edges, per
// sample, over that elsewhere. The first packet starts the stream: its
// onset is the sound's own.
double EdgeEnergyRatio(const std::vector<int16_t>& pcm, size_t packet) {
  constexpr size_t kNear = 4;
  double near = 0, far = 0;
  size_t near_count = 0, far_count = 0;
  // Starting at the second packet leaves out the onset and also keeps i - 1 and i - 2 inside the
  // data.
  for (size_t i = packet; i < pcm.size(); ++i) {
    // Zero on a straight ramp, large at a jump: 0, 0, 100, 100 gives 100 and then -100.
    const double d = double(pcm[i]) - 2.0 * pcm[i - 1] + pcm[i - 2];
    const size_t into = i % packet;
    // With 882 samples to a packet, positions 0 to 3 and 878 to 881 are near an edge, and the
    // other 874 are far from one.
    if (into < kNear || packet - into <= kNear) {
      near += d * d;
      ++near_count;
    } else {
      far += d * d;
      ++far_count;
    }
  }
  // Without samples in both groups, or with no energy away from the edges, there is nothing to
  // divide by.
  if (near_count == 0 || far_count == 0 || far == 0) return 0;
  return (near / near_count) / (far / far_count);
}

// Speech and a sine in 80 ms packets, each packet decoded on its own as
// a peer gets it: no click at the edges beyond the sound's own there.
TEST_F(VoiceOpusCodecTest, PacketEdgesDoNotClick) {
  constexpr uint32_t kPacketBytes = 1764;  // 80 ms
  std::vector<int16_t> sine(22050);
  // A packet of 882 samples holds 26.4 periods of 330 Hz, so the phase differs from one edge to
  // the next, and the edges do not all fall on the same point of the wave.
  for (size_t i = 0; i < sine.size(); ++i) {
    sine[i] =
        static_cast<int16_t>(8000 * std::sin(2 * M_PI * 330.0 * i / 11025));
  }
  std::vector<int16_t> speech(pcm_.size() / 2);
  std::memcpy(speech.data(), pcm_.data(), speech.size() * 2);
  struct Case {
    const char* name;
    const std::vector<int16_t>* input;
  } const kCases[] = {{"sine", &sine}, {"speech", &speech}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t>& input = *c.input;
    std::vector<uint8_t> out(22050);
    // One writer serves the whole stream, unlike in EncodePacket. Begin resets the encoder for
    // each packet, but the writer keeps the stream's last samples and encodes them ahead of the
    // next packet, which is what lets the edges meet.
    VoicePacketWriter writer(encoder_.get(), out.data(),
                             static_cast<uint32_t>(out.size()),
                             OpusFrameSamplesForPacket(kPacketBytes));
    std::vector<int16_t> decoded;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    for (size_t at = 0; at + kPacketBytes <= input.size() * 2;
         at += kPacketBytes) {
      ASSERT_TRUE(writer.Begin());
      ASSERT_GT(writer.Encode(bytes + at, kPacketBytes), 0);
      out.resize(writer.Finish());
      std::vector<uint8_t> pcm(kPacketBytes);
      uint32_t written = 0;
      ASSERT_EQ(Decode(out, &pcm, &written), kSuccess);
      ASSERT_EQ(written, kPacketBytes);
      const size_t before = decoded.size();
      decoded.resize(before + kPacketBytes / 2);
      std::memcpy(decoded.data() + before, pcm.data(), kPacketBytes);
      // Back to full size for the next packet. The writer still holds the pointer from its
      // construction; it stays valid because neither resize goes beyond the vector's capacity, so
      // the storage does not move.
      out.resize(22050);
    }
    // As much at the edges as the input has there, give or take.
    const double input_ratio = EdgeEnergyRatio(input, kPacketBytes / 2);
    const double decoded_ratio = EdgeEnergyRatio(decoded, kPacketBytes / 2);
    // An input ratio of 1 allows the decoded sound up to 2.5. The added 0.5 leaves some room where
    // the input has almost no energy at its edges.
    EXPECT_LT(decoded_ratio, 2 * input_ratio + 0.5)
        << "the input's own: " << input_ratio;
  }
}

TEST_F(VoiceOpusCodecTest, ShortOutputKeepsTheWholePacketsOnly) {
  std::vector<uint8_t> one = EncodePacket(882);
  std::vector<uint8_t> both = one;
  both.insert(both.end(), one.begin() + 8, one.end());
  PutLe32(both.data(), static_cast<uint32_t>(both.size()));
  // Room for the first packet and 100 bytes of the second. The result reports the shortage, yet
  // `written` still counts the first packet and no part of the second.
  std::vector<uint8_t> pcm(882 + 100);
  uint32_t written = 0;
  EXPECT_EQ(Decode(both, &pcm, &written), kErrorBufferTooSmall);
  EXPECT_EQ(written, 882u);
}

TEST_F(VoiceOpusCodecTest, PcmComesBackUnchanged) {
  // PCM follows the buffer header directly, with no packet head, so the whole buffer is 890 bytes.
  // Its size query answers the exact payload and not twice the count.
  std::vector<uint8_t> data(8 + 882);
  WriteVoiceHeader(data.data(), static_cast<uint32_t>(data.size()),
                   kVoiceFormatPcm);
  std::copy(pcm_.begin(), pcm_.begin() + 882, data.begin() + 8);
  uint32_t needed = 0;
  ASSERT_EQ(
      DecodeVoiceData(decoder_.get(), data.data(), 890, nullptr, 0, &needed),
      kSuccess);
  EXPECT_EQ(needed, 882u);
  std::vector<uint8_t> pcm(882);
  uint32_t written = 0;
  ASSERT_EQ(Decode(data, &pcm, &written), kSuccess);
  EXPECT_EQ(written, 882u);
  EXPECT_EQ(pcm, std::vector<uint8_t>(pcm_.begin(), pcm_.begin() + 882));
  std::vector<uint8_t> small(881);
  EXPECT_EQ(Decode(data, &small, &written), kErrorBufferTooSmall);
}

TEST_F(VoiceOpusCodecTest, NullArgumentsAreInvalid) {
  std::vector<uint8_t> data = EncodePacket(882);
  uint32_t written = 0;
  EXPECT_EQ(DecodeVoiceData(decoder_.get(), nullptr, 100, nullptr, 0, &written),
            kErrorInvalidParam);
  // A null PCM buffer alone is a size query; it is invalid only when `pcm_written` is null as
  // well.
  EXPECT_EQ(
      DecodeVoiceData(decoder_.get(), data.data(),
                      static_cast<uint32_t>(data.size()), nullptr, 0, nullptr),
      kErrorInvalidParam);
  std::vector<uint8_t> pcm(4000);
  // The data is well formed and both outputs are given, so the null decoder alone decides the
  // result.
  EXPECT_EQ(
      DecodeVoiceData(nullptr, data.data(), static_cast<uint32_t>(data.size()),
                      pcm.data(), 4000, &written),
      kErrorVoiceCaptureInitFailed);
}

// Data from other players: every length is checked before it is followed, in
// the size query as in the decoding.
TEST_F(VoiceOpusCodecTest, MalformedBuffersAreInvalidData) {
  const std::vector<uint8_t> good = EncodePacket(882);
  const uint32_t size = static_cast<uint32_t>(good.size());
  // Each row overwrites one field of a good buffer. Offsets 0, 4 and 6 are the header's total,
  // version and format; 8, 12 and 16 are the packet's length, PCM count and skip count; 20 is the
  // first frame's length.
  struct Case {
    const char* name;
    uint32_t offset;  // field to overwrite
    uint32_t value;
    bool wide;                 // 32 bits, else 16
    int32_t length_delta = 0;  // encoded_length passed beside the header
  } const kCases[] = {
      {"length field disagrees", 0, size + 1, true},
      {"passed length disagrees", 0, size, true, -1},
      {"version 1", 4, 1, false},
      {"format 2", 6, 2, false},
      {"packet length 0", 8, 0, true},
      {"packet length below its head", 8, 11, true},
      {"packet length one past the end", 8, size - 8 + 1, true},
      {"frame length 0", 20, 0, false},
      {"frame length past the packet", 20, 0xFFFF, false},
      {"lookahead of a whole frame", 16, 2880, true},
      {"count beyond the frames", 12, 882 * 40, true},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> data = good;
    if (c.wide) {
      PutLe32(&data[c.offset], c.value);
    } else {
      PutLe16(&data[c.offset], static_cast<uint16_t>(c.value));
    }
    // The delta is converted to unsigned and the sum wraps, so -1 gives size - 1.
    const uint32_t length = size + c.length_delta;
    // The last row claims 882 * 40 = 35280 bytes, more than fits here, but the answer must still
    // be invalid data and not a buffer that is too small.
    std::vector<uint8_t> pcm(20000);
    uint32_t written = 0;
    EXPECT_EQ(DecodeVoiceData(decoder_.get(), data.data(), length, pcm.data(),
                              static_cast<uint32_t>(pcm.size()), &written),
              kErrorVoiceCaptureInvalidData)
        << c.name;
  }
  // The size query follows packet lengths only.
  for (uint32_t packet_length : {0u, 11u, size - 8 + 1}) {
    std::vector<uint8_t> data = good;
    // 0 and 11 are less than the 12-byte head a packet starts with; size - 8 + 1 ends one byte
    // past the buffer.
    PutLe32(&data[8], packet_length);
    uint32_t needed = 0;
    EXPECT_EQ(
        DecodeVoiceData(decoder_.get(), data.data(), size, nullptr, 0, &needed),
        kErrorVoiceCaptureInvalidData)
        << packet_length;
  }
  // The header agrees with the passed length in both cases, so that is not what fails: 0 is
  // shorter than a header, and 8 is a header with nothing after it.
  for (uint32_t length : {0u, 8u}) {
    std::vector<uint8_t> header(8);
    WriteVoiceHeader(header.data(), length, kVoiceFormatPcm);
    uint32_t needed = 0;
    EXPECT_EQ(DecodeVoiceData(decoder_.get(), header.data(), length, nullptr, 0,
                              &needed),
              kErrorVoiceCaptureInvalidData);
  }
}

}  // namespace
}  // namespace velk
