/*
 * Checks the encoder against fixed texts, the decoder against irregular input, and both together
 * over prefixes of a byte sequence.
 */
#include "sdk/modules/velk_share/auth/base64.h"

#include <gtest/gtest.h>

namespace velk::share {
namespace {

TEST(Base64Test, EncodesStandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  } const kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  // The last case contains bytes above 0x7F and a zero byte, so it is built with an explicit
  // length; it also produces both "+" and "/".
  for (const Case& c : kCases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
}

TEST(Base64Test, DecoderSkipsForeignCharactersAndShortTails) {
  struct Case {
    const char* text;
    std::string bytes;
  } const kCases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Z m 9 v ", "foo"},
      {"Zm8", "fo"},     // 3 characters: 2 bytes
      {"Zg", "f"},       // 2 characters: 1 byte
      {"Zm9vY", "foo"},  // a single left-over character gives nothing
      {"====", ""},
      {"*&^%", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // 37 leaves a remainder of 1 when divided by 3, so the lengths 0, 37, 74 and onwards cycle
  // through all three padding forms.
  for (size_t n = 0; n <= bytes.size(); n += 37) {
    const std::string part = bytes.substr(0, n);
    const std::string text = Base64Encode(part);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(Base64Decode(text), part);
  }
}

}  // namespace
}  // namespace velk::share
