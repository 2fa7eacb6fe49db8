/*
 * Creates, maps, checks and lays out one shared memory segment holding a header, two row tables
 * and a hash, and converts between table cells and hash node numbers. pocket_index_mount is the
 * way in: under PocketLock it reuses this process's mapping or attaches the segment, then lays out
 * a new one, or validates an existing one and takes over its row and column counts. Sizes and
 * offsets live in the settings behind pocket_base_get, so pocket_index_size must run again after a
 * count changes. A successful mount is paired with one pocket_index_unmount.
 */
#include "framework/lib_src/hoardr/pocket_index.h"

#include <cstdio>
#include <string>

#include "framework/lib_src/hoardr/pocket_lock.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_segment.h"
#include "platform/process.h"
#include "platform/shared_view.h"

// Rounds up to whole pages by integer division: with 4096-byte pages, 204 becomes 4096, 4096 stays
// as it is, and 0 stays 0.
size_t pocket_page_round(size_t size) {
  size_t page = velk::platform::PageSize();
  return (size + page - 1) / page * page;
}

// Header, meta table, data table and hash follow one another, page-aligned, with one hash node per
// table cell. With 4096-byte pages and 3000 meta and 10000 data rows of 8 columns, the offsets are
// 4096, 1433600 and 11157504, and the total is 13565952.
size_t pocket_index_size() {
  pocket_base* base = pocket_base_get();
  base->nodes = base->meta_columns * base->meta_rows +
                base->data_columns * base->data_rows;
  base->meta_offset = pocket_page_round(kPocketIndexHeaderBytes);
  base->data_offset =
      base->meta_offset + pocket_page_round(pocket_offset_array_size(
                              kPocketMetaRowSize, base->meta_rows));
  base->hash_offset =
      base->data_offset + pocket_page_round(pocket_offset_array_size(
                              kPocketDataRowSize, base->data_rows));
  base->index_size = base->hash_offset +
                     pocket_page_round(pocket_offset_hash_size(base->nodes));
  return base->index_size;
}

// POCKET_IPC_EXCL makes this fail when the key already has a segment, so a valid id means a new
// segment that pocket_index_init still has to lay out.
int pocket_index_create() {
  return pocket_shmget(pocket_base_get()->index_key, pocket_index_size(),
                       POCKET_IPC_CREAT | POCKET_IPC_EXCL | 0660);
}

// The lookup passes size 0 and no flags, so it does not ask for a particular size. `created` may
// be null; it becomes 1 only when this call made the segment and is 0 on failure.
int pocket_index_shmid(int* created) {
  if (created != nullptr) *created = 0;
  int id = pocket_shmget(pocket_base_get()->index_key, 0, 0);
  if (id >= 0) return id;
  id = pocket_index_create();
  if (id >= 0 && created != nullptr) *created = 1;
  return id;
}

int32_t pocket_index_checksum(const void* base) {
  return pocket_get32(base, 0) ^ pocket_get32(base, kPocketIndexVersion) ^
         pocket_get32(base, kPocketIndexHeaderSize);
}

// The first step that fails ends the work with its code, which leaves a new segment without the
// magic that pocket_index_check asks for.
int pocket_index_init(void* base) {
  if (base == nullptr) return -1;
  if (base == pocket_bad_address()) return -2;
  pocket_base* settings = pocket_base_get();
  pocket_index_size();
  int rc = pocket_offset_array_init(
      base, kPocketIndexMetaTable, static_cast<uint32_t>(settings->meta_offset),
      kPocketMetaRowSize, settings->meta_rows, settings->meta_columns);
  if (rc == 0) {
    rc = pocket_offset_array_init(base, kPocketIndexDataTable,
                                  static_cast<uint32_t>(settings->data_offset),
                                  kPocketDataRowSize, settings->data_rows,
                                  settings->data_columns);
  }
  if (rc == 0) {
    rc = pocket_offset_hash_init(base, kPocketIndexHash,
                                 static_cast<uint32_t>(settings->hash_offset),
                                 settings->nodes);
  }
  if (rc != 0) return rc;
  pocket_put32(base, kPocketIndexVersion, 1);
  pocket_put32(base, kPocketIndexHeaderSize, kPocketIndexHeaderBytes);
  // The magic goes last: a reader that sees it sees a laid-out index.
  pocket_put32(base, 0, kPocketMagic);
  // The checksum covers the magic, so it has to be computed after the magic is stored.
  pocket_put32(base, kPocketIndexChecksum, pocket_index_checksum(base));
  return 0;
}

