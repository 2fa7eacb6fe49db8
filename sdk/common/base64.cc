/*
 * Turns bytes into Base64 text and back, three bytes to four characters, through a 24-bit group
 * held in a uint32_t. The encoder indexes kAlphabet with six-bit values, and the decoder reverses
 * that with ValueOf, letting Base64IsChar end the input first.
 */
#include "sdk/common/base64.h"

#include <cstdint>

namespace velk {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  // Anything else also comes out as 63, so the caller must check the character beforehand.
  return c == '+' ? 62 : 63;
}

}  // namespace

bool Base64IsChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Base64Encode(const void* bytes, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t group = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  if (i < length) {
    // Absent bytes count as zero bits: "f" (0x66) splits into 25 and 32, "Zg", then "==".
    uint32_t group = in[i] << 16;
    if (i + 1 < length) group |= in[i + 1] << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += i + 1 < length ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int filled = 0;
  for (char c : text) {
    if (!Base64IsChar(c)) break;
    group = group << 6 | ValueOf(c);
    if (++filled == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  if (filled >= 2) {
    // Moves a short group to where a full one has its bits: two characters hold 12 bits and shift
    // by 12. A single leftover has too few bits for a byte.
    group <<= 6 * (4 - filled);
    out += static_cast<char>(group >> 16);
    if (filled == 3) out += static_cast<char>((group >> 8) & 0xFF);
  }
  return out;
}

}  // namespace velk
