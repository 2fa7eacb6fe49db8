/*
 * Converts between UTF-8 and UTF-16, edits and percent-encodes texts, and parses numbers and
 * version strings. The conversions all run through ConvertToWide and ConvertToUtf8, whose `strict`
 * flag decides whether malformed input ends the call or becomes U+FFFD. StringToInt,
 * StringToDouble and StringToNumber share ParseWhole, which accepts a text only if nothing but
 * white space surrounds the number. The parsers write their result on success alone, while a
 * refused strict conversion leaves the part converted so far in the output.
 */
#include "sdk/common/string_util.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <sstream>

#include "sdk/common/utf8_append.h"

namespace velk {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `p` (before `end`). On a malformed sequence
// `*length` is the length of its longest valid-looking start (at least 1) and
// the result is false.
bool DecodeUtf8(const unsigned char* p, const unsigned char* end,
                char32_t* code_point, size_t* length) {
  unsigned char lead = p[0];
  if (lead < 0x80) {
    *code_point = lead;
    *length = 1;
    return true;
  }
  size_t need;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    // F0 80 to F0 8F would spell values below U+10000, which fit in three bytes.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *length = 1;
    return false;
  }
  size_t i = 1;
  // E2 82 AC: the value goes from 2 to 0x82 to 0x20AC, and i ends at 3, one past `need`.
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    unsigned char c = p[i];
    unsigned char lo = i == 1 ? low : 0x80;
    unsigned char hi = i == 1 ? high : 0xBF;
    // The offending byte is not counted in the length, so it is decoded afresh: E4 41 gives U+FFFD
    // and then 'A'.
    if (c < lo || c > hi) break;
    value = (value << 6) | (c & 0x3F);
  }
  *length = i;
  if (i <= need) return false;
  *code_point = value;
  return true;
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

bool ConvertToWide(const std::string& text, bool strict, std::u16string* out) {
  out->clear();
  // Enough for any input: four bytes make at most two units, and a malformed sequence of at least
  // one byte makes one.
  out->reserve(text.size());
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    char32_t c;
    size_t length;
    if (!DecodeUtf8(p, end, &c, &length)) {
      if (strict) return false;
      c = kReplacement;
    }
    AppendUtf16(c, out);
    // The length is at least 1 on failure too, so the loop moves on through malformed input.
    p += length;
  }
  return true;
}

bool ConvertToUtf8(const std::u16string& text, bool strict, std::string* out) {
  out->clear();
  // A starting size only; one unit can take three bytes.
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The low surrogate is already part of `c`; without this step it would be met again as a
      // lone one.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Reached by a high surrogate with no low one behind it, or a low one with no high one
      // before it.
      if (strict) return false;
      c = kReplacement;
    }
    AppendUtf8(c, out);
  }
  return true;
}

bool IsSpace(char c) {
  // The character functions are undefined for negative values, which a plain char above 0x7F can
  // have.
  unsigned char u = static_cast<unsigned char>(c);
  return std::isspace(u) || std::isblank(u);
}

template <typename String>
void ReplaceEvery(String& text, const String& from, const String& to) {
  // An empty pattern is found at every position, and the loop would not end.
  if (from.empty()) return;
  for (size_t pos = text.find(from); pos != String::npos;
       pos = text.find(from, pos + to.size())) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: "a" to "aa" turns "aba" into "aabaa".
    text.replace(pos, from.size(), to);
  }
}

// Parses the whole text with stream extraction.
template <typename T>
bool ParseWhole(const std::string& text, T* out) {
  std::istringstream in(text);
  T value{};
  // Also fails on an empty text and on a number too large for T.
  if (!(in >> value)) return false;
  in >> std::ws;
  // "12 " passes; "12 3" and "12x" stop before the end and are refused.
  if (!in.eof()) return false;
  *out = value;
  return true;
}

}  // namespace

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  ConvertToWide(text, false, &out);
  return out;
}

std::string WideToUtf8(const std::u16string& text) {
  std::string out;
  ConvertToUtf8(text, false, &out);
  return out;
}

bool Utf8ToWideStrict(const std::string& text, std::u16string* out) {
  return ConvertToWide(text, true, out);
}

bool WideToUtf8Strict(const std::u16string& text, std::string* out) {
  return ConvertToUtf8(text, true, out);
}

