/*
 * Draws 16 random bytes, stamps the version and variant bits into them and prints them as GUID
 * text. GetGuidString does the drawing and stamping, then hands the bytes to FormatGuid, which
 * formats whatever 16 bytes it is given.
 */
#include "sdk/common/guid_string.h"

#include <cstdio>

#include "platform/random.h"
#include "sdk/common/velk_log.h"

namespace velk {

std::string FormatGuid(const uint8_t b[16]) {
  // Each byte is widened before its shift: as a plain int, b[3] shifted by 24 could run into the
  // sign bit.
  unsigned long data1 = static_cast<unsigned long>(b[0]) |
                        static_cast<unsigned long>(b[1]) << 8 |
                        static_cast<unsigned long>(b[2]) << 16 |
                        static_cast<unsigned long>(b[3]) << 24;
  unsigned data2 = b[4] | b[5] << 8;
  unsigned data3 = b[6] | b[7] << 8;
  char text[37];
  std::snprintf(text, sizeof(text),
                "%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", data1,
                data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

bool GetGuidString(std::string* out) {
  if (out == nullptr) return false;
  uint8_t bytes[16];
  int error = 0;
  if (!platform::RandomBytes(bytes, sizeof(bytes), &error)) {
    VELK_LOGF(5,
              "[common][GetGuidString]CoCreateGuid return failed, last "
              "error = %lu",
              static_cast<unsigned long>(error));
    out->clear();
    return false;
  }
  // Version 4 in the top bits of Data3, the RFC 4122 variant in Data4[0].
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
  // Six bits stay random and the top two become 10, so the fourth group starts with 8, 9, A or B:
  // 0xFF turns into 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  *out = FormatGuid(bytes);
  return true;
}

}  // namespace velk
