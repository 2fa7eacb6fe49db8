#include "sdk/common/deferred_printf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velk {
namespace {

using deferred_printf_internal::kDigitPairs;

size_t DecimalDigits(uint64_t value) {
  for (size_t digits = 1;; digits += 4, value /= 10000) {
    if (value < 10) return digits;
    if (value < 100) return digits + 1;
    if (value < 1000) return digits + 2;
    if (value < 10000) return digits + 3;
  }
}

char* WriteSignedDecimal(char* to, int64_t value) {
  if (value >= 0) return WriteLogDecimal(to, static_cast<uint64_t>(value));
  *to = '-';
  // The magnitude in unsigned arithmetic: the most negative value has no
  // positive of its own.
  return WriteLogDecimal(to + 1, 0 - static_cast<uint64_t>(value));
}

// The form the conversion's argument had in the call, from its carried
// value: an int or unsigned int was carried widened, so its low 32 bits are
// what the call passed.
int ValueAsInt(uint64_t value) {
  return static_cast<int>(static_cast<uint32_t>(value));
}
unsigned ValueAsUnsigned(uint64_t value) {
  return static_cast<unsigned>(value);
}
const char* ValueAsText(uint64_t value) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(value));
}

// Beyond the value's own digits (or text): what a sign, a "0x" and a
// rounding of the bounds could add.
constexpr size_t kSpare = 24;

}  // namespace

char* WriteLogDecimal(char* to, uint64_t value) {
  char* const end = to + DecimalDigits(value);
  char* at = end;
  for (; value >= 100; value /= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (value % 100)], 2);
  }
  if (value >= 10) {
    std::memcpy(at - 2, &kDigitPairs[2 * value], 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

size_t PrintfValueBound(const PrintfConversion& conversion, uint64_t value) {
  size_t own = 22;  // 64-bit octal digits, more than the others take
  if (conversion.arg == PrintfConversion::Arg::kText) {
    own = std::strlen(ValueAsText(value));
  }
  if (conversion.plain) return own;
  return std::max<size_t>({own, conversion.width, conversion.precision}) +
         kSpare;
}

char* WritePrintfValue(char* to, const PrintfConversion& conversion,
                       const char* format, uint64_t value) {
  using Arg = PrintfConversion::Arg;
  if (conversion.plain) {
    switch (conversion.arg) {
      case Arg::kInt:
        return WriteSignedDecimal(to, ValueAsInt(value));
      case Arg::kUnsigned:
        return WriteLogDecimal(to, ValueAsUnsigned(value));
      case Arg::kInt64:
        return WriteSignedDecimal(to, static_cast<int64_t>(value));
      case Arg::kUnsigned64:
        return WriteLogDecimal(to, value);
      case Arg::kText: {
        const char* text = ValueAsText(value);
        const size_t size = std::strlen(text);
        std::memcpy(to, text, size);
        return to + size;
      }
      case Arg::kPointer: {
        // The C library's form: "(nil)", or "0x" and the lower-case hex
        // digits without leading zeros.
        if (value == 0) {
          std::memcpy(to, "(nil)", 5);
          return to + 5;
        }
        const int digits = 16 - (__builtin_clzll(value) / 4);
        to[0] = '0';
        to[1] = 'x';
        char* const end = to + 2 + digits;
        for (char* at = end; value != 0; value >>= 4) {
          *--at = "0123456789abcdef"[value & 0xF];
        }
        return end;
      }
    }
  }
  // Flags, widths, precisions and other bases: the C library's
  // own conversion of the argument as the call passed it, one conversion at
  // a time.
  char spec[32];
  const size_t spec_size = std::min<size_t>(conversion.size, sizeof(spec) - 1);
  std::memcpy(spec, format + conversion.begin, spec_size);
  spec[spec_size] = '\0';
  const size_t room = PrintfValueBound(conversion, value) + 1;
  int made = 0;
  switch (conversion.arg) {
    case Arg::kInt:
      made = std::snprintf(to, room, spec, ValueAsInt(value));
      break;
    case Arg::kUnsigned:
      made = std::snprintf(to, room, spec, ValueAsUnsigned(value));
      break;
    case Arg::kInt64:
      made = std::snprintf(to, room, spec, static_cast<int64_t>(value));
      break;
    case Arg::kUnsigned64:
      made = std::snprintf(to, room, spec, value);
      break;
    case Arg::kPointer:
      made =
          std::snprintf(to, room, spec,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
      break;
    case Arg::kText:
      made = std::snprintf(to, room, spec, ValueAsText(value));
      break;
  }
  if (made < 0) return to;
  return to + std::min(static_cast<size_t>(made), room - 1);
}

std::string FormatDeferredPrintf(const char* format, const uint64_t* values,
                                 size_t count) {
  std::string text;
  if (format == nullptr) return text;
  const std::string_view whole(format);
  size_t next = 0;
  for (size_t i = 0; i < whole.size();) {
    if (whole[i] != '%') {
      text.push_back(whole[i++]);
      continue;
    }
    if (i + 1 < whole.size() && whole[i + 1] == '%') {
      text.push_back('%');
      i += 2;
      continue;
    }
    PrintfConversion conversion;
    size_t end = 0;
    if (next == count || !ParsePrintfConversion(whole, i, &conversion, &end)) {
      // Checked when compiled: not reached by a statement's own format.
      text.append(whole.substr(i));
      break;
    }
    const uint64_t value = values[next++];
    const size_t start = text.size();
    text.resize(start + PrintfValueBound(conversion, value) + 1);
    char* const made_end =
        WritePrintfValue(text.data() + start, conversion, format, value);
    text.resize(static_cast<size_t>(made_end - text.data()));
    i = end;
  }
  return text;
}

}  // namespace velk
