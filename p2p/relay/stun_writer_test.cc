/*
 * Writes one message, a header and an IPv4 address, at capacities around its 32 bytes. A message
 * that fits is compared byte by byte, and one that does not must report 0 and leave the byte
 * behind the buffer alone.
 */
#include "p2p/relay/stun_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::service {
namespace {

// A header and one address: 20 + 12 bytes.
size_t WriteOneAddress(uint8_t* buffer, size_t capacity) {
  const uint8_t id[kStunIdSize] = {1, 2,  3,  4,  5,  6,  7,  8,
                                   9, 10, 11, 12, 13, 14, 15, 16};
  StunWriter out(buffer, capacity);
  out.Header(kStunBindingResponse, id);
  out.Address(kStunAttrMappedAddress, {0x7F000001, 3478});
  return out.Finish();
}

TEST(StunWriterTest, AMessageThatFitsIsWholeAndOneThatDoesNotIsNothing) {
  // The short capacities fail at different fields: 31 in the address's last four bytes, 19 inside
  // the id and 0 at the type.
  struct Case {
    size_t capacity;
    size_t written;
  } kCases[] = {{32, 32}, {64, 32}, {31, 0}, {19, 0}, {0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.capacity);
    // The extra byte is a guard just past the capacity the writer is told about.
    std::vector<uint8_t> buffer(c.capacity + 1, 0xEE);
    ASSERT_EQ(WriteOneAddress(buffer.data(), c.capacity), c.written);
    EXPECT_EQ(buffer[c.capacity], 0xEE) << "wrote past the capacity";
    if (c.written == 0) continue;
    // The length 0x000C counts the 12 attribute bytes without the header.
    const std::vector<uint8_t> expected = {
        0x01, 0x01, 0x00, 0x0C,                      // type, length
        1,    2,    3,    4,    5,    6,    7,  8,   // id
        9,    10,   11,   12,   13,   14,   15, 16,  //
        0x00, 0x01, 0x00, 0x08, 0x00, 0x01,          // address, IPv4
        0x0D, 0x96, 0x7F, 0x00, 0x00, 0x01};         // 3478, 127.0.0.1
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 32),
              expected);
  }
}

}  // namespace
}  // namespace velk::service
