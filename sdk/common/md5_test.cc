/*
 * Checks the digest code at three levels: known digests of short texts, the same data fed in
 * pieces of different sizes, and a file against a buffer with the same bytes. The one-shot buffer
 * digest is compared with fixed values first and then serves as the reference for the other two.
 */
#include "sdk/common/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velk {
namespace {

std::string Md5Text(const std::string& data) {
  char* text = Md5OfBuffer(data.data(), data.size());
  std::string result = text;
  // The text comes from malloc, so it is copied and then released with free.
  std::free(text);
  return result;
}

// Widens char by char, which is right for ASCII paths only.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

TEST(Md5Test, TheStandardTestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Md5Text(c.input), c.digest) << c.input;
}

TEST(Md5Test, PiecewiseUpdatesGiveTheSameDigest) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  // The sizes sit around the edges that matter: 55 and 56 on either side of the padding limit, 63
  // to 65 around a whole block.
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 999u}) {
    Md5Context context;
    Md5Init(&context);
    for (size_t at = 0; at < data.size(); at += piece) {
      Md5Update(&context, data.data() + at, std::min(piece, data.size() - at));
    }
    Md5Final(&context);
    char hex[33];
    for (int i = 0; i < 16; ++i) {
      std::snprintf(hex + i * 2, 3, "%02x", context.digest[i]);
    }
    EXPECT_EQ(hex, Md5Text(data)) << piece;
    EXPECT_EQ(context.count[0], 0u) << "state is cleared";
  }
}

TEST(Md5Test, FileDigestMatchesTheBufferDigest) {
  // 2500 bytes take more than one read of 1024, and the last read is a short one.
  std::string data(2500, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  std::string path = ::testing::TempDir() + "md5_test_file.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
  EXPECT_EQ(Md5OfFile(Wide(path)), Md5Text(data));
  std::remove(path.c_str());
  // With the file removed, opening fails and the answer is the empty text.
  EXPECT_EQ(Md5OfFile(Wide(path)), "");
}

}  // namespace
}  // namespace velk
