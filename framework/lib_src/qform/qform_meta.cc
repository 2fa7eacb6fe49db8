// Library checks, meta look-up by name, names and macros, the per-thread
// error text and the small decisions the walks share.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/lib_src/qform/qform_internal.h"

namespace qform_internal {
namespace {

// One text per thread, so calls on different threads never mix their messages. CheckCall empties
// it, then each failure appends its reason and its location, which leaves a readable chain.
thread_local char g_error[QFORM_ERROR_TEXT_SIZE];

// Starts from the library, where Base() gets to the same spot from a meta's own offset.
const char* LibBase(const QFormMetaLib* library) {
  return reinterpret_cast<const char*>(library) + sizeof(img::Header);
}

const uint32_t* Offsets(const QFormMetaLib* library, uint32_t table) {
  return reinterpret_cast<const uint32_t*>(LibBase(library) + table);
}

const QFormMeta* MetaAt(const QFormMetaLib* library, uint32_t offset) {
  return reinterpret_cast<const QFormMeta*>(LibBase(library) + offset);
}

// Walks the groups in table order, so the first of two equal names wins. Null when none matches.
const img::Group* FindGroup(const QFormMetaLib* library, const char* name) {
  const img::Header& h = library->header;
  const auto* groups =
      reinterpret_cast<const img::Group*>(LibBase(library) + h.group_table);
  for (uint32_t i = 0; i < h.group_count; ++i) {
    if (std::strcmp(Text(LibBase(library), &h, groups[i].name), name) == 0) {
      return &groups[i];
    }
  }
  return nullptr;
}

}  // namespace

// All three fields must match before an offset in the image is followed, since the structs here
// describe just that layout.
bool ValidLibrary(const img::Header* header) {
  return header != nullptr && header->magic == img::kMagic &&
         header->build == img::kBuild &&
         header->pointer_width == img::kPointerWidth;
}

void ClearError() { g_error[0] = '\0'; }

void AppendError(const char* format, ...) {
  size_t used = std::strlen(g_error);
  // At 1023 characters only the NUL still fits, so later messages are dropped. A message that fits
  // in part is cut by vsnprintf, which keeps the text terminated.
  if (used + 1 >= sizeof(g_error)) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_error + used, sizeof(g_error) - used, format, args);
  va_end(args);
}

