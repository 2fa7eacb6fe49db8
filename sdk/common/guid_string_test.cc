/*
 * Checks the GUID text against one fixed byte pattern, then by its shape over 1000 fresh GUIDs,
 * whose values cannot be known beforehand.
 */
#include "sdk/common/guid_string.h"

#include <gtest/gtest.h>

#include <set>

namespace velk {
namespace {

TEST(GuidStringTest, TextFormOfKnownBytes) {
  const uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0xEF, 0x4A,
                             0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67};
  // Data1 to Data3 are little-endian words; the third group is lower case.
  EXPECT_EQ(FormatGuid(bytes), "12345678-ABCD-4aef-9ABC-DEF001234567");
}

TEST(GuidStringTest, NewGuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    // The old text shows that the call replaces the string: appending would give 39 characters.
    std::string guid = "old";
    ASSERT_TRUE(GetGuidString(&guid));
    ASSERT_EQ(guid.size(), 36u) << guid;
    for (size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(guid[pos], '-') << guid;
    EXPECT_EQ(guid[14], '4') << guid;
    // Offset 19 is the first digit of the fourth group, which carries the variant.
    EXPECT_NE(std::string("89AB").find(guid[19]), std::string::npos) << guid;
    EXPECT_EQ(guid.substr(14, 4).find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(guid.substr(0, 8).find_first_of("abcdef"), std::string::npos);
    seen.insert(guid);
  }
  // The set drops duplicates, so one repeated GUID would leave fewer than 1000.
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_FALSE(GetGuidString(nullptr));
}

}  // namespace
}  // namespace velk
