// Base64 text of bytes, in the standard alphabet with "=" padding.
#ifndef VELK_SDK_COMMON_BASE64_H_
#define VELK_SDK_COMMON_BASE64_H_

#include <cstddef>
#include <string>

namespace velk {

std::string Base64Encode(const void* bytes, size_t length);
// Decoding stops at the first "=" or the first character outside the
// alphabet; a final group of 2 or 3 characters gives 1 or 2 bytes.
std::string Base64Decode(const std::string& text);
// True for a letter, a digit, "+" or "/".
bool Base64IsChar(char c);

}  // namespace velk

#endif  // VELK_SDK_COMMON_BASE64_H_