std::string TrimString(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool ReplaceFirst(std::string& text, const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  size_t pos = text.find(from);
  if (pos == std::string::npos) return false;
  text.replace(pos, std::strlen(from), to);
  return !text.empty();
}

void ReplaceAll(std::string& text, const std::string& from,
                const std::string& to) {
  ReplaceEvery(text, from, to);
}

void WStringReplaceAll(std::u16string& text, const std::u16string& from,
                       const std::u16string& to) {
  ReplaceEvery(text, from, to);
}

void SplitString(const std::string& text, const std::string& separator,
                 std::vector<std::string>* out) {
  // Parts are added to what `out` already holds, and an empty text adds none, not one empty part.
  if (out == nullptr || text.empty() || separator.empty()) return;
  size_t start = 0;
  for (size_t pos = text.find(separator); pos != std::string::npos;
       pos = text.find(separator, start)) {
    out->push_back(text.substr(start, pos - start));
    start = pos + separator.size();
  }
  // The rest counts even when empty: "a,b," split at "," gives "a", "b" and "".
  out->push_back(text.substr(start));
}

char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

std::string UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // The range test keeps the locale from letting bytes above 0x7F pass as letters; C3 A9 becomes
    // %C3%A9. A slash stays, so paths keep their shape.
    if ((u < 0x80 && std::isalnum(u)) || c == '-' || c == '_' || c == '.' ||
        c == '~' || c == '/') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HexDigit(u >> 4));
      // HexDigit masks its argument, so the upper four bits need no clearing here.
      out.push_back(HexDigit(u));
    }
  }
  return out;
}

bool StringToInt(const std::string& text, int64_t* out) {
  return out != nullptr && ParseWhole(text, out);
}

bool StringToDouble(const std::string& text, double* out) {
  return out != nullptr && ParseWhole(text, out);
}

bool StringToNumber(const std::string& text, uint64_t* out) {
  // Stream extraction reads "-1" as the largest unsigned value; a negative
  // text is no unsigned number.
  if (TrimString(text).starts_with('-')) return false;
  return out != nullptr && ParseWhole(text, out);
}

int SafeWtoi(const char16_t* text) {
  if (text == nullptr) return 0;
  const char16_t* p = text;
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  bool negative = false;
  // Steps over either sign, but sets `negative` for the minus alone.
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int64_t value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    // `value` is at most INT_MAX + 1 before this step, so 64 bits cannot overflow however many
    // digits follow. The extra 1 lets -2147483648 through exactly.
    value = value * 10 + (*p - u'0');
    // Out of range clamps, as the run-time conversion does.
    if (value > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool U64ToWideBuffer(char16_t* buffer, size_t capacity, uint64_t value) {
  if (buffer == nullptr) return false;
  std::string digits = std::to_string(value);
  // One place is kept for the NUL: the largest value has 20 digits and needs a capacity of 21.
  if (digits.size() >= capacity) return false;
  for (size_t i = 0; i < digits.size(); ++i) buffer[i] = digits[i];
  buffer[digits.size()] = u'\0';
  return true;
}

bool ParseVersionString(const std::string& text, uint64_t* out) {
  if (out == nullptr || text.empty() || text.size() >= 128) return false;
  // Exactly four numbers, one separator between each two: an empty part, a
  // fifth part or trailing text would name another version than it reads.
  uint64_t result = 0;
  int parts = 0;
  size_t pos = 0;
  while (true) {
    size_t end = text.find_first_of(". ", pos);
    if (end == std::string::npos) end = text.size();
    // Each part is one 16-bit field; a larger or non-numeric part would
    // spill into its neighbour and give another version.
    std::string piece = text.substr(pos, end - pos);
    // With one to five digits and nothing else, stoul below cannot throw; 65536 gets this far and
    // is refused by the range check.
    if (piece.empty() || piece.size() > 5 ||
        piece.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    unsigned long number = std::stoul(piece);
    if (number > 0xFFFF) return false;
    result = (result << 16) | number;
    if (++parts == 4) {
      if (end != text.size()) return false;
      break;
    }
    // The text ended before the fourth part.
    if (end == text.size()) return false;
    pos = end + 1;
  }
  *out = result;
  return true;
}

bool IsUserKeyAllowed(const char* key) {
  if (key == nullptr) return false;
  static constexpr char kReserved[] = "velk";
  // Compares the prefix without the closing NUL, so "Velk_id" is refused. A shorter key such as
  // "vel" differs at its own NUL and returns there, before anything behind it is read.
  for (size_t i = 0; i < sizeof(kReserved) - 1; ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != kReserved[i]) {
      return true;
    }
  }
  return false;
}

}  // namespace velk
