/*
 * Converts between UTF-8 and UTF-16 in two manners. The Checked pair shifts the bits itself and
 * lets lone surrogates through; the ANSI pair cuts at the first NUL and leaves the decoding to the
 * strict forms of string_util. The two conversions between byte texts go through a wide text and
 * join one half of each manner.
 */
#include "sdk/common/qos/text_convert.h"

#include "sdk/common/string_util.h"

namespace velk {

bool WideToUtf8Checked(const std::u16string& text, std::string* out) {
  out->clear();
  for (char16_t unit : text) {
    uint32_t c = unit;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // 0xD83D becomes ED A0 BD: its top 4 bits, then the middle 6, then the low 6.
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

bool Utf8ToWideChecked(const std::string& text, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t n;
    uint32_t value;
    if (lead < 0x80) {
      n = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 2, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4, value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
      n = 5, value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
      n = 6, value = lead & 0x01;
    } else {
      return false;
    }
    // Checked before the loop below, which reads text[i + 1] to text[i + n - 1].
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      value = (value << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    }
    // F0 9F 98 80 has the value 0x1F600 and is stored as the single unit 0xF600.
    out->push_back(static_cast<char16_t>(value & 0xFFFF));
    i += n;
  }
  return true;
}

bool AnsiToWide(const std::string& text, std::u16string* out) {
  // Without a NUL, find gives npos and substr takes the whole text.
  return Utf8ToWideStrict(text.substr(0, text.find('\0')), out);
}

bool WideToAnsi(const std::u16string& text, std::string* out) {
  return WideToUtf8Strict(text.substr(0, text.find(u'\0')), out);
}

bool AnsiToUtf8(const std::string& text, std::string* out) {
  std::u16string wide;
  return AnsiToWide(text, &wide) && WideToUtf8Checked(wide, out);
}

bool Utf8ToAnsi(const std::string& text, std::string* out) {
  std::u16string wide;
  // Both halves can refuse: ED A0 BD passes the first as the lone surrogate 0xD83D and fails the
  // second.
  return Utf8ToWideChecked(text, &wide) && WideToAnsi(wide, out);
}

}  // namespace velk
