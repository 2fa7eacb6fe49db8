/*
 * Pins down where the Checked conversions differ from the ones in string_util, which inputs they
 * refuse, and how the ANSI forms treat NUL and empty texts.
 */
#include "sdk/common/qos/text_convert.h"

#include <gtest/gtest.h>

#include "sdk/common/string_util.h"

namespace velk {
namespace {

TEST(TextConvertTest, CheckedFormEncodesSurrogatesOneByOne) {
  std::u16string pair = u"\xD83D\xDE00";
  std::string checked;
  EXPECT_TRUE(WideToUtf8Checked(pair, &checked));
  EXPECT_EQ(checked, "\xED\xA0\xBD\xED\xB8\x80");
  // Here the two surrogates are joined to U+1F600, which takes four bytes instead of two times
  // three.
  EXPECT_EQ(WideToUtf8(pair), "\xF0\x9F\x98\x80");
  std::u16string back;
  EXPECT_TRUE(Utf8ToWideChecked(checked, &back));
  EXPECT_EQ(back, pair);
}

TEST(TextConvertTest, CheckedDecodeRefusesBadInput) {
  struct Case {
    std::string in;
    bool ok;
    std::u16string out;
  } kCases[] = {
      {"", true, u""},
      {"A\xC3\xA9", true, u"A\u00E9"},
      {"\xE4\xB8\xAD", true, u"\u4E2D"},
      {"\x80", false, u""},      // cannot lead
      {"\xE4\xB8", false, u""},  // cut short
      {"\xFE", false, u""},
  };
  for (const Case& c : kCases) {
    std::u16string out;
    EXPECT_EQ(Utf8ToWideChecked(c.in, &out), c.ok) << c.in;
    // After a refusal `out` may hold the units decoded before the bad byte, so it is compared on
    // success alone.
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(TextConvertTest, AnsiFormsStopAtNulAndAcceptEmpty) {
  // Starts non-empty to show that converting an empty text clears the output.
  std::u16string wide = u"x";
  EXPECT_TRUE(AnsiToWide("", &wide));
  EXPECT_TRUE(wide.empty());
  // The explicit length keeps the NUL and "cd" in the string; the bare literal would already end
  // at "ab".
  EXPECT_TRUE(AnsiToWide(std::string("ab\0cd", 5), &wide));
  EXPECT_EQ(wide, u"ab");
  std::string utf8;
  EXPECT_TRUE(AnsiToUtf8("\xC3\xA9", &utf8));
  EXPECT_EQ(utf8, "\xC3\xA9");
  EXPECT_FALSE(Utf8ToAnsi("\x80", &utf8));
}

}  // namespace
}  // namespace velk
