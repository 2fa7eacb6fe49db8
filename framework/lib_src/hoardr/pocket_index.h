// pocket's index: the one well-known segment (key = the index key) that holds
// the meta table, the data table and the hash of every managed object, laid
// out with offset structures so that any process can map it anywhere.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_INDEX_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_INDEX_H_

#include <cstddef>
#include <cstdint>

// Index header words and control blocks.
inline constexpr uint32_t kPocketIndexChecksum = 16;
inline constexpr uint32_t kPocketIndexVersion = 20;
inline constexpr uint32_t kPocketIndexHeaderSize = 24;
inline constexpr uint32_t kPocketIndexMetaTable = 28;
inline constexpr uint32_t kPocketIndexDataTable = 68;
inline constexpr uint32_t kPocketIndexHash = 108;
inline constexpr int32_t kPocketIndexHeaderBytes = 204;

inline constexpr int kPocketMetaRowSize = 468;
inline constexpr int kPocketDataRowSize = 964;

inline constexpr int kPocketMetaTable = 1;
inline constexpr int kPocketDataTable = 2;

size_t pocket_page_round(size_t size);
// Computes the table offsets and the total size into the base settings.
size_t pocket_index_size();

void* pocket_index_mount();
int pocket_index_unmount(void* base);

int pocket_index_shmid(int* created);
int pocket_index_create();
int pocket_index_init(void* base);
int pocket_index_check(const void* base);
int pocket_index_adopt_sizes(const void* base);
// Checks an index that another process laid out before anything walks it:
// every table and the hash must lie inside the `size` bytes that are mapped,
// with the row sizes of this format, and every list head must point into its
// own structure. 0, or -5 for an index that does not hold together.
int pocket_index_validate(const void* base, size_t size);
int32_t pocket_index_checksum(const void* base);

// The hash node of (table, row, column), or -2 outside the tables.
int pocket_base_index(int table, int row, int column);
// The other way round: 0 with the table, row and column of `node`, or -2.
int pocket_base_index_rc(int node, int* table, int* row, int* column);

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_INDEX_H_
