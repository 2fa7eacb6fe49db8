// Text helpers shared by every module: trimming, replacing, splitting, URL
// encoding, number parsing and the UTF-8 / UTF-16 conversions.
#ifndef VELK_SDK_COMMON_STRING_UTIL_H_
#define VELK_SDK_COMMON_STRING_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {

// UTF-8 to UTF-16 and back. A malformed sequence becomes U+FFFD, as the
// system conversion does without flags; an empty input gives an empty result.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

// Strict forms for paths, where a replaced character would name another
// file: false on a malformed sequence.
bool Utf8ToWideStrict(const std::string& text, std::u16string* out);
bool WideToUtf8Strict(const std::u16string& text, std::string* out);

// The text without white space at either end.
std::string TrimString(const std::string& text);

// Replaces the first `from` by `to`; true when one was replaced and the
// result is not empty.
bool ReplaceFirst(std::string& text, const char* from, const char* to);

// Replaces every `from`, scanning on after each inserted text, so a
// replacement that contains `from` terminates. Nothing when `from` is empty.
void ReplaceAll(std::string& text, const std::string& from,
                const std::string& to);
void WStringReplaceAll(std::u16string& text, const std::u16string& from,
                       const std::u16string& to);

// Appends the pieces of `text` between separators to `out`, empty pieces
// included; `out` is not cleared first.
void SplitString(const std::string& text, const std::string& separator,
                 std::vector<std::string>* out);

// The upper-case hexadecimal digit of a value 0 to 15.
char HexDigit(unsigned value);

// Percent-encoding that keeps ASCII letters, digits and "-_.~/".
std::string UrlEncode(const std::string& text);

// Whole-text number parsing: true only when the text holds one number and
// nothing but white space around it; `out` is written only on success.
bool StringToInt(const std::string& text, int64_t* out);
bool StringToDouble(const std::string& text, double* out);
bool StringToNumber(const std::string& text, uint64_t* out);

// Leading decimal integer of the text, 0 when it has none or is null.
int SafeWtoi(const char16_t* text);

// Writes `value` in decimal with a terminator; false when the buffer is null
// or the text does not fit.
bool U64ToWideBuffer(char16_t* buffer, size_t capacity, uint64_t value);

// "a.b.c.d" as a << 48 | b << 32 | c << 16 | d.
bool ParseVersionString(const std::string& text, uint64_t* out);

// Keys beginning with "velk" in any case are reserved for the SDK.
bool IsUserKeyAllowed(const char* key);

}  // namespace velk

#endif  // VELK_SDK_COMMON_STRING_UTIL_H_
