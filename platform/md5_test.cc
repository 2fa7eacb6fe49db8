/*
 * Checks Md5 in two ways: one-call digests are compared as hex text with known values, and the
 * same input fed in pieces through Update must end in the digest that Md5::Of gives for the whole.
 */
#include "platform/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velk::platform {
namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Hex(const Md5::Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    // High half first, as digests are written: 0xd4 becomes 'd', then '4'.
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  return hex;
}

TEST(PlatformMd5Test, DigestsMatchThePublishedSuite) {
  struct Case {
    std::string input;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Hex(Md5::Of(AsBytes(c.input))), c.digest) << '"' << c.input;
  }
}

TEST(PlatformMd5Test, PiecewiseUpdatesGiveTheWholeDigest) {
  std::string data;
  // The cast keeps the low byte and 31 is odd, so the bytes repeat only every 256: neighbouring
  // 64-byte blocks differ, and a swapped block would show.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 31));
  Md5::Digest whole = Md5::Of(AsBytes(data));
  // Piece sizes around the 64-byte block and the 56-byte padding limit, and
  // one that spans many blocks after a partial one.
  for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 127u, 700u}) {
    Md5 md5;
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece may be short: with 700, the calls get 700 and then 300 bytes.
      md5.Update(AsBytes(data).subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(md5.Final(), whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace velk::platform
