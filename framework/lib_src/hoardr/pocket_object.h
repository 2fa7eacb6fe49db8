// pocket's managed objects: a row in the index, registered in its hash under
// the components of its URI, and a segment of its own that begins with the
// object head and continues with the user area. Callers that share the index
// between processes hold PocketLock around a lookup and the changes that
// depend on it; every call here takes it for its own changes.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_OBJECT_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_OBJECT_H_

#include <cstddef>
#include <cstdint>

#include "framework/lib_src/hoardr/pocket_uri.h"

// Row head words, shared by the object head.
inline constexpr uint32_t kPocketRowCount = 0;
inline constexpr uint32_t kPocketRowKey = 4;
inline constexpr uint32_t kPocketRowSegment = 8;
inline constexpr uint32_t kPocketRowHeadSize = 12;
inline constexpr uint32_t kPocketRowUserSize = 16;
inline constexpr uint32_t kPocketRowHeadBytes = 24;
// The meta block follows the row head, and in a data row the data block
// follows the meta block.
inline constexpr uint32_t kPocketRowMeta = kPocketRowHeadBytes;
inline constexpr uint32_t kPocketRowData =
    kPocketRowMeta + sizeof(PocketMetaBlock);

inline constexpr int32_t kPocketObjectHeadSize = 972;
inline constexpr uint32_t kPocketHeadTime = 20;
inline constexpr uint32_t kPocketHeadMeta = 24;
inline constexpr uint32_t kPocketHeadData = 468;
inline constexpr uint32_t kPocketHeadType = 964;
inline constexpr uint32_t kPocketHeadMagic = 968;

// 0 with the row (null when absent), -1 bad arguments or an unknown type,
// -2 a hash error.
int pocket_hash_find(void* index, PocketUri* uri, void** row);
int pocket_hash_set(void* index, const PocketUri* data, const PocketUri* meta,
                    int row);
int pocket_hash_set_data(void* index, const PocketUri* data,
                         const PocketUri* meta, int row);
int pocket_hash_set_meta(void* index, const PocketUri* meta, int row);

// The row number taken in the meta (1) or data (2) table, -2 when the table
// is full or the type is wrong.
int pocket_head_obj_alloc(void* index, int type);
void* pocket_head_meta(void* index, int node, int column);
void* pocket_head_data(void* index, int node, int column);

int pocket_head_init(void* row, const PocketMetaBlock* meta,
                     const PocketDataBlock* data, int type, const void* initial,
                     int32_t size);
// The user area of the row's object, or null.
void* pocket_head_at(void* row);
int pocket_head_dt(void* user_area);
// 0 when the head belongs to the row: key, segment, head and user size.
int pocket_head_check_i(const void* row, const void* head);

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_OBJECT_H_
