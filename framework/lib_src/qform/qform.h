// qform: converts C-layout host records to a compact big-endian network form
// and back, and prints them as indented text, driven by the metas of a
// read-only metadata library built at build time. No state is kept besides
// the calling thread's error text; libraries may be shared by any thread.
#ifndef VELK_FRAMEWORK_QFORM_QFORM_H_
#define VELK_FRAMEWORK_QFORM_QFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A library image and the metas and entries inside it.
struct QFormMetaLib;
struct QFormMeta;
struct QFormEntry;

inline constexpr int QFORM_ERR(uint32_t code) { return static_cast<int>(code); }
inline constexpr int QFORM_ERR_VERSION = QFORM_ERR(0x82010401);
inline constexpr int QFORM_ERR_NET_BUFFER = QFORM_ERR(0x82010402);
inline constexpr int QFORM_ERR_REFER = QFORM_ERR(0x82010403);
inline constexpr int QFORM_ERR_TOO_COMPLEX = QFORM_ERR(0x82010404);
inline constexpr int QFORM_ERR_STRING = QFORM_ERR(0x82010406);
inline constexpr int QFORM_ERR_HOST_BUFFER = QFORM_ERR(0x82010407);
inline constexpr int QFORM_ERR_TEXT_BUFFER = QFORM_ERR(0x82010440);
inline constexpr int QFORM_ERR_SINK = QFORM_ERR(0x82010444);
inline constexpr int QFORM_ERR_FILE = QFORM_ERR(0x82010445);
inline constexpr int QFORM_ERR_LIBRARY = QFORM_ERR(0x82010459);
inline constexpr int QFORM_ERR_PARAM = QFORM_ERR(0x82010468);
inline constexpr int QFORM_ERR_INDICATOR = QFORM_ERR(0x82010470);
inline constexpr int QFORM_ERR_SIZEINFO = QFORM_ERR(0x82010479);

inline constexpr int QFORM_MAX_LEVELS = 32;
inline constexpr int QFORM_ERROR_TEXT_SIZE = 1024;

// Host layouts of the calendar types.
struct QFormDate {
  int16_t nYear;
  uint8_t bMon;
  uint8_t bDay;
};
struct QFormTime {
  int16_t nHour;
  uint8_t bMin;
  uint8_t bSec;
};
struct QFormDateTime {
  QFormDate stDate;
  QFormTime stTime;
};

// A buffer and its size; on return of a call `iBuff` holds the bytes used.
struct QFormBuffer {
  char* pszBuff;
  size_t iBuff;
};

struct QFormPrintOptions {
  const char* pszSep;  // "\n"
  int iNoName;         // 0: names are printed
  char chIndent;       // ' '
  int iWithVersion;    // 0: no version line
};

inline constexpr int QFORM_SINK_BUFFER = 1;
inline constexpr int QFORM_SINK_FILE = 2;

// Where printing goes: a text buffer (`pszBuff`, `iBuff` bytes, `iUsed`
// filled so far, always NUL-terminated) or an open stdio stream.
struct QFormSink {
  int iKind;
  char* pszBuff;
  size_t iBuff;
  size_t iUsed;
  FILE* fp;
};

const QFormMeta* qform_find_meta(const QFormMetaLib* library, const char* name);
const char* qform_library_name(const QFormMetaLib* library);
const char* qform_meta_name(const QFormMeta* meta);
const char* qform_entry_name(const QFormEntry* entry);
size_t qform_meta_host_size(const QFormMeta* meta);
// The most bytes one record takes in the network form.
size_t qform_meta_max_net_size(const QFormMeta* meta);
int qform_meta_current_version(const QFormMeta* meta);
int qform_meta_base_version(const QFormMeta* meta);

// Cut-off version 0 (or above the current one) means the current version.
int qform_pack(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
               int version);
int qform_unpack(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
                 int version);
// With `skip_defaults` entries newer than the data are left as they are.
int qform_unpack_ex(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
                    int version, int skip_defaults);

int qform_output_init(QFormPrintOptions* options);
int qform_print(const QFormMeta* meta, QFormSink* sink, const QFormBuffer* host,
                int version, const QFormPrintOptions* options);
int qform_print_to_buffer(const QFormMeta* meta, QFormBuffer* text,
                          const QFormBuffer* host, int version);

// What the last call on this thread failed on; empty after a success.
const char* qform_error_text();

// Value texts of the printer. Each writes into `out` (`size` bytes) and
// returns it; the date, time and datetime texts are empty when they do not
// fit.
// An `ip` entry holds the address as a host-order number (0x7F000001 is
// 127.0.0.1), which the network form carries big-endian.
const char* qform_ip_text(uint32_t address, char* out, size_t size);
const char* qform_date_text(const QFormDate* date, char* out, size_t size);
const char* qform_time_text(const QFormTime* time, char* out, size_t size);
const char* qform_datetime_text(const QFormDateTime* value, char* out,
                                size_t size);
// Units before the first 16-bit NUL, at most `max_units`.
size_t qform_wstring_units(const char16_t* text, size_t max_units);
// UTF-16 text in the "Chinese-simplified" multibyte form (GBK); false when a
// unit has no GBK form or the text does not fit.
bool qform_wstring_to_text(const char16_t* text, size_t units, char* out,
                           size_t size);
bool qform_wchar_to_text(char16_t unit, char* out, size_t size);
// The name of the macro of `group` with `value`, or null.
const char* qform_find_macro_by_value(const QFormMetaLib* library,
                                      const char* group, int32_t value);
int32_t qform_macro_value(const QFormMetaLib* library, const char* name,
                          int* found);

#endif  // VELK_FRAMEWORK_QFORM_QFORM_H_
