// The game servers' texts cross between VelkString (the SDK boundary) and
// std::string (protobuf, JSON); both directions keep every byte.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEXT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEXT_H_

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "sdk/common/velk_string.h"

namespace velk {

inline std::string Text(const VelkString& s) {
  return std::string(s.c_str(), s.size());
}

inline VelkString ToVelk(const std::string& s) {
  VelkString out;
  out.assign(s.data(), static_cast<uint32_t>(s.size()));
  return out;
}

// The decimal number a published or stored text begins with, as the C
// library reads one: white space and a "+" before it skipped, the digits up
// to the first other character read, 0 when there are none (a negative text
// reads 0). False when the digits run past the largest value.
inline bool LeadingNumber(const std::string& text, uint64_t* out) {
  size_t pos = 0;
  while (pos < text.size() &&
         std::isspace(static_cast<unsigned char>(text[pos]))) {
    ++pos;
  }
  if (pos < text.size() && text[pos] == '+') ++pos;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEXT_H_