int pocket_index_check(const void* base) {
  if (base == nullptr) return -1;
  if (pocket_get32(base, 0) != kPocketMagic) return -2;
  if (pocket_get32(base, kPocketIndexVersion) != 1) return -3;
  if (pocket_get32(base, kPocketIndexHeaderSize) != kPocketIndexHeaderBytes) {
    return -4;
  }
  return 0;
}

// Node numbers and offsets must agree with those of the process that laid out the segment, so its
// counts win over the settings. If the segment has 4000 meta rows of 8 columns and the settings
// say 3000, the first data node moves from 24000 to 32000.
int pocket_index_adopt_sizes(const void* base) {
  if (base == nullptr) return -1;
  pocket_base* settings = pocket_base_get();
  int meta_columns =
      pocket_get32(base, kPocketIndexMetaTable + kPocketArrayColumns);
  int meta_rows =
      pocket_get32(base, kPocketIndexMetaTable + kPocketArrayCapacity);
  int data_columns =
      pocket_get32(base, kPocketIndexDataTable + kPocketArrayColumns);
  int data_rows =
      pocket_get32(base, kPocketIndexDataTable + kPocketArrayCapacity);
  // Zero rows are allowed but zero columns are not, because pocket_base_index_rc divides by the
  // column counts. A refusal here leaves the settings as they were.
  if (meta_columns <= 0 || meta_rows < 0 || data_columns <= 0 ||
      data_rows < 0) {
    return -2;
  }
  if (meta_columns != settings->meta_columns ||
      meta_rows != settings->meta_rows ||
      data_columns != settings->data_columns ||
      data_rows != settings->data_rows) {
    settings->meta_columns = meta_columns;
    settings->meta_rows = meta_rows;
    settings->data_columns = data_columns;
    settings->data_rows = data_rows;
    pocket_index_size();
  }
  return 0;
}

namespace {

// One offset array of the index: its extent and the four list words.
bool ArrayHoldsTogether(const void* base, size_t size, uint32_t control,
                        int payload, bool link_only) {
  int64_t first = pocket_get32(base, control + kPocketArrayFirst);
  int64_t end = pocket_get32(base, control + kPocketArrayEnd);
  int64_t columns = pocket_get32(base, control + kPocketArrayColumns);
  int64_t capacity = pocket_get32(base, control + kPocketArrayCapacity);
  int64_t used = pocket_get32(base, control + kPocketArrayUsed);
  if (pocket_get32(base, control + kPocketArrayPayload) != payload) {
    return false;
  }
  if (link_only != (columns < 0)) return false;
  if (capacity < 0 || used < 0 || used > capacity) return false;
  // An element is its payload plus 8 bytes, so 3000 meta rows take 3000 * 476 = 1428000 bytes. The
  // 64-bit values keep this product from overflowing.
  if (first < kPocketIndexHeaderBytes ||
      end != first + capacity * (payload + 8) ||
      end > static_cast<int64_t>(size)) {
    return false;
  }
  for (uint32_t word = kPocketArrayFreeHead; word < kPocketArrayControlSize;
       word += 4) {
    // A link may name one of this block's two list heads or the exact start of an element: with
    // first at 4096 and 476-byte elements, 4572 passes and 4573 does not. Read as unsigned, a
    // negative word becomes a large offset that fails the range test.
    int64_t link = static_cast<uint32_t>(pocket_get32(base, control + word));
    bool is_head = link == control + kPocketArrayFreeHead ||
                   link == control + kPocketArrayUsedHead;
    bool is_element =
        link >= first && link < end && (link - first) % (payload + 8) == 0;
    if (!is_head && !is_element) return false;
  }
  return true;
}

}  // namespace

