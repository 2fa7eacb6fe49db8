/*
 * Checks a byte-set block's raw layout, the null forms and the replacement of one block by
 * another.
 */
#include "installer_helper/byte_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/process_heap.h"

namespace quarvel {
namespace {

TEST(ByteSetTest, BlockHoldsMarkerLengthAndBytes) {
  // The zero in the middle shows that the stored length, not a terminator, ends the data.
  const uint8_t data[] = {'a', 0, 'c'};
  ByteSet set = NewByteSet(data);
  ASSERT_NE(set, nullptr);
  uint32_t marker, length;
  std::memcpy(&marker, set, 4);
  std::memcpy(&length, set + 4, 4);
  EXPECT_EQ(marker, 1u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(set + 8, data, 3), 0);
  auto bytes = ByteSetBytes(&set);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
            std::vector<uint8_t>(data, data + 3));
  velk::platform::ProcessHeapFree(set);
}

TEST(ByteSetTest, NullIsEmptyBothWays) {
  ByteSet none = nullptr;
  EXPECT_TRUE(ByteSetBytes(&none).empty());
  EXPECT_TRUE(ByteSetBytes(nullptr).empty());
  EXPECT_EQ(NewByteSet({}), nullptr);
}

TEST(ByteSetTest, ReplacingFreesTheOldBlock) {
  const uint8_t one[] = {1};
  const uint8_t two[] = {2, 2};
  ByteSet set = NewByteSet(one);
  ASSERT_TRUE(ReplaceByteSet(&set, two));
  EXPECT_EQ(ByteSetBytes(&set).size(), 2u);
  // Empty bytes count as success although the variable ends up null; this call also frees the last
  // block, so the test needs no clean-up.
  ASSERT_TRUE(ReplaceByteSet(&set, {}));
  EXPECT_EQ(set, nullptr);  // the sanitizer build sees any block leaked here
}

}  // namespace
}  // namespace quarvel
