// Layout of a metadata library image: a header, then (at offsets counted from
// the header's end) the macro table, macro groups, metas with their entries,
// the position and name indexes and a string area. Written at build time by
// qform_metagen, read in place by the library; it holds no pointers, so an
// image can sit anywhere in memory.
#ifndef VELK_FRAMEWORK_QFORM_QFORM_IMAGE_H_
#define VELK_FRAMEWORK_QFORM_QFORM_IMAGE_H_

#include <cstdint>

namespace qform_image {

inline constexpr uint16_t kMagic = 726;
inline constexpr uint16_t kBuild = 11;
inline constexpr uint32_t kPointerWidth = 32;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr int kNameSize = 64;

struct Header {
  uint16_t magic;
  uint16_t build;
  uint32_t pointer_width;
  uint32_t total_size;  // header included
  uint32_t checksum;    // FNV-1a of everything after the header
  uint32_t meta_count;
  uint32_t meta_capacity;
  uint32_t macro_count;
  uint32_t macro_capacity;
  uint32_t group_count;
  uint32_t macro_table;     // Macro[macro_count]
  uint32_t group_table;     // Group[group_count]
  uint32_t position_index;  // uint32_t meta offsets, in description order
  uint32_t name_index;      // uint32_t meta offsets, sorted by name
  uint32_t string_area;
  char name[kNameSize];
};

struct Macro {
  uint32_t name;  // string offset
  int32_t value;
};

// A named set of macros; `members` lists macro indexes sorted by value.
struct Group {
  uint32_t name;
  uint32_t member_count;
  uint32_t members;  // offset of uint32_t[member_count]
};

enum SizeinfoKind : uint32_t {
  kNoSizeinfo = 0,
  kPrefix = 1,       // a length of `width` bytes in front of the element
  kOwnField = 2,     // (metas) a field of the record at `net_offset` in it
  kParentField = 3,  // (entries) a field of the enclosing record
};

struct Sizeinfo {
  uint32_t kind;
  uint32_t width;
  uint32_t net_offset;
};

enum EntryFlags : uint32_t {
  kNoTransfer = 1,
  kPointer = 2,
};

struct Entry {
  uint32_t self;  // this entry's own offset
  uint32_t name;
  uint32_t type;
  int32_t minid;
  int32_t maxid;
  int32_t version;
  uint32_t count;
  uint32_t refer_width;  // 0: no refer
  uint32_t refer_offset;
  uint32_t refer_signed;
  uint32_t select_width;  // 0: no select
  uint32_t select_offset;
  uint32_t host_offset;
  uint32_t host_unit;
  uint32_t net_unit;
  uint32_t size;  // capacity of one string element in bytes
  Sizeinfo sizeinfo;
  uint32_t default_value;  // string offset of the host bytes, or kNone
  uint32_t default_size;
  uint32_t meta;  // offset of the member type's meta, or kNone
  uint32_t flags;
  uint32_t group;  // index of the bound macro group, or kNone
};

struct Meta {
  uint32_t self;  // this meta's own offset, so a meta finds its image
  uint32_t name;
  uint32_t kind;  // 1 struct, 0 union
  int32_t base_version;
  int32_t current_version;
  uint32_t host_size;
  uint32_t max_net_size;
  uint32_t align;
  uint32_t entry_count;
  uint32_t entries;  // offset of Entry[entry_count]
  Sizeinfo sizeinfo;
  uint32_t vi_width;  // 0: no version indicator
  uint32_t vi_host_offset;
  uint32_t vi_net_offset;
  int32_t vi_min_version;
};

}  // namespace qform_image

#endif  // VELK_FRAMEWORK_QFORM_QFORM_IMAGE_H_
