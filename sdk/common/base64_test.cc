/*
 * Checks the encoder and decoder against fixed texts, against each other over all byte values, and
 * the decoder alone on padded, cut-off and foreign input.
 */
#include "sdk/common/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velk {
namespace {

// Lengths 0 to 6 cover every remainder by three, so both padded endings and the unpadded one are
// run in each direction.
TEST(Base64Test, TheStandardTestVectors) {
  struct Case {
    const char* bytes;
    const char* text;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Base64Encode(c.bytes, std::strlen(c.bytes)), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
}

// Every six-bit value in order spells the alphabet, "+" at 62 and "/" at 63.
TEST(Base64Test, SixBitValuesSpellTheAlphabet) {
  std::string bytes;
  for (int i = 0; i < 64; i += 4) {
    // Packs four consecutive values into three bytes: i = 0 gives 0x001083, which encodes as
    // "ABCD".
    uint32_t group = (i << 18) | ((i + 1) << 12) | ((i + 2) << 6) | (i + 3);
    bytes += static_cast<char>(group >> 16);
    bytes += static_cast<char>(group >> 8);
    bytes += static_cast<char>(group);
  }
  EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::string text = Base64Encode(bytes.data(), bytes.size());
  // 256 bytes are 85 full groups and one byte over, so 86 * 4 characters.
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(Base64Decode(text), bytes);
}

// In the first case "Yw==" would decode to "c" by itself, but the "=" before it has already ended
// the decoding.
TEST(Base64Test, DecodingStopsAtPaddingOrAForeignCharacter) {
  struct Case {
    const char* text;
    std::string bytes;
  } kCases[] = {
      {"YWI=Yw==", "ab"},
      {"YWJj\nYWJj", "abc"},
      {"YW", "a"},
      {"YWJ", "ab"},
      {"YWJjY", "abc"},  // a single leftover character
                         // gives nothing
      {"*YWJj", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  EXPECT_TRUE(Base64IsChar('+'));
  EXPECT_TRUE(Base64IsChar('/'));
  // Padding must not count as a character of the alphabet, or the decoder would run past it.
  EXPECT_FALSE(Base64IsChar('='));
  EXPECT_FALSE(Base64IsChar('-'));
}

}  // namespace
}  // namespace velk
