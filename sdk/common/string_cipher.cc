// The framing and chaining are those of the service channel's body cipher, so
// both share one implementation; only the key and the random source differ.
#include "sdk/common/string_cipher.h"

#include <cstring>
#include <random>

#include "sdk/common/base64.h"
#include "sdk/common/tea_cipher.h"

#ifndef VELK_CIPHER_KEY_TEXT
#error "VELK_CIPHER_KEY_TEXT is set by the build (sdk/common/CMakeLists.txt)"
#endif

namespace velk {
namespace {

share::TeaKey ToTeaKey(const uint8_t* key) {
  share::TeaKey tea_key;
  std::memcpy(tea_key.data(), key, tea_key.size());
  return tea_key;
}

share::TeaKey BuildKey() {
  return ToTeaKey(reinterpret_cast<const uint8_t*>(CipherKeyText().data()));
}

// Pad and salt only have to differ between messages; decryption throws them
// away. Should the kernel source fail, a per-thread generator stands in so
// that enciphering never fails on non-empty input.
bool FillRandom(uint8_t* out, size_t n) {
  if (share::TeaSecureRandomFill(out, n)) return true;
  thread_local std::mt19937 generator{std::random_device{}()};
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(generator());
  return true;
}

}  // namespace

const std::string& CipherKeyText() {
  static const std::string kText = VELK_CIPHER_KEY_TEXT;
  static_assert(sizeof(VELK_CIPHER_KEY_TEXT) > kCipherKeyLength,
                "the cipher key text needs at least 16 characters");
  return kText;
}

void CipherEncryptBlock(const uint8_t* block, const uint8_t* key, uint8_t* out,
                        int cycles) {
  share::TeaEncryptBlock(block, out, ToTeaKey(key), cycles);
}

void CipherDecryptBlock(const uint8_t* block, const uint8_t* key, uint8_t* out,
                        int cycles) {
  share::TeaDecryptBlock(block, out, ToTeaKey(key), cycles);
}

void CipherEncrypt(const uint8_t* plain, size_t n, const uint8_t* key,
                   uint8_t* out, size_t* out_len) {
  std::string cipher;
  share::TeaEncrypt(
      std::string_view(reinterpret_cast<const char*>(plain), plain ? n : 0),
      ToTeaKey(key), &cipher, kCipherCycles, FillRandom);
  std::memcpy(out, cipher.data(), cipher.size());
  *out_len = cipher.size();
}

bool CipherDecrypt(const uint8_t* cipher, size_t length, const uint8_t* key,
                   uint8_t* out, size_t* out_len) {
  if (cipher == nullptr || out_len == nullptr) return false;
  std::string plain;
  if (!share::TeaDecrypt(
          std::string_view(reinterpret_cast<const char*>(cipher), length),
          ToTeaKey(key), *out_len, &plain, kCipherCycles)) {
    return false;
  }
  if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
  *out_len = plain.size();
  return true;
}

bool EncryptString(std::string* text) {
  if (text == nullptr || text->empty()) return false;
  std::string cipher;
  share::TeaEncrypt(*text, BuildKey(), &cipher, kCipherCycles, FillRandom);
  *text = std::move(cipher);
  return true;
}

bool DecryptString(std::string* text) {
  if (text == nullptr || text->empty()) return false;
  std::string plain;
  if (!share::TeaDecrypt(*text, BuildKey(), text->size(), &plain,
                         kCipherCycles)) {
    return false;
  }
  *text = std::move(plain);
  return true;
}

bool EncodeCipherText(std::string_view plain, std::string* text) {
  if (text == nullptr) return false;
  std::string bytes(plain);
  if (!EncryptString(&bytes)) return false;
  *text = Base64Encode(bytes.data(), bytes.size());
  return true;
}

bool DecodeCipherText(const std::string& text, std::string* plain) {
  if (plain == nullptr) return false;
  plain->clear();
  std::string bytes = Base64Decode(text);
  // The decoder stops at the first stray character; a text it did not read
  // in full is not one we wrote.
  if (Base64Encode(bytes.data(), bytes.size()) != text) return false;
  if (!DecryptString(&bytes)) return false;
  *plain = std::move(bytes);
  return true;
}

}  // namespace velk
