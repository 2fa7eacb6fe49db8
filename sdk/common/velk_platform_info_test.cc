/*
 * Checks the platform information object from its initial values through setting, reading back and
 * refused input. Apart from the last test, each builds its own object, so the values set in one do
 * not reach another.
 */
#include "sdk/common/velk_platform_info.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

TEST(VelkPlatformInfoTest, StartsWithZeroTypesAndChinese) {
  VelkPlatformInfo info;
  EXPECT_EQ(info.GetPlatformClientType(), 0u);
  EXPECT_EQ(info.GetPlatformEnvironmentType(), 0u);
  VelkString language;
  EXPECT_EQ(info.GetPlatformLanguage(&language), kSuccess);
  EXPECT_STREQ(language.c_str(), "zh_CN");
}

TEST(VelkPlatformInfoTest, KeepsWhatThePlatformSays) {
  VelkPlatformInfo info;
  info.SetPlatformClientType(2);
  info.SetPlatformEnvironmentType(2);
  EXPECT_EQ(info.GetPlatformClientType(), 2u);
  EXPECT_EQ(info.GetPlatformEnvironmentType(), 2u);
  EXPECT_EQ(info.SetPlatformLanguage(VelkString("en_US")), kSuccess);
  // Starts with other text so that the checks below show it being replaced, not appended to or
  // left alone.
  VelkString language("old");
  EXPECT_EQ(info.GetPlatformLanguage(&language), kSuccess);
  EXPECT_STREQ(language.c_str(), "en_US");
  // The size counts the five characters of en_US without a terminator.
  EXPECT_EQ(language.size(), 5u);
}

TEST(VelkPlatformInfoTest, RefusesAnEmptyLanguageAndANullOut) {
  VelkPlatformInfo info;
  VelkString unset;
  // Calls assign through the VelkArray<char> type instead of VelkString, to get an empty string in
  // a state the two constructors below may not produce.
  static_cast<VelkArray<char>&>(unset).assign(nullptr, 0);  // no block
  // Three ways of arriving at an empty string; the setter has to refuse them all alike.
  struct Case {
    VelkString language;
  } kCases[] = {{VelkString()}, {VelkString("")}, {unset}};
  for (const Case& c : kCases) {
    EXPECT_EQ(info.SetPlatformLanguage(c.language), kErrorInvalidParam);
  }
  // Read after the three refusals to show that none of them disturbed the initial language.
  VelkString language;
  ASSERT_EQ(info.GetPlatformLanguage(&language), kSuccess);
  EXPECT_STREQ(language.c_str(), "zh_CN");
  EXPECT_EQ(info.GetPlatformLanguage(nullptr), kErrorInvalidParam);
}

TEST(VelkPlatformInfoTest, InstanceIsOneObject) {
  // The two Instance() calls must reach one object; its 7 remains set for the rest of the process.
  VelkPlatformInfo::Instance().SetPlatformClientType(7);
  EXPECT_EQ(VelkPlatformInfo::Instance().GetPlatformClientType(), 7u);
}

}  // namespace
}  // namespace velk
