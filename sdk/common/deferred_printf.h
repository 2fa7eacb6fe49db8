// printf formats that a deferred statement keeps whole: the statement carries
// its values as integers (an integer, a pointer, a static text's address), and
// whoever formats it later applies the format's conversions to them, to the
// byte what snprintf makes of the same format and arguments. Which formats
// and arguments qualify is checked when the statement is compiled.
#ifndef VELK_SDK_COMMON_DEFERRED_PRINTF_H_
#define VELK_SDK_COMMON_DEFERRED_PRINTF_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "sdk/common/log_hook.h"

namespace velk {

// A text that a deferred statement may name by its address, which must stay
// valid until the line is formatted: only a string literal (or another array
// of static storage) makes one, as the compiler checks.
class LogLiteral {
 public:
  template <size_t N>
  consteval LogLiteral(const char (&text)[N]) : text_(text) {}  // NOLINT
  constexpr const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// One conversion of a format, as its formatter applies it.
struct PrintfConversion {
  // What the conversion reads from the arguments.
  enum class Arg : uint8_t {
    kInt,         // d i: int
    kUnsigned,    // u x X o: unsigned int
    kInt64,       // ld lld zd jd: a 64-bit signed integer
    kUnsigned64,  // lu llu zu ju, lx llx ...: a 64-bit unsigned integer
    kPointer,     // p
    kText,        // s
  };
  Arg arg = Arg::kInt;
  char conversion = 'd';
  // No flag, width or precision: the common conversions' fast way.
  bool plain = true;
  uint16_t width = 0;
  uint16_t precision = 0;
  // The conversion's bytes in the format, from its '%'.
  uint16_t begin = 0;
  uint16_t size = 0;
};

namespace deferred_printf_internal {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "00" to "99", for writing two digits in one move.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

}  // namespace deferred_printf_internal

// Reads the conversion whose '%' is at `format[at]` ("%%" is not one) into
// `*out`, and where it ends into `*end`. False for a conversion the
// formatter does not make: a length other than l, ll, z or j (none for p and
// s), a '*', a positional argument, a width or precision past 255, any
// conversion but d i u x X o p s.
constexpr bool ParsePrintfConversion(std::string_view format, size_t at,
                                     PrintfConversion* out, size_t* end) {
  using deferred_printf_internal::IsDigit;
  PrintfConversion made;
  made.begin = static_cast<uint16_t>(at);
  size_t i = at + 1;
  while (i < format.size() &&
         (format[i] == '-' || format[i] == '+' || format[i] == ' ' ||
          format[i] == '#' || format[i] == '0')) {
    made.plain = false;
    ++i;
  }
  auto number = [&](uint16_t* value) {
    int read = 0;
    while (i < format.size() && IsDigit(format[i])) {
      read = read * 10 + (format[i] - '0');
      if (read > 255) return false;
      ++i;
    }
    *value = static_cast<uint16_t>(read);
    return true;
  };
  if (i < format.size() && IsDigit(format[i])) {
    made.plain = false;
    if (!number(&made.width)) return false;
  }
  if (i < format.size() && format[i] == '.') {
    made.plain = false;
    ++i;
    if (!number(&made.precision)) return false;
  }
  bool wide = false;
  if (i < format.size() && (format[i] == 'z' || format[i] == 'j')) {
    wide = true;
    ++i;
  } else if (i < format.size() && format[i] == 'l') {
    wide = true;
    ++i;
    if (i < format.size() && format[i] == 'l') ++i;
  }
  if (i >= format.size()) return false;
  made.conversion = format[i];
  switch (format[i]) {
    case 'd':
    case 'i':
      made.arg =
          wide ? PrintfConversion::Arg::kInt64 : PrintfConversion::Arg::kInt;
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      made.arg = wide ? PrintfConversion::Arg::kUnsigned64
                      : PrintfConversion::Arg::kUnsigned;
      // Only decimals take the fast way.
      if (format[i] != 'u') made.plain = false;
      break;
    case 'p':
      if (wide) return false;
      made.arg = PrintfConversion::Arg::kPointer;
      break;
    case 's':
      if (wide) return false;
      made.arg = PrintfConversion::Arg::kText;
      break;
    default:
      return false;
  }
  ++i;
  made.size = static_cast<uint16_t>(i - at);
  *out = made;
  *end = i;
  return true;
}

// What a statement's argument is, as a conversion needs it.
struct LogArgShape {
  bool integral = false;
  bool pointer = false;
  bool literal = false;
  size_t size = 0;
};

template <typename T>
constexpr LogArgShape ShapeOfLogArg() {
  using U = std::remove_cvref_t<T>;
  LogArgShape shape;
  shape.integral = std::is_integral_v<U>;
  shape.pointer = std::is_pointer_v<U>;
  shape.literal = std::is_same_v<U, LogLiteral>;
  shape.size = sizeof(U);
  return shape;
}

// True when each conversion of `format` takes the argument of its place in
// `args` (`count` of them, at most kMaxDeferredValues) as its text would
// show it: a 32-bit or narrower integer for d i u x X o, a 64-bit one for
// the same with a length, a pointer for p, a LogLiteral for s; and every
// '%' is "%%" or such a conversion.
constexpr bool FitsDeferredPrintf(std::string_view format,
                                  const LogArgShape* args, size_t count) {
  if (count > static_cast<size_t>(kMaxDeferredValues)) return false;
  size_t taken = 0;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      i += 2;
      continue;
    }
    PrintfConversion conversion;
    size_t end = 0;
    if (!ParsePrintfConversion(format, i, &conversion, &end)) return false;
    if (taken == count) return false;
    const LogArgShape& arg = args[taken++];
    switch (conversion.arg) {
      case PrintfConversion::Arg::kInt:
      case PrintfConversion::Arg::kUnsigned:
        if (!arg.integral || arg.size > 4) return false;
        break;
      case PrintfConversion::Arg::kInt64:
      case PrintfConversion::Arg::kUnsigned64:
        if (!arg.integral || arg.size != 8) return false;
        break;
      case PrintfConversion::Arg::kPointer:
        if (!arg.pointer) return false;
        break;
      case PrintfConversion::Arg::kText:
        if (!arg.literal) return false;
        break;
    }
    i = end;
  }
  return taken == count;
}