const char* ShortFile(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Hands `code` back so that a caller can record the place and return or store the code in one
// expression. `entry` may be null and then prints as an empty name; `meta` must not be, as its
// name is read from the image.
int FailAt(int code, const QFormMeta* meta, const QFormEntry* entry,
           const char* file, int line) {
  AppendError("; entry<%s> of meta<%s> %s:%d",
              entry != nullptr ? EntryName(entry) : "", MetaName(meta),
              ShortFile(file), line);
  return code;
}

// Reversing bytes undoes itself, so the same copy serves host to network and network to host.
// Values pass through memcpy because neither side has to be aligned. A unit of any other size,
// such as 1, is copied unchanged; the two areas must not overlap.
void CopySwapped(char* to, const char* from, uint32_t unit, size_t count) {
  switch (unit) {
    case 2:
      for (size_t i = 0; i < count; ++i, to += 2, from += 2) {
        uint16_t v;
        std::memcpy(&v, from, 2);
        v = __builtin_bswap16(v);
        std::memcpy(to, &v, 2);
      }
      return;
    case 4:
      for (size_t i = 0; i < count; ++i, to += 4, from += 4) {
        uint32_t v;
        std::memcpy(&v, from, 4);
        v = __builtin_bswap32(v);
        std::memcpy(to, &v, 4);
      }
      return;
    case 8:
      for (size_t i = 0; i < count; ++i, to += 8, from += 8) {
        uint64_t v;
        std::memcpy(&v, from, 8);
        v = __builtin_bswap64(v);
        std::memcpy(to, &v, 8);
      }
      return;
    default:
      std::memcpy(to, from, static_cast<size_t>(unit) * count);
  }
}

bool ElementCount(const QFormMeta* meta, const QFormEntry* entry,
                  const char* record, const char* host_end, int64_t* count,
                  int* error) {
  const img::Entry& e = entry->e;
  // Without a refer field the array is always full, and the record is not read at all.
  if (e.refer_width == 0) {
    *count = e.count;
    return true;
  }
  const char* field = record + e.refer_offset;
  // The field must lie wholly before `host_end`; this has to come before the read. On any failure
  // `*count` stays unwritten and `*error` holds the code.
  if (field + e.refer_width > host_end) {
    AppendError(
        "; host-buffer NOT enough: host_start<%p> host_end<%p> unit_size<%u> "
        "count<%d>",
        static_cast<const void*>(field), static_cast<const void*>(host_end),
        e.refer_width, 1);
    *error = QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, meta, entry);
    return false;
  }
  // An 8-byte count field is read by its low 32 bits.
  uint32_t width = e.refer_width == 8 ? 4 : e.refer_width;
  uint64_t raw = ReadHost(field, width);
  int64_t value = static_cast<int64_t>(raw);
  // Moves the field's top bit to bit 63 and back, which extends its sign. A signed 1-byte 0xFF
  // shifts by 56 and becomes -1, refused below; unsigned it stays 255.
  if (e.refer_signed != 0) {
    int shift = 64 - 8 * static_cast<int>(width);
    value = static_cast<int64_t>(raw << shift) >> shift;
  }
  // A declared count of 0 sets no upper limit here; only a negative value is then refused. With a
  // count of 10, the values 0 to 10 pass and 11 fails.
  if (value < 0 || (e.count != 0 && value > static_cast<int64_t>(e.count))) {
    AppendError(
        "; invalid refer value: expect refer_value<%d> in [0, "
        "array_count<%d>] about entry<%s> of meta<%s>",
        static_cast<int>(value), static_cast<int>(e.count), EntryName(entry),
        MetaName(meta));
    *error = QFORM_FAIL_ENTRY(QFORM_ERR_REFER, meta, entry);
    return false;
  }
  *count = value;
  return true;
}

// Tries three ways in turn: a direct index, a binary search for long unions and a scan for short
// ones. Null means no branch covers the value, which NextElementOf turns into kNoBranch.
const QFormEntry* ChooseBranch(const QFormMeta* union_meta, int64_t value) {
  const QFormEntry* branches = Entries(union_meta);
  const int64_t n = union_meta->m.entry_count;
  if (n == 0) return nullptr;
  auto holds = [&](int64_t i) {
    return branches[i].e.minid <= value && value <= branches[i].e.maxid;
  };
  // When the ids run on without gaps, the distance from the first one is the index: with minids 3,
  // 4, 5 the value 5 gives 2. The minid is compared as well, so gaps or ranges fall through to the
  // searches. The subtraction is 64-bit, so 32-bit ids cannot overflow it.
  int64_t direct = value - branches[0].e.minid;
  if (direct >= 0 && direct < n && branches[direct].e.minid == value) {
    return &branches[direct];
  }
  // The search relies on branches in ascending order with ranges that don't overlap. With 16
  // branches 0-9, 10-19 and so on, the value 42 probes indexes 7, 3, 5 and then 4, which holds it.
  // Up to 15 branches the scan below needs no order and takes the first match.
  if (n > 15) {
    int64_t lo = 0;
    int64_t hi = n - 1;
    while (lo <= hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (holds(mid)) return &branches[mid];
      if (value < branches[mid].e.minid) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    return nullptr;
  }
  for (int64_t i = 0; i < n; ++i) {
    if (holds(i)) return &branches[i];
  }
  return nullptr;
}

bool SelectorValue(const QFormMeta* meta, const QFormEntry* entry,
                   const char* record, const char* host_end, int64_t* value,
                   int* error) {
  const img::Entry& e = entry->e;
  const char* field = record + e.select_offset;
  // A union entry without a select field is reported the same way as a field that runs past the
  // host buffer.
  if (e.select_width == 0 || field + e.select_width > host_end) {
    AppendError(
        "; host-buffer NOT enough: host_start<%p> host_end<%p> unit_size<%u> "
        "count<%d>",
        static_cast<const void*>(field), static_cast<const void*>(host_end),
        e.select_width, 1);
    *error = QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, meta, entry);
    return false;
  }
  uint32_t width = e.select_width == 8 ? 4 : e.select_width;
  *value = static_cast<int64_t>(ReadHost(field, width));
  // Four-byte selectors are taken as signed, to compare with the signed ids: 0xFFFFFFFF becomes
  // -1. Narrower ones stay unsigned, so a 1-byte 0xFF is 255.
  if (width == 4) *value = static_cast<int32_t>(*value);
  return true;
}

