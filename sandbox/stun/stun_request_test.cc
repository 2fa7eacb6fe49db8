// The STUN stand-in's reading of both request forms and its answers: what a
// standard client finds in them, and that the library's own reader still
// reads the classic ones.
#include "sandbox/stun/stun_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velk::sandbox {
namespace {

using service::StunAddress;

// A request in bytes: header (type 1, the length filled in), `id`, then the
// attributes as (type, value) pairs, each padded to 4 bytes.
std::vector<uint8_t> Request(
    const uint8_t (&id)[16],
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& attrs) {
  std::vector<uint8_t> bytes(20, 0);
  bytes[1] = 0x01;
  std::memcpy(bytes.data() + 4, id, 16);
  for (const auto& [type, value] : attrs) {
    bytes.push_back(static_cast<uint8_t>(type >> 8));
    bytes.push_back(static_cast<uint8_t>(type));
    // The length written is the value's own, without padding: {1, 2, 3} gives 3 and one zero byte
    // follows it. The header is 20 bytes, itself a multiple of 4, so aligning the whole vector
    // aligns each attribute.
    bytes.push_back(static_cast<uint8_t>(value.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }
  // Known only once the attributes are in. It leaves out the header, as ReadStunRequest refuses a
  // datagram whose size less 20 differs from it.
  const size_t length = bytes.size() - 20;
  bytes[2] = static_cast<uint8_t>(length >> 8);
  bytes[3] = static_cast<uint8_t>(length);
  return bytes;
}

// The first four bytes read big-endian as 0x2112A442, kStunMagicCookie, which makes
// ReadStunRequest set `cookie`.
constexpr uint8_t kCookieId[16] = {0x21, 0x12, 0xA4, 0x42, 1, 2,  3,  4,
                                   5,    6,    7,    8,    9, 10, 11, 12};
// Starts with 0x01090909, not the cookie, so the request counts as classic.
constexpr uint8_t kClassicId[16] = {1, 9, 9, 9, 9, 9, 9, 9,
                                    9, 9, 9, 9, 9, 9, 9, 7};

uint16_t At16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t At32(const uint8_t* p) {
  return static_cast<uint32_t>(At16(p)) << 16 | At16(p + 2);
}

// The attributes of an answer by type: value bytes.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Attributes(
    const uint8_t* bytes, size_t size) {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
  // EXPECT, as gtest's ASSERT macros need a function returning void; after a mismatch the walk
  // still goes on.
  EXPECT_EQ(At16(bytes + 2) + 20u, size);
  for (size_t at = 20; at + 4 <= size;) {
    const uint16_t length = At16(bytes + at + 2);
    out.push_back(
        {At16(bytes + at),
         std::vector<uint8_t>(bytes + at + 4, bytes + at + 4 + length)});
    // Skips the 4-byte attribute header and the value rounded up to 4: a length of 5 advances 4 +
    // 8 = 12.
    at += 4 + (length + 3) / 4 * 4;
  }
  return out;
}

// Gives the first attribute of `type`, or null when there is none. The pointer leads into `attrs`,
// so that vector must outlive it.
const std::vector<uint8_t>* Find(
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& attrs,
    uint16_t type) {
  for (const auto& [t, value] : attrs) {
    if (t == type) return &value;
  }
  return nullptr;
}

const StunAnswerAddresses kAddresses = {
    {0xC6120005, 40000}, {0xC6120001, 3478}, {0xC6120002, 3479}};

// Both attribute types lie above 0x8000, so the reader passes over them without listing them in
// `unknown_required`. The 5-byte value makes it step over three padding bytes to find the next
// attribute.
TEST(StunRequestTest, CookieRequestGetsTheXorMappedAddress) {
  StunRequest request;
  const auto bytes =
      Request(kCookieId, {{0x8022, {'t', 'e', 's', 't', 'e'}},  // SOFTWARE
                          {0x8028, {0, 0, 0, 0}}});             // FINGERPRINT
  ASSERT_TRUE(ReadStunRequest(bytes.data(), bytes.size(), &request));
  EXPECT_TRUE(request.cookie);
  EXPECT_TRUE(request.unknown_required.empty());
  uint8_t answer[256];
  const size_t size =
      WriteStunSuccess(request, kAddresses, answer, sizeof answer);
  ASSERT_GT(size, 20u);
  EXPECT_EQ(At16(answer), 0x0101);
  EXPECT_EQ(std::memcmp(answer + 4, kCookieId, 16), 0);
  const auto attrs = Attributes(answer, size);
  const auto* xored = Find(attrs, kStunAttrXorMappedAddress);
  ASSERT_NE(xored, nullptr);
  ASSERT_EQ(xored->size(), 8u);
  EXPECT_EQ((*xored)[1], 0x01);  // IPv4
  // Port 40000 is 0x9C40 and goes out as 0xBD52 after XOR with the cookie's upper half, 0x2112.
  // The address 0xC6120005 goes out as 0xE700A447 after XOR with the whole cookie.
  EXPECT_EQ(At16(xored->data() + 2) ^ 0x2112, 40000);
  EXPECT_EQ(At32(xored->data() + 4) ^ kStunMagicCookie, 0xC6120005u);
  const auto* other = Find(attrs, kStunAttrOtherAddress);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(At16(other->data() + 2), 3479);
  EXPECT_EQ(At32(other->data() + 4), 0xC6120002u);
  ASSERT_NE(Find(attrs, kStunAttrResponseOrigin), nullptr);
}

TEST(StunRequestTest, UnknownRequiredAttributesGet420InTheRequestsForm) {
  struct Case {
    const uint8_t (&id)[16];
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> attrs;
    // A lone 0x7777 is listed twice, because an odd count repeats its last type to fill 4 bytes.
    // In the second case 0x8001 is optional and the later 0x7001 a duplicate, which leaves two
    // types and no repeat. In the third CHANGE-REQUEST is known, so only 0x0123 is named, again
    // doubled.
    std::vector<uint16_t> named;  // as the answer lists them
  } cases[] = {
      {kCookieId, {{0x7777, {1, 2, 3}}}, {0x7777, 0x7777}},
      {kCookieId,
       {{0x7001, {}}, {0x8001, {1}}, {0x7002, {1, 2, 3, 4}}, {0x7001, {}}},
       {0x7001, 0x7002}},
      {kClassicId, {{0x0003, {0, 0, 0, 6}}, {0x0123, {9}}}, {0x0123, 0x0123}},
  };
  for (const Case& c : cases) {
    const auto bytes = Request(c.id, c.attrs);
    StunRequest request;
    ASSERT_TRUE(ReadStunRequest(bytes.data(), bytes.size(), &request));
    uint8_t answer[256];
    const size_t size =
        WriteStunUnknownAttributes(request, answer, sizeof answer);
    ASSERT_GT(size, 20u);
    EXPECT_EQ(At16(answer), 0x0111);
    EXPECT_EQ(std::memcmp(answer + 4, c.id, 16), 0);
    const auto attrs = Attributes(answer, size);
    const auto* code = Find(attrs, service::kStunAttrErrorCode);
    ASSERT_NE(code, nullptr);
    // The hundreds sit in the low three bits of the third byte and the rest in the fourth: 4 and
    // 20 make 420.
    EXPECT_EQ((*code)[2] & 7, 4);
    EXPECT_EQ((*code)[3], 20);
    const auto* unknown = Find(attrs, service::kStunAttrUnknownAttributes);
    ASSERT_NE(unknown, nullptr);
    std::vector<uint16_t> named;
    for (size_t i = 0; i + 1 < unknown->size(); i += 2) {
      named.push_back(At16(unknown->data() + i));
    }
    EXPECT_EQ(named, c.named);
    // The library's classic reader takes the same answer whole.
    service::StunMessage read;
    EXPECT_TRUE(service::StunMsgDecode(answer, size, &read));
    EXPECT_TRUE(read.has_error_code);
    EXPECT_EQ(read.error_code.error_class * 100 + read.error_code.number, 420);
  }
}

TEST(StunRequestTest, TheLibrarysClassicRequestKeepsItsClassicAnswer) {
  uint8_t bytes[64];
  const size_t length = service::StunMsgEncode(
      service::StunBuildBindingRequest(kClassicId, true, false), bytes,
      sizeof bytes);
  StunRequest request;
  ASSERT_TRUE(ReadStunRequest(bytes, length, &request));
  EXPECT_FALSE(request.cookie);
  EXPECT_TRUE(request.has_change_request);
  EXPECT_EQ(request.change_request, service::kStunChangeIp);
  uint8_t answer[256];
  const size_t size =
      WriteStunSuccess(request, kAddresses, answer, sizeof answer);
  service::StunMessage read;
  ASSERT_TRUE(service::StunMsgDecode(answer, size, &read));
  EXPECT_EQ(read.mapped_address, (StunAddress{0xC6120005, 40000}));
  EXPECT_EQ(read.source_address, (StunAddress{0xC6120001, 3478}));
  EXPECT_EQ(read.changed_address, (StunAddress{0xC6120002, 3479}));
}

TEST(StunRequestTest, MalformedRequestsAreNotAnswered) {
  // A valid request of 28 bytes: the header and one CHANGE-REQUEST of 4 + 4. The cases below are
  // refused for one broken rule each.
  const auto good = Request(kCookieId, {{0x0003, {0, 0, 0, 0}}});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 19)},
      {"not a request",
       [&] {
         auto b = good;
         b[1] = 0x11;
         return b;
       }()},
      {"length not the datagram's",
       [&] {
         // The header still says 8 while 12 bytes now follow it. Adding four bytes keeps the
         // datagram a multiple of 4, so the mismatch alone is at fault.
         auto b = good;
         b.push_back(0);
         b.push_back(0);
         b.push_back(0);
         b.push_back(0);
         return b;
       }()},
      {"attribute past the end",
       [&] {
         auto b = good;
         // Low byte of the attribute's length: 9 pads to 12, but only 4 bytes remain. That check
         // comes before the one on CHANGE-REQUEST's own length.
         b[23] = 9;
         return b;
       }()},
      {"change request of 2 bytes",
       [&] {
         // Padding brings the value to 4 bytes, so the framing holds and the refusal comes from
         // the stated length of 2.
         auto b = Request(kCookieId, {{0x0003, {0, 0}}});
         return b;
       }()},
  };
  for (const Case& c : cases) {
    StunRequest request;
    EXPECT_FALSE(ReadStunRequest(c.bytes.data(), c.bytes.size(), &request))
        << c.what;
  }
  // The unchanged request must pass, or the refusals above would prove nothing about the change
  // made in each.
  StunRequest request;
  EXPECT_TRUE(ReadStunRequest(good.data(), good.size(), &request));
}

}  // namespace
}  // namespace velk::sandbox
