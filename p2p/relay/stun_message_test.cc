// The STUN encoder and decoder against hand-made datagrams: what the NAT type
// check sends, what servers answer, and the malformed answers it must live
// with.
#include "p2p/relay/stun_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velk::service {
namespace {

using Bytes = std::vector<uint8_t>;

// All 16 bytes differ from one another, so an id that is shifted, cut or reordered fails a
// comparison.
constexpr uint8_t kId[kStunIdSize] = {2, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 6,  7,
                                      8, 9,    10,   11,   12,   13,   14, 15};

// Builds the 20-byte header by hand, high byte first and apart from the encoder, so an encoder
// mistake cannot cancel itself out in the expected bytes. The length is taken as given, which lets
// a test declare one that disagrees with what follows.
Bytes Header(uint16_t type, uint16_t length) {
  Bytes b = {uint8_t(type >> 8), uint8_t(type), uint8_t(length >> 8),
             uint8_t(length)};
  b.insert(b.end(), kId, kId + kStunIdSize);
  return b;
}

void Append(Bytes* b, std::initializer_list<uint8_t> bytes) {
  b->insert(b->end(), bytes);
}

// 28 bytes are the 20-byte header, a 4-byte attribute head and a 4-byte value. The header's length
// is 8 because it leaves the header itself out. With both flags false the attribute is still sent,
// with a zero value.
TEST(StunMessageTest, BindingRequestIsTwentyEightBytesWithChangeRequest) {
  struct Case {
    bool change_ip;
    bool change_port;
    uint8_t flags;
  } kCases[] = {{true, false, 4}, {false, true, 2}, {false, false, 0}};
  for (const Case& c : kCases) {
    uint8_t buffer[64];
    const size_t size =
        StunMsgEncode(StunBuildBindingRequest(kId, c.change_ip, c.change_port),
                      buffer, sizeof buffer);
    Bytes expected = Header(0x0001, 8);
    Append(&expected, {0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, c.flags});
    // A wrong size ends the test here, before that many bytes are read back from the buffer.
    ASSERT_EQ(size, 28u);
    EXPECT_EQ(Bytes(buffer, buffer + size), expected) << int(c.flags);
  }
}

// Each address takes 12 bytes, a 4-byte head and an 8-byte value, so three of them give a length
// of 36 and a message of 56 bytes. The three addresses differ, so a mix-up between the attributes
// shows.
TEST(StunMessageTest, ResponseRoundTripsAndTooSmallBufferWritesNothing) {
  StunMessage response;
  response.type = kStunBindingResponse;
  std::memcpy(response.id, kId, kStunIdSize);
  response.has_mapped_address = true;
  response.mapped_address = {0x7F000009, 40000};
  response.has_source_address = true;
  response.source_address = {0x7F000002, 3478};
  response.has_changed_address = true;
  response.changed_address = {0x7F000003, 3479};
  uint8_t buffer[128];
  const size_t size = StunMsgEncode(response, buffer, sizeof buffer);
  ASSERT_EQ(size, 20u + 3 * 12);
  StunMessage back;
  ASSERT_TRUE(StunMsgDecode(buffer, size, &back));
  EXPECT_EQ(back.type, kStunBindingResponse);
  EXPECT_EQ(back.length, 36);
  EXPECT_EQ(std::memcmp(back.id, kId, kStunIdSize), 0);
  EXPECT_EQ(back.mapped_address, response.mapped_address);
  EXPECT_EQ(back.source_address, response.source_address);
  EXPECT_EQ(back.changed_address, response.changed_address);
  EXPECT_FALSE(back.has_change_request);
  // With 55 bytes for a 56-byte message the encoder must report 0, not the size of the part that
  // fits.
  EXPECT_EQ(StunMsgEncode(response, buffer, size - 1), 0u);
}

// The buffer has ample room for both messages, so a result of 0 means a refusal and not a lack of
// space.
TEST(StunMessageTest, MessageWithPasswordOrIntegrityIsRefused) {
  StunMessage message = StunBuildBindingRequest(kId, false, false);
  message.has_password = true;
  message.password = "secret12";
  uint8_t buffer[128];
  EXPECT_EQ(StunMsgEncode(message, buffer, sizeof buffer), 0u);
  // The password flag is taken back first, so the second refusal is tested with the integrity flag
  // as the one raised.
  message.has_password = false;
  message.has_message_integrity = true;
  EXPECT_EQ(StunMsgEncode(message, buffer, sizeof buffer), 0u);
}

// What a decode left behind.
struct Decoded {
  // The decoder's return value. False does not mean that the message is empty: attributes read
  // before the stop stay in it.
  bool whole;
  bool mapped;
  bool changed;
};

// Reads the flags from the message whatever the decoder returned, because the tests are about what
// remains after a refusal.
Decoded Decode(const Bytes& datagram, StunMessage* out) {
  const bool whole = StunMsgDecode(datagram.data(), datagram.size(), out);
  return {whole, out->has_mapped_address, out->has_changed_address};
}

TEST(StunMessageTest, DecoderKeepsWhatPrecedesAStop) {
  const std::initializer_list<uint8_t> kMapped = {
      0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x9C, 0x40, 0x7F, 0x00, 0x00, 0x09};
  // The bad attributes declare lengths at odds with their type or with the bytes left: "runs past
  // the end" claims 12 value bytes where 8 remain. The two unknown types show the boundary: 0x0020
  // stops the decoder, while 0x8050 is stepped over and the changed address behind it is read.
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> after_mapped;
    Decoded expected;
  } kCases[] = {
      {"changed address",
       {0x00, 0x05, 0x00, 0x08, 0, 1, 0, 80, 127, 0, 0, 3},
       {true, true, true}},
      {"address length 7",
       {0x00, 0x05, 0x00, 0x07, 0, 1, 0, 80, 127, 0, 0, 3},
       {false, true, false}},
      {"family 2",
       {0x00, 0x05, 0x00, 0x08, 0, 2, 0, 80, 127, 0, 0, 3},
       {false, true, false}},
      {"runs past the end",
       {0x00, 0x05, 0x00, 0x0C, 0, 1, 0, 80, 127, 0, 0, 3},
       {false, true, false}},
      {"unknown below 0x8000",
       {0x00, 0x20, 0x00, 0x08, 0, 1, 0, 80, 1, 2, 3, 4},
       {false, true, false}},
      {"unknown from 0x8000 skipped",
       {0x80, 0x50, 0x00, 0x04, 1, 2,  3,   4, 0x00, 0x05,
        0x00, 0x08, 0,    1,    0, 80, 127, 0, 0,    3},
       {true, true, true}},
      {"change request of 2 bytes",
       {0x00, 0x03, 0x00, 0x02, 0, 0, 0, 0},
       {false, true, false}},
      {"half an attribute head", {0x00, 0x05}, {false, true, false}},
  };
  for (const Case& c : kCases) {
    Bytes datagram;
    Append(&datagram, kMapped);
    Append(&datagram, c.after_mapped);
    // The header's length is taken from the real attribute bytes, 12 + 12 = 24 in the first case,
    // so a refusal comes from the attribute and not from a length mismatch.
    Bytes full = Header(kStunBindingResponse, uint16_t(datagram.size()));
    full.insert(full.end(), datagram.begin(), datagram.end());
    StunMessage message;
    const Decoded got = Decode(full, &message);
    EXPECT_EQ(got.whole, c.expected.whole) << c.name;
    EXPECT_EQ(got.mapped, c.expected.mapped) << c.name;
    EXPECT_EQ(got.changed, c.expected.changed) << c.name;
    // The value is compared too, so a later attribute that is refused must not have overwritten
    // it.
    EXPECT_EQ(message.mapped_address, (StunAddress{0x7F000009, 40000}))
        << c.name;
  }
}