// Clears the old error text first, so after a success it is empty. The pointers are tested before
// anything behind them is read. A union is refused at the top because no enclosing record holds a
// selector for it.
int CheckCall(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
              int* version, bool unpacking) {
  ClearError();
  if (meta == nullptr || meta->m.kind == kUnion || net == nullptr ||
      host == nullptr) {
    AppendError(
        "; invalid parameters: a_pstMeta<%p>==NULL or "
        "a_pstMeta->iType==QFORM_TYPE_UNION or a_pstNext<%p>==NULL or "
        "a_pstHost<%p>==NULL",
        static_cast<const void*>(meta), static_cast<void*>(net),
        static_cast<void*>(host));
    return QFORM_FAIL_TOP(QFORM_ERR_PARAM);
  }
  if (net->pszBuff == nullptr || net->iBuff == 0 || host->pszBuff == nullptr ||
      host->iBuff == 0) {
    AppendError(
        "; invalid parameters: a_pstNet->pszBuff<%p>==NULL or "
        "a_pstNet->iBuff<%u><=0 or a_pstHost->pszBuff<%p>==NULL or "
        "a_pstHost->iBuff<%u><=0",
        static_cast<void*>(net->pszBuff), static_cast<unsigned>(net->iBuff),
        static_cast<void*>(host->pszBuff), static_cast<unsigned>(host->iBuff));
    return QFORM_FAIL_TOP(QFORM_ERR_PARAM);
  }
  const img::Meta& m = meta->m;
  *version = SettleVersion(meta, *version);
  // `*version` now holds the settled value, which the caller goes on with. With base 3 and current
  // 10, both 0 and 12 settle to 10, while 2 stays 2 and fails. A meta with a version indicator
  // must also reach that indicator's own minimum.
  if (*version >= m.base_version &&
      (m.vi_width == 0 || *version >= m.vi_min_version)) {
    return 0;
  }
  // Reaching the base version here means that the indicator's minimum was what failed.
  if (*version >= m.base_version) {
    AppendError(
        "; invalid parameter: expect a_iVersion<%d> NOT less than "
        "min_ver<%d> of meta<%s>'s versionindicator",
        *version, m.vi_min_version, MetaName(meta));
  } else if (unpacking) {
    AppendError(
        "; invalid parameter: expect a_iVersion<%d> in [base_ver<%d>, "
        "cur_ver<%d>] of meta<%s>",
        *version, m.base_version, m.current_version, MetaName(meta));
  } else {
    AppendError(
        "; invalid parameter: expect a_iVersion<%d> NOT less than "
        "base_version<%d> of meta<%s>",
        *version, m.base_version, MetaName(meta));
  }
  // The sizes report bytes used on return, so 0 says that nothing was converted. The parameter
  // failures above leave them alone.
  net->iBuff = 0;
  host->iBuff = 0;
  return QFORM_FAIL_TOP(QFORM_ERR_VERSION);
}

int TooComplex(const QFormMeta* meta, const QFormEntry* entry) {
  AppendError(
      "; meta<%s> is too complex, contains more than %d layers of children",
      MetaName(meta), QFORM_MAX_LEVELS);
  return QFORM_FAIL_ENTRY(QFORM_ERR_TOO_COMPLEX, meta, entry);
}

}  // namespace qform_internal

