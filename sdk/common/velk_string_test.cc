/*
 * Checks a string built on a character array whose stored size includes the terminating NUL, so
 * the array reports one more than the text length. The tests compare both sizes, the capacity and
 * the bytes after construction, assignment and clearing. They also cover a string without a block,
 * which must read as empty, and sources that lie inside the string's own storage.
 */
#include "sdk/common/velk_string.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

// The array-level view: the stored size counts the NUL.
uint32_t ArraySize(const VelkString& s) { return s.VelkArray<char>::size(); }

TEST(VelkStringTest, SizesOfTextsCountTheNul) {
  struct Case {
    const char* text;
    uint32_t array_size;
    uint32_t text_size;
    // In these rows twice the array size: "abc" takes 4 bytes with its NUL and gets 8.
    uint32_t capacity;
  } kCases[] = {
      {"", 1, 0, 2},
      {"abc", 4, 3, 8},
      {"0123456789", 11, 10, 22},
  };
  for (const Case& c : kCases) {
    VelkString s(c.text);
    EXPECT_EQ(ArraySize(s), c.array_size) << c.text;
    EXPECT_EQ(s.size(), c.text_size) << c.text;
    EXPECT_EQ(s.capacity(), c.capacity) << c.text;
    EXPECT_STREQ(s.c_str(), c.text);
    EXPECT_EQ(s.c_str()[c.text_size], '\0');
  }
}

TEST(VelkStringTest, DefaultAndClearedStringsHoldOneNul) {
  VelkString s;
  EXPECT_EQ(s.size(), 0u);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(ArraySize(s), 1u);
  EXPECT_EQ(s.capacity(), 2u);
  s = "some longer text";
  // Clearing also gives up the larger capacity, ending at 2 as in a new string.
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(ArraySize(s), 1u);
  EXPECT_EQ(s.capacity(), 2u);
}

TEST(VelkStringTest, AssignTakesLengthBytesAndAddsANul) {
  struct Case {
    const char* data;
    uint32_t length;
    const char* expected;
  } kCases[] = {
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {nullptr, 5, ""},
      {"a\0b", 3, "a"},  // embedded NUL is kept in the size
  };
  for (const Case& c : kCases) {
    VelkString s("previous");
    ASSERT_TRUE(s.assign(c.data, c.length));
    EXPECT_STREQ(s.c_str(), c.expected);
    uint32_t expected_size = c.data == nullptr ? 0 : c.length;
    EXPECT_EQ(s.size(), expected_size);
    EXPECT_EQ(s.c_str()[s.size()], '\0');
  }
  VelkString null_text(static_cast<const char*>(nullptr));
  EXPECT_EQ(ArraySize(null_text), 1u);
}

TEST(VelkStringTest, BlocklessStringReadsAsEmptyAndCopiesBlockless) {
  VelkString s("abc");
  // The array's own assign adds no NUL and leaves no block, so size() must not simply subtract one
  // from the stored size.
  s.VelkArray<char>::assign(nullptr, 0);
  EXPECT_EQ(s.buf(), nullptr);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_STREQ(s.c_str(), "");
  VelkString copy(s);
  EXPECT_EQ(copy.buf(), nullptr);
  EXPECT_STREQ(copy.c_str(), "");
  VelkString assigned("x");
  assigned = copy;
  EXPECT_EQ(assigned.buf(), nullptr);
}

TEST(VelkStringTest, LargeTextGrowsByOneMebiBeyondOneMebi) {
  std::string big(2 * 0x100000, 'z');
  VelkString s(big.c_str());
  EXPECT_EQ(s.size(), big.size());
  // The array size 2097153 plus 1048576, where doubling would give 4194306.
  EXPECT_EQ(s.capacity(), 2u * 0x100000u + 1u + 0x100000u);
}

TEST(VelkStringTest, CopiesAndSelfReferencesAreSafe) {
  VelkString s("abcdef");
  VelkString copy = s;
  s[0] = 'X';
  EXPECT_STREQ(copy.c_str(), "abcdef");
  const auto& s_again = s;
  s = s_again;  // assigned to itself
  EXPECT_STREQ(s.c_str(), "Xbcdef");
  // The source lies in the string's own buffer, so its bytes must survive until copied: "Xbcdef"
  // from offset 2 gives "cde".
  s.assign(s.c_str() + 2, 3);
  EXPECT_STREQ(s.c_str(), "cde");
  s = s.c_str() + 1;
  EXPECT_STREQ(s.c_str(), "de");
}

}  // namespace
}  // namespace velk
