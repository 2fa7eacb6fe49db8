// What the packer, the unpacker and the printer share: reading the image,
// the per-thread error text, byte order and the walk's small decisions.
#ifndef VELK_FRAMEWORK_QFORM_QFORM_INTERNAL_H_
#define VELK_FRAMEWORK_QFORM_QFORM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/qform/qform_image.h"

struct QFormMetaLib {
  qform_image::Header header;
};
struct QFormMeta {
  qform_image::Meta m;
};
struct QFormEntry {
  qform_image::Entry e;
};

namespace qform_internal {

namespace img = qform_image;

enum TypeCode : uint32_t {
  kUnion = 0,
  kStruct = 1,
  kTinyInt = 2,
  kTinyUInt = 3,
  kSmallInt = 5,
  kSmallUInt = 6,
  kInt = 7,
  kUInt = 8,
  kLong = 9,
  kULong = 10,
  kBigInt = 11,
  kBigUInt = 12,
  kDate = 13,
  kTime = 14,
  kDateTime = 15,
  kMoney = 16,
  kFloat = 17,
  kDouble = 18,
  kIp = 19,
  kWChar = 20,
  kString = 21,
  kWString = 22,
  kVoid = 23,
};

inline bool IsComposite(uint32_t type) {
  return type == kUnion || type == kStruct;
}

// The area after the header that every offset counts from.
inline const char* Base(const QFormMeta* meta) {
  return reinterpret_cast<const char*>(meta) - meta->m.self;
}
inline const img::Header* HeaderOf(const QFormMeta* meta) {
  return reinterpret_cast<const img::Header*>(Base(meta) - sizeof(img::Header));
}
inline const char* Text(const char* base, const img::Header* h, uint32_t off) {
  return base + h->string_area + off;
}
inline const char* MetaName(const QFormMeta* meta) {
  return Text(Base(meta), HeaderOf(meta), meta->m.name);
}
inline const QFormEntry* Entries(const QFormMeta* meta) {
  return reinterpret_cast<const QFormEntry*>(Base(meta) + meta->m.entries);
}
inline const char* EntryName(const QFormEntry* entry) {
  const char* base = reinterpret_cast<const char*>(entry) - entry->e.self;
  const auto* header =
      reinterpret_cast<const img::Header*>(base - sizeof(img::Header));
  return Text(base, header, entry->e.name);
}
inline const QFormMeta* MemberMeta(const QFormMeta* owner,
                                   const QFormEntry* entry) {
  if (entry->e.meta == img::kNone) return nullptr;
  return reinterpret_cast<const QFormMeta*>(Base(owner) + entry->e.meta);
}
inline const char* DefaultBytes(const QFormMeta* owner,
                                const QFormEntry* entry) {
  if (entry->e.default_value == img::kNone) return nullptr;
  return Text(Base(owner), HeaderOf(owner), entry->e.default_value);
}

bool ValidLibrary(const img::Header* header);

// The calling thread's error text.
void ClearError();
void AppendError(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* ShortFile(const char* path);

// Appends the entry's location to the text and answers `code`.
int FailAt(int code, const QFormMeta* meta, const QFormEntry* entry,
           const char* file, int line);
#define QFORM_FAIL_ENTRY(code, meta, entry) \
  ::qform_internal::FailAt(code, meta, entry, __FILE__, __LINE__)
#define QFORM_FAIL_TOP(code)                                        \
  (::qform_internal::AppendError(                                   \
       "; %s:%d", ::qform_internal::ShortFile(__FILE__), __LINE__), \
   (code))

// Unsigned host-order value of `width` (1, 2, 4, 8) bytes at `p`.
inline uint64_t ReadHost(const char* p, uint32_t width) {
  uint8_t b1;
  uint16_t b2;
  uint32_t b4;
  uint64_t b8;
  switch (width) {
    case 1:
      std::memcpy(&b1, p, 1);
      return b1;
    case 2:
      std::memcpy(&b2, p, 2);
      return b2;
    case 4:
      std::memcpy(&b4, p, 4);
      return b4;
    default:
      std::memcpy(&b8, p, 8);
      return b8;
  }
}
inline void WriteHost(char* p, uint32_t width, uint64_t value) {
  uint8_t b1 = static_cast<uint8_t>(value);
  uint16_t b2 = static_cast<uint16_t>(value);
  uint32_t b4 = static_cast<uint32_t>(value);
  switch (width) {
    case 1:
      std::memcpy(p, &b1, 1);
      break;
    case 2:
      std::memcpy(p, &b2, 2);
      break;
    case 4:
      std::memcpy(p, &b4, 4);
      break;
    default:
      std::memcpy(p, &value, 8);
  }
}
inline uint64_t ReadBig(const char* p, uint32_t width) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<uint8_t>(p[i]);
  }
  return value;
}
inline void WriteBig(char* p, uint32_t width, uint64_t value) {
  for (uint32_t i = width; i > 0; --i) {
    p[i - 1] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}
inline uint64_t SizeinfoLimit(uint32_t width) {
  switch (width) {
    case 1:
      return 0xFF;
    case 2:
      return 0xFFFF;
    case 4:
      return 0xFFFFFFFFu;
    default:
      return UINT64_MAX;
  }
}

// Copies `count` units of `unit` bytes, reversing each unit of 2, 4 or 8.
void CopySwapped(char* to, const char* from, uint32_t unit, size_t count);

// The number of used elements of an array entry read from its refer field
// in `record`, or its full count; false (with the error text) when the value
// lies outside [0, count] or the field lies outside the host buffer.
bool ElementCount(const QFormMeta* meta, const QFormEntry* entry,
                  const char* record, const char* host_end, int64_t* count,
                  int* error);

// The branch of `union_meta` for selector `value`, or null.
const QFormEntry* ChooseBranch(const QFormMeta* union_meta, int64_t value);

// The selector value of a union entry read from `record`.
bool SelectorValue(const QFormMeta* meta, const QFormEntry* entry,
                   const char* record, const char* host_end, int64_t* value,
                   int* error);

// The argument checks of packing and unpacking and the settling of the
// cut-off version; 0 or the code (a bad version also zeroes both sizes).
int CheckCall(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
              int* version, bool unpacking);

// The failure of a description nested deeper than QFORM_MAX_LEVELS.
int TooComplex(const QFormMeta* meta, const QFormEntry* entry);

// Entry `next` of a record: a struct's entries in order, a union's one branch.
inline const QFormEntry* LevelEntry(const QFormMeta* meta,
                                    const QFormEntry* branch, uint32_t next) {
  if (meta->m.kind == kUnion) return next == 0 ? branch : nullptr;
  if (next >= meta->m.entry_count) return nullptr;
  return &Entries(meta)[next];
}

enum class ElementStep { kEntryDone, kPush, kNoBranch, kFailed };

// One step over the elements of the composite entry a level walks, the same
// in the three walks. With every element done the level moves to its next
// entry (kEntryDone). Otherwise it answers the element's meta and host
// offset in the record and, for a union, the branch its selector chooses
// (kNoBranch when none does, or the branch is newer than `version`).
template <typename Level>
ElementStep NextElementOf(Level& level, const char* host_end, int version,
                          const QFormMeta** member, size_t* host_offset,
                          const QFormEntry** branch, int* error) {
  const QFormEntry* entry = level.composite;
  if (level.elem == level.elem_count) {
    level.composite = nullptr;
    ++level.next;
    return ElementStep::kEntryDone;
  }
  *member = MemberMeta(level.meta, entry);
  *host_offset = entry->e.host_offset +
                 static_cast<size_t>(level.elem) * entry->e.host_unit;
  *branch = nullptr;
  ++level.elem;
  if ((*member)->m.kind != kUnion) return ElementStep::kPush;
  int64_t selector = 0;
  if (!SelectorValue(level.meta, entry, level.host, host_end, &selector,
                     error)) {
    return ElementStep::kFailed;
  }
  *branch = ChooseBranch(*member, selector);
  if (*branch == nullptr || (*branch)->e.version > version) {
    return ElementStep::kNoBranch;
  }
  return ElementStep::kPush;
}

enum class EntryStep { kEmpty, kComposite, kSimple, kFailed };

// The start of an entry that is present, the same in the three walks: an
// entry with no used elements moves the level on (kEmpty), a struct or union
// starts the walk over its elements (kComposite); a simple entry leaves
// `*count` elements to convert and the level to move on after them.
template <typename Level>
EntryStep BeginEntry(Level& level, const QFormEntry* entry,
                     const char* host_end, int64_t* count, int* error) {
  if (!ElementCount(level.meta, entry, level.host, host_end, count, error)) {
    return EntryStep::kFailed;
  }
  if (*count == 0) {
    ++level.next;
    return EntryStep::kEmpty;
  }
  if (!IsComposite(entry->e.type)) return EntryStep::kSimple;
  level.composite = entry;
  level.elem = 0;
  level.elem_count = *count;
  return EntryStep::kComposite;
}

// The cut-off version in force: 0 or above current means current.
inline int SettleVersion(const QFormMeta* meta, int version) {
  if (version == 0 || version > meta->m.current_version) {
    return meta->m.current_version;
  }
  return version;
}

// True when the meta (or the entry's member meta) is a composite whose
// elements carry a length field; `*si` receives it.
inline const img::Sizeinfo* ElementSizeinfo(const QFormMeta* member,
                                            const QFormEntry* entry) {
  if (member->m.sizeinfo.kind != img::kNoSizeinfo) return &member->m.sizeinfo;
  if (entry != nullptr && entry->e.sizeinfo.kind != img::kNoSizeinfo) {
    return &entry->e.sizeinfo;
  }
  return nullptr;
}

}  // namespace qform_internal

#endif  // VELK_FRAMEWORK_QFORM_QFORM_INTERNAL_H_