using namespace qform_internal;

// Binary search over the name index, which must be sorted in strcmp's byte order or existing names
// could be missed. The result points into the image and is valid only as long as the image is.
const QFormMeta* qform_find_meta(const QFormMetaLib* library,
                                 const char* name) {
  if (library == nullptr || name == nullptr ||
      !ValidLibrary(&library->header)) {
    return nullptr;
  }
  const img::Header& h = library->header;
  const uint32_t* index = Offsets(library, h.name_index);
  uint32_t lo = 0;
  uint32_t hi = h.meta_count;
  // The range is half open: `hi` is never probed, and a library with no metas ends at once with
  // null.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const QFormMeta* meta = MetaAt(library, index[mid]);
    int order = std::strcmp(MetaName(meta), name);
    if (order == 0) return meta;
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

const char* qform_library_name(const QFormMetaLib* library) {
  if (library == nullptr || !ValidLibrary(&library->header)) return "";
  return library->header.name;
}

// Like the getters below, accepts null and answers an empty text or 0, so a failed look-up can be
// passed straight in.
const char* qform_meta_name(const QFormMeta* meta) {
  return meta != nullptr ? MetaName(meta) : "";
}

const char* qform_entry_name(const QFormEntry* entry) {
  return entry != nullptr ? EntryName(entry) : "";
}

size_t qform_meta_host_size(const QFormMeta* meta) {
  return meta != nullptr ? meta->m.host_size : 0;
}

size_t qform_meta_max_net_size(const QFormMeta* meta) {
  return meta != nullptr ? meta->m.max_net_size : 0;
}

int qform_meta_current_version(const QFormMeta* meta) {
  return meta != nullptr ? meta->m.current_version : 0;
}

int qform_meta_base_version(const QFormMeta* meta) {
  return meta != nullptr ? meta->m.base_version : 0;
}

// Points at the thread's own buffer, not a copy. The next pack or unpack on this thread clears it,
// so copy the text to keep it.
const char* qform_error_text() { return g_error; }

const char* qform_find_macro_by_value(const QFormMetaLib* library,
                                      const char* group, int32_t value) {
  if (library == nullptr || group == nullptr ||
      !ValidLibrary(&library->header)) {
    return nullptr;
  }
  const img::Group* g = FindGroup(library, group);
  if (g == nullptr) return nullptr;
  const img::Header& h = library->header;
  const auto* macros =
      reinterpret_cast<const img::Macro*>(LibBase(library) + h.macro_table);
  // Members are indexes into the macro table, so each probe goes through two arrays. The order by
  // value belongs to this list, not to the table itself.
  const uint32_t* members = Offsets(library, g->members);
  uint32_t lo = 0;
  uint32_t hi = g->member_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const img::Macro& m = macros[members[mid]];
    // With equal values the first probe to hit wins, not the first in the list: among 7, 7, 7, 9 a
    // search for 7 starts at index 2 and returns the third name.
    if (m.value == value) return Text(LibBase(library), &h, m.name);
    if (m.value < value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

int32_t qform_macro_value(const QFormMetaLib* library, const char* name,
                          int* found) {
  // Set to 0 before any check, so it is valid on every return. It is the only way to tell a
  // missing name from a macro whose value is 0. `found` may be null.
  if (found != nullptr) *found = 0;
  if (library == nullptr || name == nullptr ||
      !ValidLibrary(&library->header)) {
    return 0;
  }
  const img::Header& h = library->header;
  const auto* macros =
      reinterpret_cast<const img::Macro*>(LibBase(library) + h.macro_table);
  // Scans the whole table by name, regardless of groups; the first match wins.
  for (uint32_t i = 0; i < h.macro_count; ++i) {
    if (std::strcmp(Text(LibBase(library), &h, macros[i].name), name) == 0) {
      if (found != nullptr) *found = 1;
      return macros[i].value;
    }
  }
  return 0;
}
