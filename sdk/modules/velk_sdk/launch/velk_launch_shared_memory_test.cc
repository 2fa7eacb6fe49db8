/*
 * Pins the launch record's name, byte layout and path limits, and its trip through real shared
 * memory. The name, layout and limit tests need no shared object, only strings and byte arrays
 * passed through Encode and Decode. The last test writes a record, reads it back while the mapping
 * is held, then closes the mapping and expects the read to fail.
 */
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velk {
namespace {

TEST(VelkLaunchSharedMemoryTest, NameUsesUnsignedDecimal) {
  EXPECT_EQ(LaunchSharedMemoryName(7), "Velk.SharedMemory.7");
  // The top bit is set, so a signed conversion would print a negative number.
  EXPECT_EQ(LaunchSharedMemoryName(0x8000000000000001ull),
            "Velk.SharedMemory.9223372036854775809");
}

TEST(VelkLaunchSharedMemoryTest, LayoutIsFlagThenUtf16Path) {
  VelkLaunchSharedMemory record;
  record.plat_flag = 2;
  record.platform_path = u"C:\\G\u00e9";
  std::array<uint8_t, VelkLaunchSharedMemory::kSize> bytes{};
  ASSERT_TRUE(record.Encode(&bytes));
  // Four little-endian flag bytes, then two bytes per UTF-16 unit: U+00E9 lands as e9 00, and a
  // zero unit ends the path.
  const uint8_t expected[] = {2,    0, 0,   0, 'C',  0, ':', 0,
                              '\\', 0, 'G', 0, 0xe9, 0, 0,   0};
  for (size_t i = 0; i < sizeof(expected); ++i) {
    EXPECT_EQ(bytes[i], expected[i]) << "offset " << i;
  }
  VelkLaunchSharedMemory back;
  ASSERT_TRUE(
      VelkLaunchSharedMemory::Decode(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.plat_flag, 2);
  EXPECT_EQ(back.platform_path, record.platform_path);
}

TEST(VelkLaunchSharedMemoryTest, PathLimits) {
  VelkLaunchSharedMemory record;
  // 259 units and the terminator just fill the field: 4 + 260 * 2 = 524 bytes.
  record.platform_path.assign(259, u'a');
  std::array<uint8_t, VelkLaunchSharedMemory::kSize> bytes{};
  EXPECT_TRUE(record.Encode(&bytes));
  record.platform_path.push_back(u'a');  // no room left for the terminator
  EXPECT_FALSE(record.Encode(&bytes));

  // A record whose path fills the field without terminator stops at its end,
  // and what follows a terminator is ignored.
  bytes.fill('b');
  VelkLaunchSharedMemory back;
  ASSERT_TRUE(
      VelkLaunchSharedMemory::Decode(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.platform_path.size(), 260u);
  bytes[4] = 'x';
  bytes[5] = 0;
  bytes[6] = 0;
  bytes[7] = 0;
  ASSERT_TRUE(
      VelkLaunchSharedMemory::Decode(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.platform_path, u"x");
  EXPECT_FALSE(VelkLaunchSharedMemory::Decode(bytes.data(), 523, &back));
}

TEST(VelkLaunchSharedMemoryTest, WrittenRecordReadsBack) {
  // The process id keeps test processes running side by side off each other's record.
  uint64_t game_id = 900000000ull + static_cast<uint64_t>(getpid());
  VelkLaunchSharedMemory record;
  record.plat_flag = 1;
  record.platform_path = u"/opt/platform/libplatform.so";
  platform::SharedMemory keep;
  std::string error;
  ASSERT_TRUE(WriteLaunchSharedMemory(game_id, record, &keep, &error)) << error;

  VelkLaunchSharedMemory read;
  ASSERT_TRUE(ReadLaunchSharedMemory(game_id, &read, &error)) << error;
  EXPECT_EQ(read.plat_flag, 1);
  EXPECT_EQ(read.platform_path, record.platform_path);

  // This mapping created the object, so closing it removes the name.
  keep.Close();
  EXPECT_FALSE(ReadLaunchSharedMemory(game_id, &read, &error));
}

}  // namespace
}  // namespace velk
