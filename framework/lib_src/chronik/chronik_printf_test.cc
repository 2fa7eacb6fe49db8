#include "framework/lib_src/chronik/chronik_printf.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// What the hand formatter and vsnprintf make of one call.
struct Formatted {
  std::string call;
  int plain_length;
  std::string plain;
  int library_length;
  std::string library;
};

// The formatter's answer beside vsnprintf's, unless `with_library` is false:
// for a format that ends inside a conversion, what vsnprintf does is
// undefined, and the sanitizers' format checks stop the process on it.
Formatted FormatList(bool with_library, size_t size, const char* format,
                     va_list args) {
  char plain[256];
  char library[256];
  va_list copy;
  va_copy(copy, args);
  Formatted f;
  f.call = std::string(format) + " in " + std::to_string(size);
  f.plain_length = chronik_format_plain(plain, size, format, copy);
  va_end(copy);
  // Bytes up to the length, so that a %c of 0 counts as the byte it is.
  if (f.plain_length >= 0) f.plain.assign(plain, f.plain_length + 1);
  if (!with_library) return f;
  f.library_length = std::vsnprintf(library, size, format, args);
  if (f.library_length >= 0 && static_cast<size_t>(f.library_length) < size) {
    f.library.assign(library, f.library_length + 1);
  }
  return f;
}

Formatted Format(size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Formatted f = FormatList(true, size, format, args);
  va_end(args);
  return f;
}

Formatted PlainOnly(size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Formatted f = FormatList(false, size, format, args);
  va_end(args);
  return f;
}

// The plain conversions come out as vsnprintf writes them; whatever the
// formatter does not do itself, or does not fit, is left to vsnprintf whole.
TEST(ChronikPrintfTest, FormatsAsVsnprintfOrLeavesTheMessageToIt) {
  constexpr bool kPlain = true;
  constexpr bool kLeft = false;
  const struct Case {
    Formatted f;
    bool plain;
  } kCases[] = {
      {Format(256, "send package %d to channel %s failed", 7, "main"), kPlain},
      {Format(256, ""), kPlain},
      {Format(256, "%s|%s", "", "text"), kPlain},
      {Format(256, "%d %i %d %d", INT_MIN, INT_MAX, 0, -1), kPlain},
      {Format(256, "%ld|%lld|%zd|%li", LONG_MIN, LLONG_MAX, ssize_t{-5}, 9L),
       kPlain},
      {Format(256, "%u|%lu|%llu|%zu|%u", UINT_MAX, ULONG_MAX, ULLONG_MAX,
              SIZE_MAX, 0u),
       kPlain},
      {Format(256, "%x|%X|%lx|%llX|%zx|%x", 0xdeadbeefu, 0xabcdefu, 0ul,
              ULLONG_MAX, size_t{0x10}, 9u),
       kPlain},
      {Format(256, "%u", -1), kPlain},
      {Format(256, "a%cb%c%%%%", 0, 'z'), kPlain},
      // Exactly as long as the room: the terminator takes the last byte.
      {Format(5, "abcd"), kPlain},
      {Format(5, "%d", 1234), kPlain},
      {Format(5, "a%sd", "bc"), kPlain},
      {Format(2, "%c", 'q'), kPlain},
      {Format(1, ""), kPlain},
      {Format(256, "%5d|%-d|%+d", 1, 2, 3), kLeft},
      {Format(256, "%08x", 1u), kLeft},
      {Format(256, "%.2s", "text"), kLeft},
      {Format(256, "%*d", 3, 1), kLeft},
      {Format(256, "%1$d", 1), kLeft},
      {Format(256, "%hd", 1), kLeft},
      {Format(256, "%hhu", 1), kLeft},
      {Format(256, "%jd", intmax_t{1}), kLeft},
      {Format(256, "%lc", L'x'), kLeft},
      {Format(256, "%ls", L"x"), kLeft},
      {Format(256, "%p", nullptr), kLeft},
      {Format(256, "%f", 1.5), kLeft},
      {Format(256, "%s", static_cast<const char*>(nullptr)), kLeft},
      {Format(256, "%d then %5d", 1, 2), kLeft},
      {PlainOnly(256, "ends in %"), kLeft},
      {PlainOnly(256, "ends in %l"), kLeft},
      {Format(4, "abcd"), kLeft},
      {Format(4, "%d", 1234), kLeft},
      {Format(4, "a%s", "bcd"), kLeft},
      {Format(1, "%c", 'q'), kLeft},
      {Format(0, "x"), kLeft},
  };
  for (const Case& c : kCases) {
    if (!c.plain) {
      EXPECT_EQ(c.f.plain_length, -1) << c.f.call;
      continue;
    }
    ASSERT_GE(c.f.plain_length, 0) << c.f.call;
    EXPECT_EQ(c.f.plain_length, c.f.library_length) << c.f.call;
    EXPECT_EQ(c.f.plain, c.f.library) << c.f.call;
  }
}

}  // namespace
