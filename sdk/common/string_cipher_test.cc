#include "sdk/common/string_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/common/base64.h"

namespace velk {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string Unhex(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The key text is a setting of the build; whatever its value, it is 62
// digits and one decimal point, and records use its first 16 characters.
TEST(StringCipherTest, KeyTextIsSixtyTwoDigitsWithOnePoint) {
  const std::string& key = CipherKeyText();
  ASSERT_EQ(key.size(), 62u);
  int points = 0;
  for (char c : key) {
    if (c == '.') {
      ++points;
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << c;
    }
  }
  EXPECT_EQ(points, 1);
}

TEST(StringCipherTest, RecordsUseSixteenCycles) {
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f");
  const std::string block = Unhex("0001020304050607");
  uint8_t out[8];
  CipherEncryptBlock(Bytes(block), Bytes(key), out);
  EXPECT_EQ(Hex(out, 8), "6328a50896bde3c8");
  CipherDecryptBlock(out, Bytes(key), out);  // in place
  EXPECT_EQ(Hex(out, 8), "0001020304050607");

  // The cycle count is honoured: 32 gives the published all-zero vector
  // (the full vector table stands beside the shared block function).
  const std::string zeros(16, '\0');
  CipherEncryptBlock(Bytes(zeros), Bytes(zeros), out, 32);
  EXPECT_EQ(Hex(out, 8), "41ea3a0a94baa940");
  CipherDecryptBlock(out, Bytes(zeros), out, 32);
  EXPECT_EQ(Hex(out, 8), "0000000000000000");
}

// Texts enciphered by an earlier build under the default key (pad and salt
// 0x10, 0x11, ...: a header byte with high bits set, which readers ignore).
// Files of other installations must keep reading back.
TEST(StringCipherTest, GoldenTextsOfTheDefaultKeyDecipher) {
  struct Case {
    const char* cipher;
    std::string plain;
  } const kCases[] = {
      {"5c4b3a520fa4fd95848543ba493c0f0e", "a"},
      {"a89cf1810e0493c86c4e8b4a8323af82", "velk"},
      {"becf77a766e1b7fd79259fb7298c568bdd6707eb404aa93f", "hello, world"},
  };
  for (const Case& c : kCases) {
    std::string text = Unhex(c.cipher);
    ASSERT_TRUE(DecryptString(&text)) << c.cipher;
    EXPECT_EQ(text, c.plain);
  }
  // No plain bytes at all: CipherDecrypt accepts it, DecryptString's caller
  // gets an empty text.
  const std::string empty = Unhex("159ee808869c19ffea80df79c5ab112b");
  uint8_t out[16];
  size_t out_len = sizeof(out);
  const std::string& key_text = CipherKeyText();
  ASSERT_TRUE(CipherDecrypt(Bytes(empty), empty.size(), Bytes(key_text), out,
                            &out_len));
  EXPECT_EQ(out_len, 0u);
}

TEST(StringCipherTest, CipherLengthFollowsThePad) {
  struct Case {
    size_t plain_length;
    size_t cipher_length;
  } const kCases[] = {{0, 16}, {1, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}};
  const std::string key(16, 'k');
  for (const Case& c : kCases) {
    const std::string plain(c.plain_length, '\0');  // zero bytes are data
    std::vector<uint8_t> out(c.plain_length + kCipherMaxOverhead);
    size_t out_len = 0;
    CipherEncrypt(Bytes(plain), plain.size(), Bytes(key), out.data(), &out_len);
    EXPECT_EQ(out_len, c.cipher_length) << c.plain_length;

    std::vector<uint8_t> back(out_len);
    size_t back_len = back.size();
    ASSERT_TRUE(
        CipherDecrypt(out.data(), out_len, Bytes(key), back.data(), &back_len));
    EXPECT_EQ(std::string(back.begin(), back.begin() + back_len), plain);
  }
}

TEST(StringCipherTest, SameTextTwiceGivesDifferentCipherTexts) {
  std::string first = std::string("same\0text", 9);
  std::string second = first;
  ASSERT_TRUE(EncryptString(&first));
  ASSERT_TRUE(EncryptString(&second));
  EXPECT_NE(first, second);
  ASSERT_TRUE(DecryptString(&first));
  ASSERT_TRUE(DecryptString(&second));
  EXPECT_EQ(first, std::string("same\0text", 9));
  EXPECT_EQ(second, first);
}

TEST(StringCipherTest, EmptyTextIsRefusedBothWays) {
  std::string text;
  EXPECT_FALSE(EncryptString(&text));
  EXPECT_FALSE(DecryptString(&text));
  EXPECT_FALSE(EncryptString(nullptr));
  EXPECT_FALSE(DecryptString(nullptr));
}

TEST(StringCipherTest, BadCipherTextsAreRefusedAndLeftAlone) {
  std::string good = "a text of some length";
  ASSERT_TRUE(EncryptString(&good));
  std::string last_block = good;
  last_block[last_block.size() - 3] ^= 0x20;
  std::string first_block = good;
  first_block[1] ^= 0x01;

  struct Case {
    const char* what;
    std::string cipher;
  } const kCases[] = {
      {"one block", good.substr(0, 8)},
      {"not a multiple of 8", good.substr(0, 20)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"last block changed", last_block},
      {"first block changed", first_block},
      {"plain text", std::string(24, 'x')},
  };
  for (const Case& c : kCases) {
    std::string text = c.cipher;
    EXPECT_FALSE(DecryptString(&text)) << c.what;
    EXPECT_EQ(text, c.cipher) << c.what;
  }
}

TEST(StringCipherTest, PlainLongerThanTheCapacityIsRefused) {
  const std::string key(16, 'k');
  const std::string plain = "twelve bytes";
  uint8_t cipher[32];
  size_t cipher_len = 0;
  CipherEncrypt(Bytes(plain), plain.size(), Bytes(key), cipher, &cipher_len);
  uint8_t out[32];
  size_t capacity = plain.size() - 1;
  EXPECT_FALSE(CipherDecrypt(cipher, cipher_len, Bytes(key), out, &capacity));
  capacity = plain.size();
  EXPECT_TRUE(CipherDecrypt(cipher, cipher_len, Bytes(key), out, &capacity));
  EXPECT_EQ(capacity, plain.size());
}

TEST(StringCipherTest, TextFormRoundTripsAndRefusesDamage) {
  const std::string record("\x08\x01", 2);
  std::string text;
  ASSERT_TRUE(EncodeCipherText(record, &text));
  EXPECT_EQ(text.size(), 24u);  // 16 cipher bytes
  std::string plain;
  ASSERT_TRUE(DecodeCipherText(text, &plain));
  EXPECT_EQ(plain, record);

  // A cipher text of another key: same framing, the tail check fails.
  const std::string other_key(16, 'o');
  uint8_t cipher[32];
  size_t cipher_len = 0;
  CipherEncrypt(Bytes(record), record.size(), Bytes(other_key), cipher,
                &cipher_len);
  const std::string other = Base64Encode(cipher, cipher_len);

  const std::string kBad[] = {
      "",
      text.substr(0, 20),  // cut short: 15 cipher bytes
      text.substr(0, 12),  // cut at a block edge: 9 bytes, not a multiple
      text + "!!",         // the decoder would stop before the junk
      other,
  };
  for (const std::string& bad : kBad) {
    plain = "stale";
    EXPECT_FALSE(DecodeCipherText(bad, &plain)) << bad;
    EXPECT_TRUE(plain.empty());
  }
  EXPECT_FALSE(EncodeCipherText("", &text));
}

}  // namespace
}  // namespace velk
