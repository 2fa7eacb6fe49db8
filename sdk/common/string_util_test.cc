/*
 * Feeds the text helpers literal inputs and compares the results with expected values written out
 * by hand. Most tests walk a local table of cases and stream the input into the failure message,
 * so a failing row can be told from its neighbours. Where a helper writes through a pointer,
 * several tests preload the target, so that a refused input can also be shown to leave it alone.
 * The tests share no state and can run in any order.
 */
#include "sdk/common/string_util.h"

#include <gtest/gtest.h>

#include <limits>

namespace velk {
namespace {

TEST(StringUtilTest, Utf8AndUtf16RoundTrip) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  } kCases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a pair of surrogates
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.utf8;
    // Declared inside the loop so that each case starts with empty outputs; a result left by the
    // row before cannot satisfy the comparisons below.
    std::u16string wide;
    std::string utf8;
    EXPECT_TRUE(Utf8ToWideStrict(c.utf8, &wide));
    EXPECT_TRUE(WideToUtf8Strict(c.wide, &utf8));
    EXPECT_EQ(wide, c.wide);
    EXPECT_EQ(utf8, c.utf8);
  }
}

// The number of U+FFFD is part of what is checked. A truncated but so far valid prefix counts
// once, so E4 B8 gives one, while ED A0 80 gives three because A0 cannot follow ED and each byte
// then fails by itself.
TEST(StringUtilTest, MalformedTextIsReplacedOrRefused) {
  struct Case {
    std::string utf8;
    std::u16string replaced;
  } kCases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xE4\xB8", u"\uFFFD"},                            // cut short
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : kCases) {
    // PrintToString escapes the bytes, since the inputs are not valid UTF-8 and would garble the
    // log.
    EXPECT_EQ(Utf8ToWide(c.utf8), c.replaced) << testing::PrintToString(c.utf8);
    std::u16string wide;
    EXPECT_FALSE(Utf8ToWideStrict(c.utf8, &wide));
  }
  std::u16string lone = u"a";
  lone.push_back(static_cast<char16_t>(0xD800));
  EXPECT_EQ(WideToUtf8(lone), "a\xEF\xBF\xBD");
  std::string utf8;
  EXPECT_FALSE(WideToUtf8Strict(lone, &utf8));
}

TEST(StringUtilTest, TrimAndReplace) {
  EXPECT_EQ(TrimString(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimString("   "), "");
  EXPECT_EQ(TrimString("\xC3\xA9 "), "\xC3\xA9");

  std::string text = "a-b-c";
  EXPECT_TRUE(ReplaceFirst(text, "-", "+"));
  EXPECT_EQ(text, "a+b-c");
  EXPECT_FALSE(ReplaceFirst(text, "x", "y"));
  EXPECT_EQ(text, "a+b-c");
  text = "ab";
  // The return value is false although the text did change, so a caller cannot read false as
  // "nothing was replaced".
  EXPECT_FALSE(ReplaceFirst(text, "ab", ""));  // an empty result
  EXPECT_EQ(text, "");

  struct Case {
    std::string text, from, to, result;
  } kCases[] = {
      {"a.b.c", ".", "..", "a..b..c"},  // the replacement holds `from`
      {"aaa", "a", "", ""},
      {"abc", "", "x", "abc"},
      {"x", "y", "z", "x"},
  };
  for (const Case& c : kCases) {
    std::string s = c.text;
    ReplaceAll(s, c.from, c.to);
    EXPECT_EQ(s, c.result) << c.text;
  }
  std::u16string wide = u"\\a\\b";
  WStringReplaceAll(wide, u"\\", u"/");
  EXPECT_EQ(wide, u"/a/b");
}

TEST(StringUtilTest, SplitKeepsEmptyPiecesAndAppends) {
  std::vector<std::string> pieces = {"earlier"};
  SplitString("a,,b,", ",", &pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"earlier", "a", "", "b", ""}));
  std::vector<std::string> none;
  // Three calls that must add nothing: an empty text gives no piece at all, not one empty piece;
  // an empty separator does not split; a null output is tolerated.
  SplitString("", ",", &none);
  SplitString("a,b", "", &none);
  SplitString("a,b", ",", nullptr);
  EXPECT_TRUE(none.empty());
  SplitString("a::b", "::", &none);
  EXPECT_EQ(none, (std::vector<std::string>{"a", "b"}));
}

