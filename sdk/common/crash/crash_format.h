// printf-style formatting of UTF-16 text, where "%s" takes a UTF-16 text and
// "%c" a UTF-16 unit. It allocates nothing, so the crash log can use it inside
// a crash handler.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_FORMAT_H_
#define VELK_SDK_COMMON_CRASH_CRASH_FORMAT_H_

#include <cstdarg>
#include <cstddef>

namespace velk::crash {

// Formats into `out`, which holds `capacity` units (the terminating zero
// included), cutting the text where it does not fit. Answers the number of
// units written before the terminator. "%n" is not supported: it is read
// and skipped.
size_t FormatUtf16(char16_t* out, size_t capacity, const char16_t* format,
                   va_list args);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_FORMAT_H_
