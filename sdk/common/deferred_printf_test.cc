#include "sdk/common/deferred_printf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace velk {
namespace {

// The argument as the C library takes it.
template <typename T>
auto Plain(T value) {
  if constexpr (std::is_same_v<T, LogLiteral>) {
    return value.c_str();
  } else {
    return value;
  }
}

// What snprintf makes of the format and arguments, and what the deferred
// formatter makes of the values a statement carries for them.
struct Made {
  std::string printed;
  std::string deferred;
};

template <typename... Args>
Made Both(DeferredPrintfFormat<std::type_identity_t<Args>...> format,
          Args... args) {
  Made made;
  const int size = std::snprintf(nullptr, 0, format.get(), Plain(args)...);
  made.printed.resize(static_cast<size_t>(size) + 1);
  std::snprintf(made.printed.data(), made.printed.size(), format.get(),
                Plain(args)...);
  made.printed.resize(static_cast<size_t>(size));
  const uint64_t values[sizeof...(Args) + 1] = {DeferredValueOf(args)...};
  made.deferred = FormatDeferredPrintf(format.get(), values, sizeof...(Args));
  return made;
}

// Every conversion the deferred statements use, at the values where a
// widening, a sign or a base would show a fault, must read as snprintf's.
TEST(DeferredPrintfTest, TextsMatchSnprintf) {
  int local = 0;
  const void* const null = nullptr;
  const Made cases[] = {
      Both("conn=0x%p, seq=%u", static_cast<void*>(&local), 7u),
      Both("buffer=0x%p", null),
      Both("%p|%p", reinterpret_cast<const void*>(uintptr_t{1}),
           reinterpret_cast<const void*>(UINTPTR_MAX)),
      Both("%d %d %d %d", -1, INT32_MIN, INT32_MAX, 0),
      Both("%i %u %u", -42, 0u, UINT32_MAX),
      // Narrower arguments, promoted as varargs promote them.
      Both("%d %u %d %u", int8_t{-5}, int8_t{-5}, uint16_t{65535},
           uint8_t{200}),
      // An unsigned argument through %d and a signed one through %u.
      Both("%d %u", 4294967295u, -1),
      Both("%lld %lld %lld", static_cast<long long>(INT64_MIN),
           static_cast<long long>(INT64_MAX), -1LL),
      Both("%llu %llu %lu %zu", static_cast<unsigned long long>(UINT64_MAX),
           0ULL, 1234567890123ul, size_t{42}),
      Both("%x %X %08x %#x %o", 0xDEADBEEFu, 0xABCu, 0x1Fu, 255u, 8u),
      Both("%llx %016llx", static_cast<unsigned long long>(UINT64_MAX),
           0x1234ULL),
      Both("%5d|%-5d|%05d|%+d|% d|%.3d", 42, 42, -42, 42, 42, 7),
      Both("from %s, reliable=%s", LogLiteral("P2SP"), LogLiteral("false")),
      Both("[%8s][%-8s][%.2s]", LogLiteral("ab"), LogLiteral("cd"),
           LogLiteral("efgh")),
      Both("100%% of %u%%", 3u),
      Both("no conversions"),
      Both(""),
      // Eight values, and thirteen: the most a statement carries.
      Both("%llu %llu %d %s %u %u %p %u", 1001ULL, 1002ULL, 128,
           LogLiteral("true"), 4u, 1u, static_cast<void*>(&local), UINT32_MAX),
      Both("%d %d %d %d %d %d %d %d %d %d %d %d %lld", 1, 2, 3, 4, 5, 6, 7, 8,
           9, 10, 11, -12, -13LL),
  };
  for (const Made& made : cases) {
    EXPECT_EQ(made.deferred, made.printed);
  }
}

// The formats and argument types a statement may not have are told when it
// is compiled; the check itself is held here against each case.
TEST(DeferredPrintfTest, FormatsThatDoNotFitAreRefused) {
  constexpr LogArgShape kInt = ShapeOfLogArg<int>();
  constexpr LogArgShape kU64 = ShapeOfLogArg<uint64_t>();
  constexpr LogArgShape kPointer = ShapeOfLogArg<const void*>();
  constexpr LogArgShape kText = ShapeOfLogArg<LogLiteral>();
  constexpr LogArgShape kChars = ShapeOfLogArg<const char*>();
  constexpr LogArgShape kDouble = ShapeOfLogArg<double>();
  const struct {
    const char* format;
    std::vector<LogArgShape> args;
    bool fits;
  } cases[] = {
      {"%d %llu %p %s", {kInt, kU64, kPointer, kText}, true},
      {"%u%%", {kInt}, true},
      {"%s", {kChars}, false},       // a text that may not outlive the line
      {"%d", {kU64}, false},         // a 64-bit value through a 32-bit one
      {"%llu", {kInt}, false},       // and the other way
      {"%p", {kInt}, false},         // an integer for a pointer
      {"%f", {kDouble}, false},      // a conversion the formatter lacks
      {"%*d", {kInt, kInt}, false},  // a width from the arguments
      {"%1$d", {kInt}, false},       // a positional argument
      {"%hd", {kInt}, false},        // a length it does not take
      {"%ls", {kText}, false},       // a wide text
      {"%d %d", {kInt}, false},      // too few arguments
      {"%d", {kInt, kInt}, false},   // too many
      {"%d", {}, false},
      {"50%", {}, false},        // a '%' that ends the format
      {"%300d", {kInt}, false},  // a width past the bound
      {"%d%d%d%d%d%d%d%d%d%d%d%d%d", std::vector<LogArgShape>(13, kInt),
       true},  // the most values a statement carries
      {"%d%d%d%d%d%d%d%d%d%d%d%d%d%d", std::vector<LogArgShape>(14, kInt),
       false},  // and one more
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitsDeferredPrintf(c.format, c.args.data(), c.args.size()),
              c.fits)
        << c.format;
  }
  static_assert(FitsDeferredPrintf("%u", &kInt, 1));
}

}  // namespace
}  // namespace velk
