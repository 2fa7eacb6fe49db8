// Text conversions between the ANSI code page (UTF-8 here), UTF-8 and wide
// (UTF-16) texts, beside the system forms in sdk/common/string_util.h.
#ifndef VELK_SDK_COMMON_QOS_TEXT_CONVERT_H_
#define VELK_SDK_COMMON_QOS_TEXT_CONVERT_H_

#include <string>

namespace velk {

// Each 16-bit unit on its own: one, two or three bytes; surrogates are not
// paired. Always true.
bool WideToUtf8Checked(const std::u16string& text, std::string* out);
// Sequences of one to six bytes, by their lead byte, each to the low 16 bits
// of its value. False on a byte that cannot lead or a sequence cut short.
bool Utf8ToWideChecked(const std::string& text, std::u16string* out);

// The code page is UTF-8: up to the first NUL, malformed input refused.
bool AnsiToWide(const std::string& text, std::u16string* out);
bool WideToAnsi(const std::u16string& text, std::string* out);
bool AnsiToUtf8(const std::string& text, std::string* out);
bool Utf8ToAnsi(const std::string& text, std::string* out);

}  // namespace velk

#endif  // VELK_SDK_COMMON_QOS_TEXT_CONVERT_H_
