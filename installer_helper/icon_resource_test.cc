/*
 * Checks the extraction of the first image on byte vectors in memory, and the storing of it on
 * real files. Each ReplaceIcon target is written into a TempFolder, so the fixtures stay unchanged
 * between tests. The storing test reads the target back through PeImage and takes its expected
 * bytes from ReadFirstIcon, so it relies on the first test to show that those bytes are right.
 */
#include "installer_helper/icon_resource.h"

#include <gtest/gtest.h>

#include "installer_helper/pe_image.h"
#include "installer_helper/test_files.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::ReadAll;
using testing::TempFolder;
using testing::Testdata;

// Overwrites four existing bytes, low byte first; the shift is 8 * i because * binds tighter than
// >>. 0x10000000 is stored as 0, 0, 0, 0x10.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> 8 * i);
}

TEST(IconResourceTest, FirstImageAndItsEntryAreTaken) {
  std::vector<uint8_t> ico = ReadAll(Testdata("two_images.ico"));
  auto icon = ReadFirstIcon(ico);
  ASSERT_TRUE(icon.has_value());
  // The record keeps the first 12 bytes of the file's 16-byte entry but ends in a 2-byte resource
  // id where the file has a 4-byte offset: 6 + 12 + 2 = 20 bytes.
  std::vector<uint8_t> expected_group = {0, 0, 1, 0, 1, 0};
  expected_group.insert(expected_group.end(), ico.begin() + 6,
                        ico.begin() + 18);
  expected_group.insert(expected_group.end(), {3, 0});
  EXPECT_EQ(icon->group_record, expected_group);
  // Only the low 16 bits of each field are read, which is enough while the fixture's first image
  // and its offset stay below 65536.
  uint32_t size = ico[14] | ico[15] << 8;
  uint32_t offset = ico[18] | ico[19] << 8;
  EXPECT_EQ(icon->image, std::vector<uint8_t>(ico.begin() + offset,
                                              ico.begin() + offset + size));
}

TEST(IconResourceTest, BadIconFilesAreRefusedWithoutReadingPastThem) {
  std::vector<uint8_t> good = ReadAll(Testdata("two_images.ico"));
  // Patches a copy, so each case differs from the good file in one field: 14 is the image size, 18
  // its offset. An offset of 0xFFFFFFF0 plus a size of 16 or more wraps to a small 32-bit sum,
  // which a plain comparison with the file size would accept.
  auto with32 = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    Put32(&b, at, v);
    return b;
  };
  std::vector<uint8_t> cursor = good;
  cursor[2] = 2;
  std::vector<uint8_t> no_images = good;
  no_images[4] = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> ico;
  } kCases[] = {
      {"empty", {}},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 6)},
      {"cursor, not icon", cursor},
      {"no images", no_images},
      {"image size past the end", with32(14, 0x10000000)},
      {"image offset past the end", with32(18, 0x7FFFFFFF)},
      {"offset plus size wraps", with32(18, 0xFFFFFFF0)},
      {"zero-size image", with32(14, 0)},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(ReadFirstIcon(c.ico).has_value()) << c.what;
  }
}

TEST(IconResourceTest, ReplaceIconStoresBothResources) {
  TempFolder dir;
  std::string target =
      dir.Write("setup.exe", ReadAll(Testdata("with_resources.exe")));
  ASSERT_TRUE(ReplaceIcon(Testdata("two_images.ico"), target));
  auto image = PeImage::Parse(ReadAll(target));
  ASSERT_TRUE(image.has_value());
  auto icon = ReadFirstIcon(ReadAll(Testdata("two_images.ico")));
  const auto& res = image->resources();
  EXPECT_EQ(
      res.at({ResourceName::Id(kRtGroupIcon), ResourceName::Id(1), 0}).bytes,
      icon->group_record);
  EXPECT_EQ(res.at({ResourceName::Id(kRtIcon), ResourceName::Id(3), 0}).bytes,
            icon->image);
  // The total catches a resource lost or added beside the two compared above.
  EXPECT_EQ(res.size(), 4u);
}

TEST(IconResourceTest, FailuresLeaveTheTargetAsItWas) {
  TempFolder dir;
  std::vector<uint8_t> exe = ReadAll(Testdata("with_resources.exe"));
  std::string target = dir.Write("setup.exe", exe);
  std::string bad_icon = dir.Write("bad.ico", "not an icon");
  std::string text = dir.Write("notes.txt", "not an executable");
  EXPECT_FALSE(ReplaceIcon(bad_icon, target));
  EXPECT_FALSE(ReplaceIcon(dir.Path("missing.ico"), target));
  // One comparison covers both calls above, the unreadable icon and the missing one.
  EXPECT_EQ(ReadAll(target), exe);
  EXPECT_FALSE(ReplaceIcon(Testdata("two_images.ico"), text));
  EXPECT_EQ(ReadAll(text), Bytes("not an executable"));
}

}  // namespace
}  // namespace quarvel
