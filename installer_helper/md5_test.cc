#include <gtest/gtest.h>

#include <string>

#include "installer_helper/md5_text.h"

namespace quarvel {
namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The test suite that comes with the published definition of MD5.
TEST(Md5Test, TextMatchesThePublishedSuite) {
  struct Case {
    std::string input;
    const char* text;
  } kCases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Md5Text(AsBytes(c.input)), c.text) << '"' << c.input << '"';
  }
}

TEST(Md5Test, TextDigestsItsInput) {
  // Every input gets its own text, not the text of empty input.
  EXPECT_NE(Md5Text(AsBytes("Res payload")), Md5Text({}));
  EXPECT_EQ(Md5Text(AsBytes("Res payload")).size(), 32u);
}

}  // namespace
}  // namespace quarvel
