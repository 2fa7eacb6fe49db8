// pocket's URIs: the text that names a managed object ("pocket-data://") or
// the type description of its contents ("pocket-meta://"), parsed into a
// fixed record whose field blocks are stored as they stand in index rows and
// object heads.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_URI_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_URI_H_

#include <cstddef>
#include <cstdint>

inline constexpr int kPocketUriNone = 0;
inline constexpr int kPocketUriMeta = 1;
inline constexpr int kPocketUriData = 2;

inline constexpr int kPocketNameSize = 32;
inline constexpr int kPocketPathSize = 360;
inline constexpr int kPocketUriTextSize = 1024;
// An integer field written "*": it matches any value.
inline constexpr int32_t kPocketWildcard = -1;

struct PocketDataBlock {
  int32_t bid;
  int32_t size;  // the object's user size
  char part1[kPocketNameSize];
  char part2[kPocketNameSize];
  char part3[kPocketNameSize];
  char part4[kPocketNameSize];
  char path[kPocketPathSize];
};
static_assert(sizeof(PocketDataBlock) == 496);

struct PocketMetaBlock {
  int32_t bid;
  int32_t size;
  char lib_name[kPocketNameSize];
  int32_t lib_version;
  int32_t lib_build;
  char meta_name[kPocketNameSize];
  int32_t meta_version;
  char path[kPocketPathSize];
};
static_assert(sizeof(PocketMetaBlock) == 444);

// Any thread; a record belongs to its caller.
struct PocketUri {
  int32_t type;
  int32_t dirty;  // the canonical text must be rebuilt
  char text[kPocketUriTextSize];
  union {
    PocketDataBlock data;
    PocketMetaBlock meta;
  };
};
static_assert(sizeof(PocketUri) == 1528);

// 0, or -1 null text, -2 no "://" in the first 1019 characters, -3 a
// misplaced separator or a malformed number, -4 a field too long, -5 an
// unknown scheme. A failed parse leaves the record cleared.
int pocket_uri_set(PocketUri* uri, const char* text);
void pocket_uri_init(PocketUri* uri);
// 1 when no field is set, 0 otherwise, -2 for an unknown type.
int pocket_uri_is_null(const PocketUri* uri);
void pocket_uri_set_data(PocketUri* uri, const PocketDataBlock* block);
void pocket_uri_set_meta(PocketUri* uri, const PocketMetaBlock* block);
// The standard form of `source` (or of `uri` itself when null) into `uri`:
// no path, and for a meta URI no meta name or version.
void pocket_uri_std_i(PocketUri* uri, const PocketUri* source);
void pocket_uri_sync(PocketUri* uri);
// True when the canonical text of a record filled from the stored `block` by
// pocket_uri_set_data would be `text`; builds no record, and reads no field
// from the path on.
bool pocket_uri_data_text_is(const PocketDataBlock* block, const char* text);
const char* pocket_uri_text(PocketUri* uri);

// Hash components: 0 the canonical text, then the fields that name the
// object (data: bid, part1..part4; meta: bid, lib_name, lib_version,
// lib_build). 'V' a value, '*' a wildcard, 'X' no such component.
char pocket_hash_type(const PocketUri* uri, int component);
// True when a field of the URI is a wildcard: it names no single object.
bool pocket_uri_is_query(const PocketUri* uri);
const void* pocket_hash_ptr(const PocketUri* uri, int component);
// 4 for an integer key, 0 for a text key read up to its NUL.
size_t pocket_hash_size(const PocketUri* uri, int component);
// 0 equal, 1 types differ, 2 missing component, 3 integer differs, 4 text
// differs.
int pocket_hash_cmp(const PocketUri* a, const PocketUri* b, int component);
int pocket_metalib_cmp(const PocketUri* a, const PocketUri* b);

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_URI_H_
