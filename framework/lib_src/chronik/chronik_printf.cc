/*
 * Formats the simple printf conversions by hand and gives up with -1 on the rest. The formatter
 * alternates between copying a literal run and converting one argument, and both pass a room check
 * before their bytes reach the output. Numbers are built backwards in a small local buffer, in
 * decimal from a table of digit pairs or in hex a nibble at a time, and then copied like text.
 */
#include "framework/lib_src/chronik/chronik_printf.h"

#include <string.h>
#include <sys/types.h>

#include <array>
#include <climits>
#include <cstring>

namespace {

enum class Length { kInt, kLong, kLongLong, kSize };

// "00" to "99": two digits a division halves the divisions of a number.
constexpr auto kDigitPairs = [] {
  // The pair for n starts at index 2n: 42 lies at 84 and 85.
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

char* Hex(uint64_t value, const char* alphabet, char* end) {
  char* at = end;
  // The body runs before the test so that 0 still gives one digit.
  do {
    *--at = alphabet[value & 15];
    value >>= 4;
  } while (value != 0);
  return at;
}

}  // namespace

char* chronik_decimal(uint64_t value, char* end) {
  char* at = end;
  // Pairs come off the low end: 12345 writes 45, then 23, and leaves 1 for the single digit below.
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * value], 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  return at;
}

int chronik_format_plain(char* out, size_t size, const char* format,
                         va_list args) {
  if (size == 0 || size > INT_MAX) return -1;
  // One byte stays for the terminator, as vsnprintf keeps it.
  const size_t limit = size - 1;
  size_t used = 0;
  const char* at = format;
  for (;;) {
    // Literal runs are words: found and copied a vector at a time, where a
    // loop over their bytes costs several instructions each.
    const char* const run_end = strchrnul(at, '%');
    const size_t run = static_cast<size_t>(run_end - at);
    // used never exceeds limit, so the subtraction cannot wrap.
    if (run > limit - used) return -1;
    std::memcpy(out + used, at, run);
    used += run;
    at = run_end;
    if (*at == '\0') break;
    // In a format ending in "%" or "%l", c becomes the terminator and the default case returns
    // before at, now past the end, is read.
    char c = *++at;
    ++at;
    Length length = Length::kInt;
    if (c == 'l') {
      length = Length::kLong;
      c = *at++;
      if (c == 'l') {
        length = Length::kLongLong;
        c = *at++;
      }
    } else if (c == 'z') {
      length = Length::kSize;
      c = *at++;
    }
    // 20 digits of a 64-bit value and a sign fit.
    char digits[24];
    char* const digits_end = digits + sizeof(digits);
    const char* text = nullptr;
    size_t text_length = 0;
    switch (c) {
      case '%':
      case 'c':
        // "%lc" is a wide character, for vsnprintf to convert.
        if (length != Length::kInt) return -1;
        digits[0] = c == '%' ? '%' : static_cast<char>(va_arg(args, int));
        text = digits;
        text_length = 1;
        break;
      case 's': {
        if (length != Length::kInt) return -1;
        text = va_arg(args, const char*);
        // vsnprintf's text for a null pointer is its own affair.
        if (text == nullptr) return -1;
        size_t room = limit - used;
        // Looking one byte past the room is enough to tell that a text is too long, without
        // scanning the rest of it.
        text_length = strnlen(text, room + 1);
        break;
      }
      case 'd':
      case 'i': {
        int64_t value = length == Length::kInt    ? va_arg(args, int)
                        : length == Length::kLong ? va_arg(args, long)
                        : length == Length::kSize ? va_arg(args, ssize_t)
                                                  : va_arg(args, long long);
        // Negating as unsigned keeps the lowest value defined, whose magnitude does not fit the
        // signed type.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
        char* begin = chronik_decimal(magnitude, digits_end);
        if (value < 0) *--begin = '-';
        text = begin;
        text_length = static_cast<size_t>(digits_end - begin);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value = length == Length::kInt    ? va_arg(args, unsigned)
                         : length == Length::kLong ? va_arg(args, unsigned long)
                         : length == Length::kSize
                             ? va_arg(args, size_t)
                             : va_arg(args, unsigned long long);
        const char* begin = c == 'u' ? chronik_decimal(value, digits_end)
                            : c == 'x'
                                ? Hex(value, "0123456789abcdef", digits_end)
                                : Hex(value, "0123456789ABCDEF", digits_end);
        text = begin;
        text_length = static_cast<size_t>(digits_end - begin);
        break;
      }
      default:
        // Flags, widths, precisions, positions and the other conversions.
        return -1;
    }
    // A text longer than the room was measured as room + 1 and is refused here.
    if (text_length > limit - used) return -1;
    std::memcpy(out + used, text, text_length);
    used += text_length;
  }
  out[used] = '\0';
  return static_cast<int>(used);
}
