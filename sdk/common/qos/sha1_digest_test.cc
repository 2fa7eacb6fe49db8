/*
 * Compares SHA-1 and MD5 results with published digests, then reaches SHA-1 digests by other
 * routes: a file, pieces fed through a Sha1State, and a stream cut into slices. A change to the
 * block buffering shows up as routes that disagree. Letter case is part of what is checked:
 * Sha1Hex and Sha1HexOfFile give upper case, the slice list lower case.
 */
#include "sdk/common/qos/sha1_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace velk {
namespace {

TEST(Sha1DigestTest, PublicVectorsInUpperCase) {
  struct Case {
    std::string in;
    const char* hex;
  } kCases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  for (const Case& c : kCases) {
    // The length stands in for the input in a failure message; one case is a million characters
    // long.
    EXPECT_EQ(Sha1Hex(c.in.data(), c.in.size()), c.hex) << c.in.size();
  }
}

TEST(Sha1DigestTest, Md5DigestMatchesPublicVector) {
  uint8_t out[16];
  Md5Digest("abc", 3, out);
  EXPECT_EQ(out[0], 0x90);
  EXPECT_EQ(out[15], 0x72);  // 900150983cd24fb0d6963f7d28e17f72
}

TEST(Sha1DigestTest, EmptyFileGivesEmptyText) {
  std::string path = ::testing::TempDir() + "velk_sha1_empty";
  std::ofstream(path).close();
  EXPECT_EQ(Sha1HexOfFile(path), "");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // next line reads them.
  std::ofstream(path) << "abc";
  EXPECT_EQ(Sha1HexOfFile(path), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  std::remove(path.c_str());
  // A missing file gives the same empty text as an empty one, so callers cannot tell the two
  // apart.
  EXPECT_EQ(Sha1HexOfFile(path), "");
}

// Pieces that start and end inside a block, fill one exactly, or span many
// all meet at the same digest as one call.
TEST(Sha1DigestTest, PiecesOfAnySizeGiveTheOneCallDigest) {
  const std::string data(1000000, 'a');
  const std::string kMillionA = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";
  auto finish = [](Sha1State* state) {
    uint8_t digest[20];
    Sha1Final(state, digest);
    // 40 digits and a NUL: the last snprintf writes at hex + 38 and ends at hex[40].
    char hex[41];
    for (int i = 0; i < 20; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex);
  };
  // 63, 64 and 65 lie around the 64-byte block; 7 leaves a last piece of one byte, as 1000000 =
  // 142857 * 7 + 1.
  const size_t kPieces[] = {1, 7, 63, 64, 65, 128, 1000, 4103, 65536};
  for (size_t piece : kPieces) {
    Sha1State state;
    for (size_t at = 0; at < data.size(); at += piece) {
      Sha1Update(&state, data.data() + at, std::min(piece, data.size() - at));
    }
    EXPECT_EQ(finish(&state), kMillionA) << piece;
  }
  // A short piece after a long one lands behind the long one's tail.
  Sha1State state;
  Sha1Update(&state, data.data(), 1000);
  Sha1Update(&state, data.data(), 3);
  // 1000 bytes are 15 blocks and 40 bytes over; the 3 make 43, so this piece first has to fill the
  // missing 21.
  Sha1Update(&state, data.data(), data.size() - 1003);
  EXPECT_EQ(finish(&state), kMillionA);
}

// SHA-1 starts from the word 0x67452301, and the text begins 01234567: least significant byte
// first, unlike the final digest.
TEST(Sha1DigestTest, FreshStateHex) {
  EXPECT_EQ(Sha1StateHex(Sha1State()),
            "0123456789abcdeffedcba9876543210f0e1d2c3");
}

TEST(Sha1DigestTest, SliceListCarriesRunningStatesAndTheFinalDigest) {
  // Two whole blocks, so no bytes wait in the buffer at a slice's end and the running state covers
  // all the input so far.
  const uint32_t kSlice = 128;
  std::string data(3 * kSlice + 10, 'q');
  std::istringstream in(data);
  std::map<uint64_t, SliceSha1> slices;
  std::string whole = ComputeSliceSha1List(in, kSlice, &slices);
  std::string expected = Sha1Hex(data.data(), data.size());
  for (char& c : expected) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(whole, expected);
  ASSERT_EQ(slices.size(), 4u);
  Sha1State running;
  for (uint64_t i = 0; i < 3; ++i) {
    // The state is not reset between slices: the entry at 128 stands for bytes 0 to 255, not for
    // its own 128 alone.
    Sha1Update(&running, data.data() + i * kSlice, kSlice);
    EXPECT_EQ(slices[i * kSlice].offset, i * kSlice);
    EXPECT_EQ(slices[i * kSlice].length, kSlice);
    EXPECT_EQ(slices[i * kSlice].digest, Sha1StateHex(running));
  }
  // Worked out apart from this code: the chaining value after two blocks of
  // 'q', least significant byte of each word first.
  EXPECT_EQ(slices[0].digest, "1e4fe317693f8a2aa5d68892ad0630f3dd0e8720");
  EXPECT_EQ(slices[3 * kSlice].length, 10u);
  EXPECT_EQ(slices[3 * kSlice].digest, whole);

  std::istringstream empty("");
  slices.clear();
  // No input gives no digest here, whereas Sha1Hex of zero bytes gives DA39A3EE and so on.
  EXPECT_EQ(ComputeSliceSha1List(empty, kSlice, &slices), "");
  EXPECT_TRUE(slices.empty());
}

}  // namespace
}  // namespace velk
