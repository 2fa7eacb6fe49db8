/*
 * Decodes UTF-8 one sequence at a time, with the lead byte choosing the length and the smallest
 * code point allowed for it.
 */
#include "installer_helper/utf16.h"

#include <cstdint>

namespace quarvel {

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // One unit per input byte is enough: sequences of one to three bytes give one unit, and four
  // bytes give two.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    int extra;
    char32_t cp;
    // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it becomes U+FFFD.
    char32_t min;
    if (lead < 0x80) {
      extra = 0, cp = lead, min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    size_t n = 1;
    bool ok = true;
    for (; n <= static_cast<size_t>(extra); ++n) {
      if (i + n >= text.size() ||
          (static_cast<uint8_t>(text[i + n]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<uint8_t>(text[i + n]) & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      i += n;  // a broken sequence resumes at the byte that did not fit
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace quarvel
