/*
 * Checks the cipher against known keystreams, then its own rules: a second call with the same key
 * restores the data, empty data gives empty output, and key bytes past the 256th have no effect.
 */
#include "installer_helper/rc4.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

std::vector<uint8_t> KeyBytes(std::initializer_list<uint8_t> bytes) {
  return bytes;
}

// Writes the high half of each byte first, so 0xB2 becomes "b2" as in the expected strings.
std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 0xF]);
  }
  return s;
}

// Keystream at chosen offsets, from the published test vectors for RC4.
TEST(Rc4Test, KeystreamMatchesThePublishedVectors) {
  struct Case {
    std::vector<uint8_t> key;
    size_t offset;
    const char* keystream;
  } kCases[] = {
      {KeyBytes({0x01, 0x02, 0x03, 0x04, 0x05}), 0,
       "b2396305f03dc027ccc3524a0a1118a8"},
      {KeyBytes({0x01, 0x02, 0x03, 0x04, 0x05}), 16,
       "6982944f18fc82d589c403a47a0d0919"},
      {KeyBytes({0x01, 0x02, 0x03, 0x04, 0x05}), 4096,
       "ff25b58995996707e51fbdf08b34d875"},
      {KeyBytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}), 0,
       "293f02d47f37c9b633f2af5285feb46b"},
      {KeyBytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}),
       0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {KeyBytes({0x83, 0x32, 0x22, 0x77, 0x2a}), 0,
       "80ad97bdc973df8a2e879e92a497efda"},
      {KeyBytes({0x1a, 0xda, 0x31, 0xd5, 0xcf, 0x68, 0x82, 0x21,
                 0xc1, 0x09, 0x16, 0x39, 0x08, 0xeb, 0xe5, 0x1d,
                 0xeb, 0xb4, 0x62, 0x27, 0xc6, 0xcc, 0x8b, 0x37,
                 0x64, 0x19, 0x10, 0x83, 0x32, 0x22, 0x77, 0x2a}),
       0, "dd5bcb0018e922d494759d7c395d02d3"},
  };
  for (const Case& c : kCases) {
    // XOR with zero leaves the keystream itself. The cipher cannot skip ahead, so everything
    // before the offset is generated too: offset 4096 takes 4112 bytes, of which the last 16 are
    // compared.
    std::vector<uint8_t> zeros(c.offset + 16, 0);
    std::string key(c.key.begin(), c.key.end());
    std::vector<uint8_t> stream = Rc4Crypt(zeros, key);
    EXPECT_EQ(Hex(std::span(stream).subspan(c.offset)), c.keystream)
        << "key length " << c.key.size() << " offset " << c.offset;
  }
}

TEST(Rc4Test, SameCallDeciphers) {
  // The 0 and 0xFF bytes show that data is handled by length, not as text.
  std::vector<uint8_t> plain = {'p', 'a', 'y', 0, 0xFF, 'l', 'o', 'a', 'd'};
  std::vector<uint8_t> enciphered = Rc4Crypt(plain, "7#%519??63.270");
  EXPECT_NE(enciphered, plain);
  EXPECT_EQ(Rc4Crypt(enciphered, "7#%519??63.270"), plain);
  EXPECT_TRUE(Rc4Crypt({}, "key").empty());
}

TEST(Rc4Test, OnlyTheFirst256KeyBytesCount) {
  std::string key(256, 'a');
  // Multiplying by 7 modulo 256 gives 256 different bytes; the last one, at index 255, is 249.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7);
  std::vector<uint8_t> data(64, 0x5A);
  EXPECT_EQ(Rc4Crypt(data, key + "ignored tail"), Rc4Crypt(data, key));
  // With 255 bytes the key wraps one step early: step 255 uses key[0], which is 0, instead of 249,
  // so the schedule differs. This shows that the 256th byte does count.
  EXPECT_NE(Rc4Crypt(data, key.substr(0, 255)), Rc4Crypt(data, key));
}

}  // namespace
}  // namespace quarvel
