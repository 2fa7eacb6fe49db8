/*
 * Encrypts and decrypts a string in place by running the shared cipher over its bytes with this
 * component's key, using a separate buffer whose content replaces the text only once the cipher is
 * done.
 */
#include "sdk/common/crash/crash_string_cipher.h"

#include <cstdint>
#include <vector>

#include "sdk/common/string_cipher.h"

#ifndef VELK_CRASH_KEY_TEXT
#error \
    "VELK_CRASH_KEY_TEXT is set by the build (sdk/common/crash/CMakeLists.txt)"
#endif

namespace velk::crash {
namespace {

const uint8_t* Key() {
  return reinterpret_cast<const uint8_t*>(CrashKeyText().data());
}

}  // namespace

const std::string& CrashKeyText() {
  // sizeof counts the terminating zero, so the comparison is strict: 16 characters give 17, which
  // passes.
  static_assert(sizeof(VELK_CRASH_KEY_TEXT) > kCipherKeyLength,
                "the crash key text needs at least 16 characters");
  static const std::string kText = VELK_CRASH_KEY_TEXT;
  return kText;
}

bool EncryptString(std::string* text) {
  if (text == nullptr || text->empty()) return false;
  // The encrypted text can be longer than the plain one, by up to kCipherMaxOverhead bytes; length
  // then tells how much was written.
  std::vector<uint8_t> out(text->size() + kCipherMaxOverhead);
  size_t length = 0;
  CipherEncrypt(reinterpret_cast<const uint8_t*>(text->data()), text->size(),
                Key(), out.data(), &length);
  text->assign(reinterpret_cast<const char*>(out.data()), length);
  return true;
}

bool DecryptString(std::string* text) {
  if (text == nullptr || text->empty()) return false;
  std::vector<uint8_t> out(text->size());
  // Goes in as the room in the buffer and comes back as the plain length.
  size_t length = out.size();
  if (!CipherDecrypt(reinterpret_cast<const uint8_t*>(text->data()),
                     text->size(), Key(), out.data(), &length)) {
    return false;
  }
  text->assign(reinterpret_cast<const char*>(out.data()), length);
  return true;
}

}  // namespace velk::crash
