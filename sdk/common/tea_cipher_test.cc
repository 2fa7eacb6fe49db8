/*
 * Pins the cipher at three levels: the bare block function, the chained format with its salt, pad
 * and tail, and the refusals of TeaDecrypt. Tests that compare exact bytes pass CountingFill for
 * the salt, which makes the ciphertext repeatable; others use the default random source and check
 * only lengths, round trips or inequality. Two tests rebuild the chaining by hand from
 * TeaEncryptBlock, so they depend on the block test holding. Keys and expected bytes are written
 * as hex and converted by the small helpers at the top.
 */
#include "sdk/common/tea_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velk::share {
namespace {

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Iterating as unsigned char keeps `b >> 4` within 0 to 15; a negative char would index before
  // the digits.
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Unhex(std::string_view text) {
  std::string bytes;
  // Takes two digits at a time and drops an odd last one; std::stoi throws when a pair does not
  // start with a number.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(
        std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

TeaKey KeyFromHex(std::string_view text) {
  TeaKey key{};
  const std::string bytes = Unhex(text);
  // Copies 16 bytes whatever the text held, so `text` must have at least 32 hex digits.
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

// Salt bytes 0x10, 0x11, ... so the ciphertexts are reproducible.
bool CountingFill(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0x10 + i);
  return true;
}

bool FailingFill(uint8_t*, size_t) { return false; }

const TeaKey kKey = KeyFromHex("000102030405060708090a0b0c0d0e0f");

TEST(TeaCipherTest, FullRoundBlockMatchesPublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } const kCases[] = {
      {"00000000000000000000000000000000", "0000000000000000",
       "41ea3a0a94baa940"},
      {"00000000000000000000000000000000", "0102030405060708",
       "6a2f9cf3fccf3c55"},
      {"0123456712345678234567893456789a", "0000000000000000",
       "34e943b0900f5dcb"},
      {"0123456712345678234567893456789a", "0102030405060708",
       "773dc179878a81c0"},
  };
  // Runs 32 rounds, not the 16 of the body cipher, and decrypts each result to show that the two
  // block functions are inverses.
  for (const Case& c : kCases) {
    const TeaKey key = KeyFromHex(c.key);
    const std::string plain = Unhex(c.plain);
    uint8_t out[8];
    TeaEncryptBlock(reinterpret_cast<const uint8_t*>(plain.data()), out, key,
                    32);
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(out), 8)), c.cipher)
        << c.key << " " << c.plain;
    uint8_t back[8];
    TeaDecryptBlock(out, back, key, 32);
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(back), 8)), c.plain);
  }
}

TEST(TeaCipherTest, CipherLengthCoversSaltPadAndTail) {
  // The rows sit on both sides of a block boundary: 6 + 10 is exactly 16 and needs no pad, while 7
  // + 10 = 17 takes 7 pad bytes to reach 24. In the same way 14 gives 24 and 15 gives 32.
  struct Case {
    size_t plain;
    size_t cipher;
  } const kCases[] = {{0, 16},  {1, 16},  {6, 16},   {7, 24},
                      {14, 24}, {15, 32}, {100, 112}};
  for (const Case& c : kCases) {
    EXPECT_EQ(TeaCipherLength(c.plain), c.cipher) << c.plain;
    std::string cipher;
    ASSERT_TRUE(TeaEncrypt(std::string(c.plain, 'a'), kKey, &cipher));
    EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
  }
}

// A round trip alone would miss a change made alike to encryption and decryption, such as another
// round count or salt layout; the fixed ciphertexts catch it.
TEST(TeaCipherTest, BodyRoundsArePinnedByGoldenTexts) {
  struct Case {
    const char* plain;
    const char* cipher;
  } const kCases[] = {
      {"", "c6fd8bd3d0c41398215e4d3502c28289"},
      {"hello!", "1588dcc6826bcd09911bd843979b0588"},
      {"The quick brown fox",
       "01cb3585522d045bf807f2b91d3399f2c13e6d4a70ef152ee174abe44738516c"},
  };
  for (const Case& c : kCases) {
    std::string cipher;
    ASSERT_TRUE(
        TeaEncrypt(c.plain, kKey, &cipher, kTeaBodyRounds, CountingFill));
    EXPECT_EQ(Hex(cipher), c.cipher) << c.plain;
    std::string plain;
    ASSERT_TRUE(TeaDecrypt(cipher, kKey, 8192, &plain));
    EXPECT_EQ(plain, c.plain);
  }
}

