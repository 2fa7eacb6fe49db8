// The plain conversions of a log call's message, formatted by hand: a message
// is mostly text with a number or a name in it, and vsnprintf's set-up and
// dispatch cost a line more than all the rest of its layout. Every other
// message goes to vsnprintf as before, with the same bytes as a result.
#ifndef VELK_FRAMEWORK_CHRONIK_CHRONIK_PRINTF_H_
#define VELK_FRAMEWORK_CHRONIK_CHRONIK_PRINTF_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Formats `format` into `out` (`size` bytes, terminator included) as
// vsnprintf would, when it uses only %d %i %u %x %X (bare or with l, ll or
// z), %s, %c and %%, no flags, width or precision, no null text, and the
// whole result fits; answers its length. Otherwise answers -1, having
// consumed some of `args` and written some of `out`: the caller then formats
// from a copy of the arguments taken before.
int chronik_format_plain(char* out, size_t size, const char* format,
                         va_list args);

// Writes `value` in decimal backwards, ending just before `end` (20 bytes
// hold any value); answers where the digits begin.
char* chronik_decimal(uint64_t value, char* end);

#endif  // VELK_FRAMEWORK_CHRONIK_CHRONIK_PRINTF_H_
