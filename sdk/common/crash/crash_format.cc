/*
 * Formats printf-style UTF-16 text into a fixed buffer, cutting what does not fit. FormatUtf16
 * walks the format once and sends output through a Utf16Sink, which enforces the capacity and adds
 * the terminator. Text and character conversions are padded and copied here, while numbers and
 * pointers are handed to snprintf through a rebuilt narrow spec and then widened. Arguments are
 * consumed strictly in format order, so each conversion must read exactly the type its length
 * modifier names.
 */
#include "sdk/common/crash/crash_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace velk::crash {
namespace {

// Appends to a fixed buffer and drops what does not fit; the last unit of
// the buffer is kept for the terminator.
class Utf16Sink {
 public:
  Utf16Sink(char16_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(char16_t c) {
    // A buffer of 4 units takes 3 and keeps the last for the terminator; with a capacity of 0 or 1
    // nothing is stored.
    if (length_ + 1 < capacity_) out_[length_++] = c;
  }
  void PutAscii(const char* text, size_t n) {
    // The cast to unsigned char keeps a byte above 0x7F from being sign-extended into a unit such
    // as 0xFFE9.
    for (size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(text[i]));
  }
  void Pad(int count) {
    for (int i = 0; i < count; ++i) Put(u' ');
  }
  // Answers the units stored without the terminator, not the length the full text would have had,
  // so a cut text is not reported as longer than the buffer.
  size_t Finish() {
    if (capacity_ > 0) out_[length_] = 0;
    return length_;
  }

 private:
  char16_t* out_;
  size_t capacity_;
  size_t length_ = 0;
};

enum class Length { kNone, kHH, kH, kL, kLL, kZ, kJ, kT, kBigL };

}  // namespace

size_t FormatUtf16(char16_t* out, size_t capacity, const char16_t* format,
                   va_list args) {
  Utf16Sink sink(out, capacity);
  if (format == nullptr) return sink.Finish();
  va_list ap;
  // Works on a copy, so the caller's own list is not advanced.
  va_copy(ap, args);
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      sink.Put(*p);
      continue;
    }
    // The conversion is rebuilt as a narrow spec with any "*" resolved.
    char spec[48];
    size_t n = 0;
    spec[n++] = '%';
    ++p;
    bool left = false;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      if (*p == u'-') left = true;
      // At most seven flags are copied, which bounds the spec; further ones are skipped, though a
      // "-" among them is still remembered in left.
      if (n < 8) spec[n++] = static_cast<char>(*p);
      ++p;
    }
    int width = -1;
    if (*p == u'*') {
      width = va_arg(ap, int);
      if (width < 0) {
        left = true;
        // A negative "*" width means left-aligned with its absolute value. INT_MIN has no positive
        // counterpart in int, so it goes straight to the limit.
        width = width == INT_MIN ? 4096 : -width;
      }
      if (width > 4096) width = 4096;
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        width = (width < 0 ? 0 : width) * 10 + (*p - u'0');
        // Clamped after each digit, so a long run of digits cannot overflow the int.
        if (width > 4096) width = 4096;
        ++p;
      }
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        // A negative precision from the arguments counts as none.
        precision = va_arg(ap, int);
        if (precision < 0) precision = -1;
        if (precision > 4096) precision = 4096;
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision * 10 + (*p - u'0');
          if (precision > 4096) precision = 4096;
          ++p;
        }
      }
    }
    // Covers a "-" that came from a negative "*" width or was among the skipped flags. It has to
    // stand before the width digits; a repeated "-" does no harm.
    if (left && n < 9) spec[n++] = '-';
    // Width and precision are at most four digits each, so flags, ".", length letters, conversion
    // and terminator stay well within the 48 bytes.
    if (width >= 0)
      n += static_cast<size_t>(
          std::snprintf(spec + n, sizeof(spec) - n, "%d", width));
    if (precision >= 0) {
      n += static_cast<size_t>(
          std::snprintf(spec + n, sizeof(spec) - n, ".%d", precision));
    }
    Length length = Length::kNone;
    if (*p == u'h') {
      length = p[1] == u'h' ? Length::kHH : Length::kH;
      p += p[1] == u'h' ? 2 : 1;
    } else if (*p == u'l') {
      length = p[1] == u'l' ? Length::kLL : Length::kL;
      p += p[1] == u'l' ? 2 : 1;
    } else if (*p == u'z') {
      length = Length::kZ;
      ++p;
    } else if (*p == u'j') {
      length = Length::kJ;
      ++p;
    } else if (*p == u't') {
      length = Length::kT;
      ++p;
    } else if (*p == u'L') {
      length = Length::kBigL;
      ++p;
    }
    char16_t conversion = *p;
    // The format ended inside a conversion: the unfinished part is dropped, and the loop is left
    // so that the terminator and va_end still follow.
    if (conversion == 0) break;
    char piece[512];
    // Stays negative for conversions that write to the sink themselves, which makes the copy after
    // the switch skip them.
    int written = -1;
    switch (conversion) {
      case u'%':
        sink.Put(u'%');
        break;
      // Takes UTF-16 text whatever the length modifier. Precision limits the units copied and
      // width pads with spaces: "ab" with width 5 gets three of them, in front or behind.
      case u's': {
        const char16_t* text = va_arg(ap, const char16_t*);
        if (text == nullptr) text = u"(null)";
        size_t units = 0;
        while (text[units] != 0 &&
               (precision < 0 || units < static_cast<size_t>(precision))) {
          ++units;
        }
        int pad = width > static_cast<int>(units)
                      ? width - static_cast<int>(units)
                      : 0;
        if (!left) sink.Pad(pad);
        for (size_t i = 0; i < units; ++i) sink.Put(text[i]);
        if (left) sink.Pad(pad);
        break;
      }
      case u'c': {
        char16_t c = static_cast<char16_t>(va_arg(ap, int));
        int pad = width > 1 ? width - 1 : 0;
        if (!left) sink.Pad(pad);
        sink.Put(c);
        if (left) sink.Pad(pad);
        break;
      }
      // Stores nothing through the pointer, but still consumes it so that later conversions read
      // their own arguments.
      case u'n':
        (void)va_arg(ap, void*);
        break;
      case u'd':
      case u'i': {
        // The value is widened to long long, so one "lld" spec serves every length. The original
        // modifier still decides which type is read from the list and how it is narrowed: "%hhd"
        // with 300 prints 44.
        spec[n++] = 'l';
        spec[n++] = 'l';
        spec[n++] = 'd';
        spec[n] = 0;
        long long value = 0;
        switch (length) {
          case Length::kL:
            value = va_arg(ap, long);
            break;
          case Length::kLL:
            value = va_arg(ap, long long);
            break;
          case Length::kZ:
          case Length::kT:
            value = va_arg(ap, ptrdiff_t);
            break;
          case Length::kJ:
            value = va_arg(ap, intmax_t);
            break;
          case Length::kHH:
            value = static_cast<signed char>(va_arg(ap, int));
            break;
          case Length::kH:
            value = static_cast<short>(va_arg(ap, int));
            break;
          default:
            value = va_arg(ap, int);
            break;
        }
        written = std::snprintf(piece, sizeof(piece), spec, value);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        spec[n++] = 'l';
        spec[n++] = 'l';
        spec[n++] = static_cast<char>(conversion);
        spec[n] = 0;
        unsigned long long value = 0;
        switch (length) {
          case Length::kL:
            value = va_arg(ap, unsigned long);
            break;
          case Length::kLL:
            value = va_arg(ap, unsigned long long);
            break;
          case Length::kZ:
          case Length::kT:
            value = va_arg(ap, size_t);
            break;
          case Length::kJ:
            value = va_arg(ap, uintmax_t);
            break;
          case Length::kHH:
            // Small types arrive promoted to int size, so they are read as unsigned and then cut:
            // "%hx" with 0x12345 prints 2345.
            value = static_cast<unsigned char>(va_arg(ap, unsigned));
            break;
          case Length::kH:
            value = static_cast<unsigned short>(va_arg(ap, unsigned));
            break;
          default:
            value = va_arg(ap, unsigned);
            break;
        }
        written = std::snprintf(piece, sizeof(piece), spec, value);
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        if (length == Length::kBigL) spec[n++] = 'L';
        spec[n++] = static_cast<char>(conversion);
        spec[n] = 0;
        // Variadic floats arrive as double, so only "L" changes the type that is read.
        if (length == Length::kBigL) {
          written = std::snprintf(piece, sizeof(piece), spec,
                                  va_arg(ap, long double));
        } else {
          written =
              std::snprintf(piece, sizeof(piece), spec, va_arg(ap, double));
        }
        break;
      }
      case u'p':
        spec[n++] = 'p';
        spec[n] = 0;
        written = std::snprintf(piece, sizeof(piece), spec, va_arg(ap, void*));
        break;
      default:
        // Unknown conversions stand as they are; they take no argument.
        sink.Put(u'%');
        sink.Put(conversion);
        break;
    }
    if (written > 0) {
      // snprintf answers the length it wanted, which can exceed the 512-byte piece; a number
      // padded to width 600 yields the 511 characters that are really there.
      size_t count = static_cast<size_t>(written) < sizeof(piece)
                         ? static_cast<size_t>(written)
                         : sizeof(piece) - 1;
      sink.PutAscii(piece, count);
    }
  }
  va_end(ap);
  return sink.Finish();
}

}  // namespace velk::crash
