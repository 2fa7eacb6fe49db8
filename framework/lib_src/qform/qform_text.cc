// Value texts of the printer: addresses, calendar values and wide text in the
// "Chinese-simplified" multibyte form (GBK, through iconv).
#include <iconv.h>

#include <cstdio>
#include <cstring>

#include "framework/lib_src/qform/qform.h"

namespace {

// snprintf that leaves an empty text when the value does not fit.
const char* Fit(char* out, size_t size, int written) {
  // snprintf returns the length the full text would have, without the NUL. A value equal to size
  // has therefore already lost its last character: 10 in a buffer of 8 fails, and so would 8.
  if (written < 0 || static_cast<size_t>(written) >= size) out[0] = '\0';
  return out;
}

}  // namespace

const char* qform_ip_text(uint32_t address, char* out, size_t size) {
  if (out == nullptr || size == 0) return "";
  return Fit(out, size,
             std::snprintf(out, size, "%u.%u.%u.%u", address >> 24,
                           (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                           address & 0xFF));
}

const char* qform_date_text(const QFormDate* date, char* out, size_t size) {
  if (out == nullptr || size == 0) return "";
  // The -1 takes the same path as a failed snprintf, so a null value gives an empty text in the
  // caller's buffer.
  if (date == nullptr) return Fit(out, size, -1);
  return Fit(out, size,
             std::snprintf(out, size, "%4d-%02d-%02d", date->nYear, date->bMon,
                           date->bDay));
}

const char* qform_time_text(const QFormTime* time, char* out, size_t size) {
  if (out == nullptr || size == 0) return "";
  if (time == nullptr) return Fit(out, size, -1);
  return Fit(out, size,
             std::snprintf(out, size, "%3d:%02d:%02d", time->nHour, time->bMin,
                           time->bSec));
}

const char* qform_datetime_text(const QFormDateTime* value, char* out,
                                size_t size) {
  if (out == nullptr || size == 0) return "";
  if (value == nullptr) return Fit(out, size, -1);
  return Fit(out, size,
             std::snprintf(out, size, "%4d-%02d-%02d %02d:%02d:%02d",
                           value->stDate.nYear, value->stDate.bMon,
                           value->stDate.bDay, value->stTime.nHour,
                           value->stTime.bMin, value->stTime.bSec));
}

// The limit is tested before the unit is read, so a full array without a NUL is not read past its
// end.
size_t qform_wstring_units(const char16_t* text, size_t max_units) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < max_units && text[n] != u'\0') ++n;
  return n;
}

bool qform_wstring_to_text(const char16_t* text, size_t units, char* out,
                           size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return false;
  out[0] = '\0';
  // Naming the byte order keeps iconv from looking for a byte order mark. It fits units held in
  // memory on a little-endian host.
  iconv_t cd = iconv_open("GBK", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The iconv interface takes a non-const pointer, though the input is not modified.
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
  size_t in_left = units * sizeof(char16_t);
  char* to = out;
  // One byte is held back for the NUL, since iconv does not add one.
  size_t out_left = size - 1;
  size_t rc = iconv(cd, &in, &in_left, &to, &out_left);
  iconv_close(cd);
  // When space runs out iconv may already have written some characters. The text is emptied so
  // that no caller sees half of it.
  if (rc == static_cast<size_t>(-1) || in_left != 0) {
    out[0] = '\0';
    return false;
  }
  *to = '\0';
  return true;
}

// Half of a surrogate pair cannot be converted alone, so such a unit gives false and an empty
// text.
bool qform_wchar_to_text(char16_t unit, char* out, size_t size) {
  return qform_wstring_to_text(&unit, 1, out, size);
}