TEST(StringUtilTest, UrlEncodeKeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(UrlEncode("a b/\xC3\xA9"), "a%20b/%C3%A9");
  EXPECT_EQ(UrlEncode("Az09-_.~"), "Az09-_.~");
  EXPECT_EQ(UrlEncode("?&=+%"), "%3F%26%3D%2B%25");
  // The explicit length is needed: built from a plain literal, the string would end at the NUL and
  // be empty.
  EXPECT_EQ(UrlEncode(std::string("\0", 1)), "%00");
}

TEST(StringUtilTest, NumbersParseOnlyWhole) {
  struct IntCase {
    const char* text;
    bool ok;
    int64_t value;
  } kInts[] = {
      {" 42 ", true, 42}, {"42x", false, 0}, {"-7", true, -7},
      {"", false, 0},     {"4 2", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const IntCase& c : kInts) {
    // The preset 1234 appears in no row, so finding it after a failure proves that the output was
    // not written.
    int64_t value = 1234;
    EXPECT_EQ(StringToInt(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 1234) << c.text;
  }
  double d = 0;
  EXPECT_TRUE(StringToDouble("1.5", &d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(StringToDouble("1.5.", &d));
  uint64_t u = 5;
  EXPECT_TRUE(StringToNumber("18446744073709551615", &u));
  EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
  u = 5;
  // The C library's unsigned parsers accept a minus sign and wrap -1 to the largest value; here
  // the text must be refused and `u` keep its 5.
  EXPECT_FALSE(StringToNumber(" -1", &u));
  EXPECT_EQ(u, 5u);
}

TEST(StringUtilTest, WideIntegers) {
  struct Case {
    const char16_t* text;
    int value;
  } kCases[] = {
      {nullptr, 0},
      {u"", 0},
      {u"  12ab", 12},
      {u"-34", -34},
      {u"x1", 0},
      {u"99999999999", INT_MAX},
      {u"-99999999999", INT_MIN},
  };
  for (const Case& c : kCases) EXPECT_EQ(SafeWtoi(c.text), c.value);

  // Four units hold three digits and the terminator, so 123 just fits and 1234 does not.
  char16_t buffer[4];
  EXPECT_TRUE(U64ToWideBuffer(buffer, 4, 123));
  EXPECT_EQ(std::u16string(buffer), u"123");
  EXPECT_FALSE(U64ToWideBuffer(buffer, 4, 1234));  // no room for the NUL
  EXPECT_FALSE(U64ToWideBuffer(nullptr, 4, 1));
}

TEST(StringUtilTest, VersionTexts) {
  // Spaces separate fields as dots do, yet there must be four fields, none of them empty. Each has
  // 16 bits: 65535 is the largest, and 70000 shifted left by 32 would set bit 48.
  struct Case {
    std::string text;
    bool ok;
    uint64_t value;
  } kCases[] = {
      {"1.2.3.4", true, (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
      {"1.2.3", false, 0},
      {"", false, 0},
      {"10.0.19041.1 extra", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..2.3.4", false, 0},
      {"1.2.3.4.", false, 0},
      {".1.2.3.4", false, 0},
      {"1.2 3.4", true, (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
      {"65535.0.0.65535", true, (65535ull << 48) | 65535},
      {"1 2 3 4", true, (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
      {"1.70000.0.0", false, 0},  // would spill into the major field
      {"1.a.3.4", false, 0},
      {"1.2.3." + std::string(130, '4'), false, 0},
  };
  for (const Case& c : kCases) {
    uint64_t value = 0;
    EXPECT_EQ(ParseVersionString(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(StringUtilTest, KeysOfTheSdkAreReserved) {
  struct Case {
    const char* key;
    bool allowed;
  } kCases[] = {
      {nullptr, false}, {"VELK_level", false}, {"velk", false},
      {"VeLkX", false}, {"my_velk", true},     {"vel", true},
      {"", true},
  };
  for (const Case& c : kCases) {
    // Streaming a null char pointer is undefined, hence the substitute text for the null row.
    EXPECT_EQ(IsUserKeyAllowed(c.key), c.allowed) << (c.key ? c.key : "null");
  }
}

}  // namespace
}  // namespace velk