// The header declares 12 bytes but 16 follow, the last four being filler. The mapped address
// inside is well formed and still must not be taken, whereas type and id are kept.
TEST(StunMessageTest, LengthThatDisagreesWithTheHeaderKeepsOnlyTheHeader) {
  Bytes datagram = Header(kStunBindingResponse, 12);
  Append(&datagram, {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x9C, 0x40, 0x7F, 0x00,
                     0x00, 0x09, 0xEE, 0xEE, 0xEE, 0xEE});
  StunMessage message;
  EXPECT_FALSE(StunMsgDecode(datagram.data(), datagram.size(), &message));
  EXPECT_EQ(message.type, kStunBindingResponse);
  EXPECT_EQ(message.id[0], 2);
  EXPECT_FALSE(message.has_mapped_address);
  // 19 bytes are one short of a header. The message is reused from the call above, so just the
  // return value is checked here.
  EXPECT_FALSE(StunMsgDecode(datagram.data(), 19, &message));
}

// The sample IPv4 response of RFC 5769: a server of the later revision,
// whose first attribute below 0x8000 is XOR-MAPPED-ADDRESS.
TEST(StunMessageTest, LaterRevisionSampleStopsAtXorMappedAddress) {
  const Bytes kSample = {
      0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01,
      0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b,
      0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
      0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
      0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3,
      0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
      0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
  // The declared length 0x003c is 60, and 20 + 60 gives the 80 bytes present. The header therefore
  // agrees with the datagram, and the refusal below comes from the attributes.
  ASSERT_EQ(kSample.size(), 80u);
  StunMessage message;
  EXPECT_FALSE(StunMsgDecode(kSample.data(), kSample.size(), &message));
  EXPECT_EQ(message.type, kStunBindingResponse);
  EXPECT_EQ(message.length, 60);
  // 0x21 opens the later revision's magic cookie. This decoder treats those four bytes as the
  // start of its 16-byte id.
  EXPECT_EQ(message.id[0], 0x21);
  EXPECT_FALSE(message.has_mapped_address);
  // The integrity attribute (0x0008) comes after XOR-MAPPED-ADDRESS, so a decoder that has stopped
  // does not reach it.
  EXPECT_FALSE(message.has_message_integrity);
}

}  // namespace
}  // namespace velk::service