int pocket_index_validate(const void* base, size_t size) {
  if (base == nullptr) return -1;
  // This comes before pocket_index_check because the header words read there must lie inside the
  // mapping.
  if (size < static_cast<size_t>(kPocketIndexHeaderBytes)) return -5;
  int rc = pocket_index_check(base);
  if (rc != 0) return rc;
  if (!ArrayHoldsTogether(base, size, kPocketIndexMetaTable, kPocketMetaRowSize,
                          false) ||
      !ArrayHoldsTogether(base, size, kPocketIndexDataTable, kPocketDataRowSize,
                          false)) {
    return -5;
  }
  int64_t meta_nodes =
      int64_t{pocket_get32(base, kPocketIndexMetaTable + kPocketArrayColumns)} *
      pocket_get32(base, kPocketIndexMetaTable + kPocketArrayCapacity);
  int64_t data_nodes =
      int64_t{pocket_get32(base, kPocketIndexDataTable + kPocketArrayColumns)} *
      pocket_get32(base, kPocketIndexDataTable + kPocketArrayCapacity);
  uint32_t hash = kPocketIndexHash;
  int64_t start = pocket_get32(base, hash + kPocketHashStart);
  int64_t end = pocket_get32(base, hash + kPocketHashEnd);
  int64_t nodes = pocket_get32(base, hash + kPocketHashNodes);
  int64_t buckets = pocket_get32(base, hash + kPocketHashBuckets);
  // The hash needs one node per table cell and the bucket count this code would choose for them.
  // Nodes and buckets lie back to back at 8 bytes an entry: 104000 nodes put the buckets at start
  // + 832000, and 196613 buckets end at start + 2404904.
  if (nodes != meta_nodes + data_nodes || nodes > INT32_MAX ||
      buckets != static_cast<int64_t>(pocket_offset_hash_bucket_count(
                     static_cast<int>(nodes))) ||
      start < kPocketIndexHeaderBytes || end != start + (nodes + buckets) * 8 ||
      end > static_cast<int64_t>(size) ||
      pocket_get32(base, hash + kPocketHashNodeArray + kPocketArrayFirst) !=
          start ||
      pocket_get32(base, hash + kPocketHashBucketArray + kPocketArrayFirst) !=
          start + nodes * 8 ||
      !ArrayHoldsTogether(base, size, hash + kPocketHashNodeArray, 0, true) ||
      !ArrayHoldsTogether(base, size, hash + kPocketHashBucketArray, 0, true)) {
    return -5;
  }
  return 0;
}

namespace {

// The index stays mapped while any handle of this process has it mounted: a
// mount that finds it mapped counts one more attach in the segment's header
// and hands out the same view, so opening a handle maps nothing. A forked
// child maps it afresh, since the view it inherited is not counted. Used
// under PocketLock.
struct MountedIndex {
  void* base = nullptr;
  std::string folder;
  uint32_t pid = 0;
  int mounts = 0;
};

MountedIndex& Mounted() {
  // Allocated once and not freed, so it stays usable while static objects are destroyed at exit.
  static auto* mounted = new MountedIndex();
  return *mounted;
}

// The count sits in the segment header just below the mapped base. Reading and storing it are
// separate steps, so without PocketLock a change from another process could be lost.
void AddToAttachCount(void* base, int delta) {
  char* header = static_cast<char*>(base) - kPocketSegmentHeaderSize;
  pocket_put32(header, kPocketSegmentCountWord,
               pocket_get32(header, kPocketSegmentCountWord) + delta);
}

// The mapped index of this process for the data folder of `lock`, or null.
void* MappedHere(const PocketLock& lock) {
  MountedIndex& mounted = Mounted();
  if (mounted.mounts == 0 ||
      mounted.pid != velk::platform::CurrentProcessId() ||
      lock.folder() != mounted.folder) {
    return nullptr;
  }
  return mounted.base;
}

}  // namespace

