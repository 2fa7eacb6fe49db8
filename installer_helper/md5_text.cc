/*
 * Spells each byte of the platform library's MD5 digest high half first, so 0x0C gives "0C" and
 * leading zeros are kept.
 */
#include "installer_helper/md5_text.h"

#include "platform/md5.h"

namespace quarvel {

std::string Md5Text(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (uint8_t b : velk::platform::Md5::Of(bytes)) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0xF]);
  }
  return text;
}

}  // namespace quarvel