namespace deferred_printf_internal {
// Named in the compiler's message when a deferred format does not fit its
// arguments.
void TheFormatDoesNotFitItsArguments();
}  // namespace deferred_printf_internal

// A deferred statement's format, checked against its arguments' types when
// it is compiled (as std::format's format string is).
template <typename... Args>
class DeferredPrintfFormat {
 public:
  template <size_t N>
  consteval DeferredPrintfFormat(const char (&format)[N])  // NOLINT
      : format_(format) {
    constexpr LogArgShape kShapes[sizeof...(Args) + 1] = {
        ShapeOfLogArg<Args>()...};
    if (!FitsDeferredPrintf(std::string_view(format, N - 1), kShapes,
                            sizeof...(Args))) {
      deferred_printf_internal::TheFormatDoesNotFitItsArguments();
    }
  }
  constexpr const char* get() const { return format_; }

 private:
  const char* format_;
};

// An argument as its statement carries it: a signed integer widened with its
// sign, a pointer or a literal by its address.
template <typename T>
inline uint64_t DeferredValueOf(T value) {
  if constexpr (std::is_same_v<T, LogLiteral>) {
    return reinterpret_cast<uintptr_t>(value.c_str());
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

// Hands a printf-form statement to the log hook (see LogHookWriteDeferred):
// up to three values in the call, more in an array.
template <typename... Args>
inline void WriteDeferredPrintf(
    const DeferredLogSite& site,
    DeferredPrintfFormat<std::type_identity_t<Args>...>, Args... args) {
  if constexpr (sizeof...(Args) <= 3) {
    const uint64_t values[3] = {DeferredValueOf(args)...};
    LogHookWriteDeferred(site, values[0], values[1], values[2]);
  } else {
    const uint64_t values[kMaxDeferredValues] = {DeferredValueOf(args)...};
    LogHookWriteLongDeferred(site, values, static_cast<int>(sizeof...(Args)));
  }
}

// The decimal digits of `value` at `to` (at most 20); their end.
char* WriteLogDecimal(char* to, uint64_t value);

// The most bytes `conversion` makes of `value`.
size_t PrintfValueBound(const PrintfConversion& conversion, uint64_t value);

// Writes the text `conversion` (of `format`) makes of `value` at `to`, which
// holds PrintfValueBound + 1 bytes; its end.
char* WritePrintfValue(char* to, const PrintfConversion& conversion,
                       const char* format, uint64_t value);

// `format` with its conversions applied to `values` in order, "%%" a '%':
// what snprintf makes of it over the arguments the values carry.
std::string FormatDeferredPrintf(const char* format, const uint64_t* values,
                                 size_t count);

}  // namespace velk

#endif  // VELK_SDK_COMMON_DEFERRED_PRINTF_H_