void* pocket_index_mount() {
  // Creation and lay-out happen under one hold of the lock, so a second
  // process never sees a half-built index.
  PocketLock lock;
  if (!lock.held()) return nullptr;
  if (void* mapped = MappedHere(lock)) {
    size_t total = pocket_attached_total(mapped);
    // Other processes write to the segment, so a view that passed earlier is checked again. A
    // refusal returns before either count goes up and needs no unmount.
    if (pocket_index_validate(mapped, total - kPocketSegmentHeaderSize) != 0 ||
        pocket_index_adopt_sizes(mapped) != 0 ||
        total - kPocketSegmentHeaderSize < pocket_base_get()->index_size) {
      return nullptr;
    }
    AddToAttachCount(mapped, 1);
    ++Mounted().mounts;
    return mapped;
  }
  int created = 0;
  int id = pocket_index_shmid(&created);
  if (id < 0) return nullptr;
  // Needed for an existing segment too: it fills in the offsets, which pocket_index_adopt_sizes
  // does not recompute when the counts already match.
  size_t wanted = pocket_index_size();
  void* base = pocket_shmat(id, nullptr, 0);
  if (base == nullptr || base == pocket_bad_address()) return nullptr;
  size_t total = pocket_attached_total(base);
  // A new segment must hold the whole index. For an existing one the header is enough here, since
  // its full size is known, and compared again, once its counts are adopted.
  if (total - kPocketSegmentHeaderSize <
      (created ? wanted : kPocketIndexHeaderBytes)) {
    std::fprintf(stderr,
                 "size(%zd) in shmid(%d) less than pocket index size(%zd)\n",
                 total, id, wanted);
    pocket_shmdt(base);
    return nullptr;
  }
  if (created) {
    // Removing the segment after a failed layout lets the next mount create a new one instead of
    // finding this one unfinished.
    if (pocket_index_init(base) != 0) {
      pocket_shmdt(base);
      pocket_shmctl(id, POCKET_IPC_RMID, nullptr);
      return nullptr;
    }
  } else if (pocket_index_validate(base, total - kPocketSegmentHeaderSize) !=
                 0 ||
             pocket_index_adopt_sizes(base) != 0 ||
             total - kPocketSegmentHeaderSize < pocket_base_get()->index_size) {
    pocket_shmdt(base);
    return nullptr;
  }
  // One mapping is recorded at a time. If this process already holds another folder's index, that
  // record stays, and unmounting the new view goes straight to pocket_shmdt.
  MountedIndex& mounted = Mounted();
  if (mounted.mounts == 0 ||
      mounted.pid != velk::platform::CurrentProcessId()) {
    mounted = MountedIndex{base, lock.folder(),
                           velk::platform::CurrentProcessId(), 1};
  }
  return base;
}

// After two mounts in one process, the first unmount takes the local count from 2 to 1, lowers the
// segment's attach count and keeps the mapping; the second reaches 0 and detaches.
int pocket_index_unmount(void* base) {
  if (base == nullptr) return -1;
  if (base == pocket_bad_address()) return -2;
  PocketLock lock;
  MountedIndex& mounted = Mounted();
  if (lock.held() && mounted.mounts > 0 && base == mounted.base &&
      mounted.pid == velk::platform::CurrentProcessId()) {
    if (--mounted.mounts > 0) {
      AddToAttachCount(base, -1);
      return 0;
    }
    mounted.base = nullptr;
  }
  return pocket_shmdt(base);
}

// Meta cells are numbered first, row by row, then data cells. With 8 columns and 3000 meta rows,
// meta row 2, column 3 is 2 * 8 + 3 = 19, and the first data cell is 24000. Without the column
// bound, column 8 would pass for column 0 of the next row.
int pocket_base_index(int table, int row, int column) {
  const pocket_base* base = pocket_base_get();
  if (table == kPocketMetaTable) {
    if (row < 0 || row >= base->meta_rows || column < 0 ||
        column >= base->meta_columns) {
      return -2;
    }
    return column + row * base->meta_columns;
  }
  if (table == kPocketDataTable) {
    if (row < 0 || row >= base->data_rows || column < 0 ||
        column >= base->data_columns) {
      return -2;
    }
    return base->meta_rows * base->meta_columns + row * base->data_columns +
           column;
  }
  return -2;
}

// Undoes pocket_base_index: with 24000 meta nodes and 8 columns, node 24009 leaves 9, which is
// data row 1, column 1. On -2 the outputs are not written. The upper bound is the stored `nodes`,
// which must be in step with the row and column counts.
int pocket_base_index_rc(int node, int* table, int* row, int* column) {
  const pocket_base* base = pocket_base_get();
  int meta_nodes = base->meta_rows * base->meta_columns;
  if (node < 0 || node >= base->nodes) return -2;
  if (node < meta_nodes) {
    *table = kPocketMetaTable;
    *row = node / base->meta_columns;
    *column = node % base->meta_columns;
  } else {
    *table = kPocketDataTable;
    *row = (node - meta_nodes) / base->data_columns;
    *column = (node - meta_nodes) % base->data_columns;
  }
  return 0;
}
