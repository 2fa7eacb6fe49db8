// The relay head on the wire and the two packers' limits.
#include "p2p/relay/relay_pkg_head.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "relay_cluster_message.pb.h"

namespace velk::service {
namespace {

// 2 + 2 + (2 + 34) = 40 bytes serialised.
RelayClusterRequest FortyByteBody() {
  RelayClusterRequest body;
  body.set_request_relay_nodes(true);
  body.set_request_config(true);
  body.set_game_version(std::string(34, 'v'));
  return body;
}

// Patches the fields into an already packed head, since Pack itself would refuse the inconsistent
// lengths that the tests need. The command and both reserved words stay 0.
std::vector<uint8_t> HeadBytes(uint16_t magic, uint32_t pkg_len,
                               uint16_t body_len, uint16_t ext_len) {
  RelayPkgHead head;
  head.pkg_len = 1000;  // consistent for the pack, then patched
  std::vector<uint8_t> bytes(20);
  head.Pack(bytes.data());
  bytes[0] = static_cast<uint8_t>(magic >> 8);
  bytes[1] = static_cast<uint8_t>(magic);
  bytes[8] = static_cast<uint8_t>(pkg_len >> 24);
  bytes[9] = static_cast<uint8_t>(pkg_len >> 16);
  bytes[10] = static_cast<uint8_t>(pkg_len >> 8);
  bytes[11] = static_cast<uint8_t>(pkg_len);
  bytes[12] = static_cast<uint8_t>(body_len >> 8);
  bytes[13] = static_cast<uint8_t>(body_len);
  bytes[14] = static_cast<uint8_t>(ext_len >> 8);
  bytes[15] = static_cast<uint8_t>(ext_len);
  return bytes;
}

// Pins the exact bytes: command 10201 is 0x27D9, the package length 60 is 0x3C and the body length
// 40 is 0x28. Reading the head back and parsing body_len bytes from offset 20 closes the round
// trip.
TEST(RelayPkgHeadTest, AFortyByteLoginBodyPacksToTheKnownHead) {
  const RelayClusterRequest body = FortyByteBody();
  ASSERT_EQ(body.ByteSizeLong(), 40u);
  uint8_t buffer[100] = {};
  ASSERT_EQ(DoPackPkg<RELAY_CMD_USER_LOGIN_REQ>(body, buffer, sizeof buffer),
            60);
  const std::vector<uint8_t> head(buffer, buffer + 20);
  EXPECT_EQ(head,
            (std::vector<uint8_t>{0x3B, 0x87, 0x27, 0xD9, 0, 0, 0, 0, 0, 0,
                                  0,    0x3C, 0,    0x28, 0, 0, 0, 0, 0, 0}));
  RelayPkgHead read;
  ASSERT_EQ(read.Unpack(buffer, 60), 20);
  EXPECT_EQ(read.cmd, RELAY_CMD_USER_LOGIN_REQ);
  RelayClusterRequest back;
  ASSERT_TRUE(back.ParseFromArray(buffer + 20, read.body_len));
  EXPECT_EQ(back.game_version(), body.game_version());
}

TEST(RelayPkgHeadTest, UnpackChecksLengthThenMagicThenParts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  };
  // The lengths are consistent, 20 + 6 + 4 = 30; the patched offsets 5 and 19 fall in the two
  // reserved words, which Unpack must not judge.
  std::vector<uint8_t> reserved_set = HeadBytes(0x3B87, 30, 6, 4);
  reserved_set[5] = 0x7F;
  reserved_set[19] = 0x01;
  std::vector<uint8_t> nineteen = HeadBytes(0x3B87, 20, 0, 0);
  nineteen.pop_back();
  // Where a head breaks two rules, the expected code shows which check runs first: the 3B 88 case
  // also has pkg_len 0 with parts of 9 and 9, yet must give -6 and not -7.
  const Case kCases[] = {
      {"19 bytes", nineteen, -3},
      {"magic 3B 88 before the length test", HeadBytes(0x3B88, 0, 9, 9), -6},
      {"pkg_len one short", HeadBytes(0x3B87, 29, 6, 4), -7},
      {"pkg_len exact, no payload", HeadBytes(0x3B87, 30, 6, 4), 20},
      {"payload behind", HeadBytes(0x3B87, 90, 6, 4), 20},
      {"reserved words set are accepted", reserved_set, 20},
      {"pkg_len below the head", HeadBytes(0x3B87, 19, 0, 0), -7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RelayPkgHead head;
    EXPECT_EQ(
        head.Unpack(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
        c.expected);
  }
}

// The parts need 20 + 6 + 4 = 30 bytes, so 29 is refused and 30 accepted. The 0xEE fill reveals
// any byte written by the refused call.
TEST(RelayPkgHeadTest, PackRefusesInconsistentLengthsAndWritesNothing) {
  RelayPkgHead head;
  head.cmd = RELAY_CMD_PING_REQ;
  head.body_len = 6;
  head.ext_len = 4;
  head.pkg_len = 29;
  uint8_t bytes[20];
  std::memset(bytes, 0xEE, sizeof bytes);
  EXPECT_EQ(head.Pack(bytes), -7);
  // The in-place form must refuse before converting, or the caller would be left with a
  // half-usable object in network order.
  EXPECT_EQ(head.Pack(nullptr), -7);
  EXPECT_EQ(head.cmd, RELAY_CMD_PING_REQ);  // not converted either
  for (uint8_t b : bytes) EXPECT_EQ(b, 0xEE);
  head.pkg_len = 30;
  EXPECT_EQ(head.Pack(bytes), 20);
}

// The in-place forms: network order in the object's own fields.
TEST(RelayPkgHeadTest, NullBuffersConvertInPlace) {
  RelayPkgHead head;
  head.cmd = RELAY_CMD_CLUSTER_RSP;
  head.pkg_len = 70;
  head.body_len = 50;
  uint8_t wire[20];
  ASSERT_EQ(head.Pack(wire), 20);
  RelayPkgHead in_place = head;
  ASSERT_EQ(in_place.Pack(nullptr), 20);
  // Comparing raw memory works because the struct is exactly 20 bytes without padding and its
  // fields stand in wire order.
  EXPECT_EQ(std::memcmp(&in_place, wire, 20), 0);
  // The length argument is 0 on purpose: with a null buffer it is not looked at.
  ASSERT_EQ(in_place.Unpack(nullptr, 0), 20);
  EXPECT_EQ(in_place.cmd, RELAY_CMD_CLUSTER_RSP);
  EXPECT_EQ(in_place.pkg_len, 70u);
  EXPECT_EQ(in_place.body_len, 50u);
  RelayPkgHead bad;
  // Loads wire bytes straight into the fields, as a receiver reading into the struct would, then
  // checks that the in-place form tests the magic too.
  std::memcpy(&bad, HeadBytes(0x3B88, 20, 0, 0).data(), 20);
  EXPECT_EQ(bad.Unpack(nullptr, 0), -6);
}

TEST(RelayPkgHeadTest, PackExLaysBodyExtAndPayloadBehindTheHead) {
  const RelayClusterRequest body = FortyByteBody();
  const std::string ext = "EXT!";
  const std::string payload = "payload bytes";
  // Left uninitialised, so the later checks for 0 in the reserved words show that the packer
  // writes them.
  uint8_t buffer[200];
  const int length =
      DoPackPkgEx(RELAY_CMD_DATA_PKG, body, ext.data(), 4, payload.data(),
                  static_cast<uint32_t>(payload.size()), buffer, sizeof buffer);
  ASSERT_EQ(length, 20 + 40 + 4 + 13);
  RelayPkgHead head;
  ASSERT_EQ(head.Unpack(buffer, static_cast<uint32_t>(length)), 20);
  EXPECT_EQ(head.cmd, RELAY_CMD_DATA_PKG);
  EXPECT_EQ(head.pkg_len, static_cast<uint32_t>(length));
  EXPECT_EQ(head.body_len, 40u);
  EXPECT_EQ(head.ext_len, 4u);
  EXPECT_EQ(head.reserved, 0u);
  EXPECT_EQ(head.reserved2, 0u);
  // The second part begins at 20 + 40 = 60 and the payload 4 bytes later, at 64.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 60, 4), ext);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 64, 13), payload);
}

TEST(RelayPkgHeadTest, PackExLimits) {
  const RelayClusterRequest body = FortyByteBody();  // 60 with the head
  const uint8_t data[16] = {};
  struct Case {
    const char* name;
    const void* ext;
    uint16_t ext_len;
    const void* payload;
    uint32_t payload_len;
    uint32_t capacity;
    int expected;
  };
  // Each accepted case totals 60 + 16 = 76. In the wrapping case the 32-bit sum 60 + 16 +
  // 0xFFFFFFF0 would come out as 60 and seem to fit in 200, so only a wider sum refuses it, before
  // any payload byte is read. Capacity 59 leaves 39 bytes of room for a 40-byte body.
  const Case kCases[] = {
      {"null ext of length 0", nullptr, 0, data, 16, 200, 76},
      {"null payload of length 0", data, 16, nullptr, 0, 200, 76},
      {"null ext with a length", nullptr, 1, nullptr, 0, 200, -1},
      {"null payload with a length", nullptr, 0, nullptr, 1, 200, -1},
      {"exactly the capacity", data, 8, data, 8, 76, 76},
      {"one byte more than the capacity", data, 8, data, 9, 76, -1},
      {"a payload that would wrap 32 bits", data, 16, data, 0xFFFFFFF0u, 200,
       -1},
      {"body larger than the room", nullptr, 0, nullptr, 0, 59, -1},
      {"capacity below the head", nullptr, 0, nullptr, 0, 10, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The 32 extra bytes are a guard zone behind the capacity passed to the packer; they must keep
    // their fill in refused cases as well.
    std::vector<uint8_t> buffer(c.capacity + 32, 0xEE);
    EXPECT_EQ(DoPackPkgEx(RELAY_CMD_P2P, body, c.ext, c.ext_len, c.payload,
                          c.payload_len, buffer.data(), c.capacity),
              c.expected);
    // Never a byte past the capacity.
    for (size_t i = c.capacity; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xEE) << i;
    }
  }
}

TEST(RelayPkgHeadTest, PackRefusesABodyBeyondItsRoomOrSixteenBits) {
  const RelayClusterRequest body = FortyByteBody();
  std::vector<uint8_t> buffer(70000);
  // 59 bytes leave 39 behind the head, one too few for the body; 60 is the exact fit.
  EXPECT_EQ(DoPackPkg<RELAY_CMD_CLUSTER_REQ>(body, buffer.data(), 59), -1);
  EXPECT_EQ(DoPackPkg<RELAY_CMD_CLUSTER_REQ>(body, buffer.data(), 60), 60);
  EXPECT_EQ(DoPackPkg<RELAY_CMD_CLUSTER_REQ>(body, nullptr, 60), -1);
  // A body_len field cannot carry more than 65535: refused, not wrapped.
  RelayClusterRequest big;
  // The body serialises to 2 + 2 + (1 + 3 + 65600) = 65608 bytes. The 70000-byte buffer has room
  // for that, so only the 16-bit limit can cause the refusal.
  big.set_request_relay_nodes(true);
  big.set_request_config(true);
  big.set_game_version(std::string(65600, 'x'));
  EXPECT_EQ(DoPackPkg<RELAY_CMD_CLUSTER_REQ>(
                big, buffer.data(), static_cast<uint32_t>(buffer.size())),
            -1);
  // The longer packer must apply the same body limit, even with no second part and no payload.
  EXPECT_EQ(DoPackPkgEx(RELAY_CMD_P2P, big, nullptr, 0, nullptr, 0,
                        buffer.data(), static_cast<uint32_t>(buffer.size())),
            -1);
}

}  // namespace
}  // namespace velk::service
