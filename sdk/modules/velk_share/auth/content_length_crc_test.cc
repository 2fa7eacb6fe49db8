/*
 * Compares the CRC with fixed values; 123456789 is used because its decimal text is the customary
 * CRC-32 check input.
 */
#include "sdk/modules/velk_share/auth/content_length_crc.h"

#include <gtest/gtest.h>

namespace velk::share {
namespace {

TEST(ContentLengthCrcTest, IsCrc32OfTheDecimalText) {
  struct Case {
    int32_t length;
    uint32_t crc;
  } const kCases[] = {
      {0, 0xF4DBDF21},          // "0"
      {1234, 0x9BE3E0A3},       // "1234"
      {123456789, 0xCBF43926},  // the CRC-32 check value
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ContentLengthCrc(c.length), c.crc) << c.length;
  }
}

}  // namespace
}  // namespace velk::share
