// Appends one code point to a UTF-8 text: the one encoder the logger and the
// string helpers share. A code point that UTF-8 cannot carry (a surrogate or
// one above U+10FFFF) becomes U+FFFD, so the output is always valid UTF-8.
#ifndef VELK_SDK_COMMON_UTF8_APPEND_H_
#define VELK_SDK_COMMON_UTF8_APPEND_H_

#include <string>

namespace velk {

inline void AppendUtf8(char32_t c, std::string* out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace velk

#endif  // VELK_SDK_COMMON_UTF8_APPEND_H_