// The chaining: with X0 = C0 = 0, C1 = E(P1) and C2 = E(P2 ^ C1) ^ P1.
TEST(TeaCipherTest, BlocksAreChainedOverPlainAndCipher) {
  std::string cipher;
  ASSERT_TRUE(TeaEncrypt("0123456789abcdef", kKey, &cipher, kTeaBodyRounds,
                         CountingFill));
  // Plain stream: pad count 6 with salt 0x10 -> (0x10 & 0xF8) | 6 = 0x16,
  // six pad bytes and two random bytes 0x11..0x18, the text, 7 zeros.
  std::string stream = Unhex("161112131415161718");
  stream += "0123456789abcdef";
  stream += std::string(7, '\0');
  // 9 bytes of salt and pad, 16 of text and 7 of tail make 32. The block comparisons below read
  // through raw pointers, so the sizes must agree first.
  ASSERT_EQ(stream.size(), cipher.size());

  const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
  const auto* c = reinterpret_cast<const uint8_t*>(cipher.data());
  uint8_t c1[8];
  TeaEncryptBlock(p, c1, kKey, kTeaBodyRounds);
  EXPECT_EQ(std::memcmp(c1, c, 8), 0);
  uint8_t x2[8], c2[8];
  // X2 = P2 ^ C1; after encryption, X1 is XORed in, and X1 equals P1 because C0 is zero.
  for (int i = 0; i < 8; ++i) x2[i] = p[8 + i] ^ c[i];
  TeaEncryptBlock(x2, c2, kKey, kTeaBodyRounds);
  for (int i = 0; i < 8; ++i) c2[i] ^= p[i];
  EXPECT_EQ(std::memcmp(c2, c + 8, 8), 0);
}

TEST(TeaCipherTest, EveryLengthRoundTrips) {
  // Lengths 0 to 40 pass through each pad count from 0 to 7 several times. The capacity given is
  // exactly `n`, so a text that just fills it must be accepted.
  for (size_t n = 0; n <= 40; ++n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i * 7 + 1);
    std::string cipher, plain;
    ASSERT_TRUE(TeaEncrypt(text, kKey, &cipher));
    ASSERT_TRUE(TeaDecrypt(cipher, kKey, n, &plain)) << n;
    EXPECT_EQ(plain, text);
  }
}

TEST(TeaCipherTest, RefusesBadCipherTexts) {
  std::string good;
  ASSERT_TRUE(
      TeaEncrypt("payload!", kKey, &good, kTeaBodyRounds, CountingFill));
  std::string tampered = good;
  tampered.back() ^= 0x01;
  std::string early = good;
  early[0] ^= 0x40;  // leaves the pad count, garbles what follows
  const TeaKey other = KeyFromHex("ffeeddccbbaa99887766554433221100");

  // `good` has 24 bytes: 8 of text, 10 of salt and tail, 6 of pad. Cut to 12 or extended by 4 it
  // is no multiple of 8; cut to 8 it is below the minimum of 16. A capacity of 7 is one less than
  // the text needs.
  struct Case {
    const char* name;
    std::string cipher;
    TeaKey key;
    size_t capacity;
  } const kCases[] = {
      {"12 bytes", good.substr(0, 12), kKey, 8192},
      {"20 bytes", good + std::string(4, 'x'), kKey, 8192},
      {"8 bytes", good.substr(0, 8), kKey, 8192},
      {"tampered tail", tampered, kKey, 8192},
      {"tampered head", early, kKey, 8192},
      {"wrong key", good, other, 8192},
      {"over capacity", good, kKey, 7},
  };
  for (const Case& c : kCases) {
    // Filled beforehand, so that an empty string afterwards proves TeaDecrypt cleared it.
    std::string plain = "left over";
    EXPECT_FALSE(TeaDecrypt(c.cipher, c.key, c.capacity, &plain)) << c.name;
    EXPECT_TRUE(plain.empty()) << c.name;
  }
}

// A first block whose pad count leaves no room for the text.
TEST(TeaCipherTest, RefusesPadCountLongerThanStream) {
  // Pad count 7 needs 7 + 3 + 7 = 17 bytes, one more than the stream has. TeaEncrypt never
  // produces this, so the two blocks are chained by hand. The other bytes are zero and would
  // satisfy the tail check, so the refusal has to come from the length arithmetic.
  uint8_t block[16] = {0x07};
  uint8_t cipher[16];
  TeaEncryptBlock(block, cipher, kKey, kTeaBodyRounds);
  uint8_t x2[8];
  for (int i = 0; i < 8; ++i) x2[i] = block[8 + i] ^ cipher[i];
  TeaEncryptBlock(x2, cipher + 8, kKey, kTeaBodyRounds);
  for (int i = 0; i < 8; ++i) cipher[8 + i] ^= block[i];
  std::string plain;
  EXPECT_FALSE(TeaDecrypt(std::string_view(reinterpret_cast<char*>(cipher), 16),
                          kKey, 8192, &plain));
}

TEST(TeaCipherTest, NoRandomSourceNoCipherText) {
  // The old content must go too: a caller that ignores the result is left with an empty string,
  // not a stale ciphertext.
  std::string cipher = "stale";
  EXPECT_FALSE(TeaEncrypt("x", kKey, &cipher, kTeaBodyRounds, FailingFill));
  EXPECT_TRUE(cipher.empty());
}

// Nine bytes of text take 5 pad bytes, so 8 random bytes are drawn and 61 of their bits survive
// the stored pad count; equal outputs by chance are not a practical concern.
TEST(TeaCipherTest, SaltDiffersBetweenEncryptions) {
  std::string a, b;
  ASSERT_TRUE(TeaEncrypt("same text", kKey, &a));
  ASSERT_TRUE(TeaEncrypt("same text", kKey, &b));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velk::share
