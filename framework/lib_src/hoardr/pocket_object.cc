/*
 * Registers URIs in a shared index and creates, attaches and detaches the segment behind each row.
 * A row number from pocket_head_obj_alloc goes to pocket_hash_set, which stores the URI blocks in
 * the row and links its hash nodes; pocket_hash_find later walks those nodes back to the row.
 * pocket_head_init must have given the row a segment before pocket_head_at can attach it. Row and
 * object head hold the same identifying words at the same offsets, and that match ties a segment
 * to its row.
 */
#include "framework/lib_src/hoardr/pocket_object.h"

#include <cstddef>
#include <cstring>
#include <ctime>

#include "framework/lib_src/hoardr/pocket_index.h"
#include "framework/lib_src/hoardr/pocket_lock.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_segment.h"

namespace {

// A row can own up to this many hash nodes, one for each URI component that holds a value.
constexpr int kComponents = 8;

bool BadAddress(const void* p) {
  return p == nullptr || p == pocket_bad_address();
}

// Translates a table number, as used in node numbers, into the offset of that table's array
// control block. Anything but the meta table yields the data table, so pocket_head_obj_alloc
// checks its type before it calls this.
uint32_t TableControl(int table) {
  return table == kPocketMetaTable ? kPocketIndexMetaTable
                                   : kPocketIndexDataTable;
}

// Adds a node for every component of `uri` that holds a value.
int AddNodes(void* index, int table, int row, PocketUri* uri) {
  pocket_uri_sync(uri);
  for (int component = 0; component < kComponents; ++component) {
    if (pocket_hash_type(uri, component) != 'V') continue;
    // Table, row and component are packed into one node number, which RowOf unpacks again. That is
    // how a hash hit leads back to its row without a stored pointer.
    int node = pocket_base_index(table, row, component);
    if (node < 0) return -1;
    int rc = pocket_offset_hash_add(index, kPocketIndexHash, node,
                                    pocket_hash_ptr(uri, component),
                                    pocket_hash_size(uri, component));
    if (rc != 0) return rc;
  }
  return 0;
}

// Turns a hash node back into its row. A bucket can mix nodes of both tables and of different
// components, so a node that decodes to another table or column gives null, which pocket_hash_find
// takes as a reason to try the next node, not as an error.
void* RowOf(void* index, int table, int node, int column) {
  if (BadAddress(index)) return nullptr;
  int t = 0, row = 0, c = 0;
  if (pocket_base_index_rc(node, &t, &row, &c) != 0 || t != table ||
      c != column) {
    return nullptr;
  }
  return pocket_offset_array_offset_ptr(index, TableControl(table), row);
}

}  // namespace

// Fills the row's blocks first and links its nodes last, under one hold of the lock, so a lookup
// that reaches a node finds the blocks it compares. The data block is stored in standard form
// because pocket_hash_find looks for that form; the meta block is copied as the caller gave it.
int pocket_hash_set_data(void* index, const PocketUri* data,
                         const PocketUri* meta, int row) {
  PocketLock lock;
  if (!lock.held()) return -1;
  void* stored =
      pocket_offset_array_offset_ptr(index, kPocketIndexDataTable, row);
  if (stored == nullptr) return -3;
  PocketUri standard;
  pocket_uri_std_i(&standard, data);
  auto* bytes = static_cast<char*>(stored);
  // Without a meta URI the block stays zero instead of keeping what the row held before.
  std::memset(bytes + kPocketRowMeta, 0, sizeof(PocketMetaBlock));
  if (meta != nullptr) {
    std::memcpy(bytes + kPocketRowMeta, &meta->meta, sizeof(PocketMetaBlock));
  }
  std::memcpy(bytes + kPocketRowData, &standard.data, sizeof(PocketDataBlock));
  return AddNodes(index, kPocketDataTable, row, &standard);
}

// Here the meta block is the key itself, so it is stored in standard form, unlike the one in a
// data row: pocket_hash_find puts the wanted meta URI into that form before it compares.
int pocket_hash_set_meta(void* index, const PocketUri* meta, int row) {
  PocketLock lock;
  if (!lock.held()) return -1;
  void* stored =
      pocket_offset_array_offset_ptr(index, kPocketIndexMetaTable, row);
  if (stored == nullptr) return -3;
  PocketUri standard;
  pocket_uri_std_i(&standard, meta);
  std::memcpy(static_cast<char*>(stored) + kPocketRowMeta, &standard.meta,
              sizeof(PocketMetaBlock));
  return AddNodes(index, kPocketMetaTable, row, &standard);
}

// With both URIs given, the row becomes a data row that carries the meta block along; only a meta
// URI on its own makes a meta row. The row number must therefore come from the matching table. The
// arguments are checked before the lock is taken or the row written.
int pocket_hash_set(void* index, const PocketUri* data, const PocketUri* meta,
                    int row) {
  if (BadAddress(index)) return -1;
  if (data == nullptr && meta == nullptr) return -2;
  if (row < 0) return -3;
  if (meta != nullptr &&
      (meta->type != kPocketUriMeta || pocket_uri_is_query(meta))) {
    return -4;
  }
  if (data != nullptr &&
      (data->type != kPocketUriData || pocket_uri_is_query(data))) {
    return -5;
  }
  if (data != nullptr) return pocket_hash_set_data(index, data, meta, row);
  return pocket_hash_set_meta(index, meta, row);
}

// The hash only narrows the search to one bucket. The candidates in it are then compared by URI
// text for data and by pocket_metalib_cmp for meta.
int pocket_hash_find(void* index, PocketUri* uri, void** row) {
  if (BadAddress(index) || uri == nullptr || row == nullptr) return -1;
  *row = nullptr;
  if (uri->type != kPocketUriData && uri->type != kPocketUriMeta) return -1;
  // Registration keys the standard form, so the lookup does as well. A data
  // URI's text leaves out the path, the one field its standard form drops,
  // so a text in step with the fields is the key as it stands.
  bool data = uri->type == kPocketUriData;
  PocketUri wanted;
  const char* key = uri->text;
  if (!data || uri->dirty) {
    pocket_uri_std_i(&wanted, uri);
    key = wanted.text;
  }
  int table = data ? kPocketDataTable : kPocketMetaTable;
  PocketLock lock;
  if (!lock.held()) return -2;
  int visited = 0;
  // Length 0 makes the hash run up to the key's terminating null.
  for (int node = pocket_offset_hash_find(index, kPocketIndexHash, key, 0);
       node >= 0;
       node = pocket_offset_hash_next(index, kPocketIndexHash, node)) {
    // A chain longer than the node count has a loop in it.
    if (++visited > pocket_base_get()->nodes) return -2;
    // Only nodes of component 0 can match; those of other components that share the bucket are
    // skipped, yet still count as visited.
    void* candidate = RowOf(index, table, node, 0);
    if (candidate == nullptr) continue;
    const char* bytes = static_cast<const char*>(candidate);
    if (data) {
      // The text is spelt from the fields in front of the path; the rest of
      // the block is not read.
      PocketDataBlock block;
      std::memcpy(&block, bytes + kPocketRowData,
                  offsetof(PocketDataBlock, path));
      if (!pocket_uri_data_text_is(&block, key)) continue;
    } else {
      PocketUri stored;
      PocketMetaBlock block;
      std::memcpy(&block, bytes + kPocketRowMeta, sizeof(block));
      pocket_uri_set_meta(&stored, &block);
      if (pocket_metalib_cmp(&stored, &wanted) != 0) continue;
    }
    *row = candidate;
    return 0;
  }
  return 0;
}

// The array hands out payload offsets, with 0 for none left. Node numbers are built from row
// numbers, so the offset is converted before it is returned.
int pocket_head_obj_alloc(void* index, int type) {
  if (BadAddress(index) ||
      (type != kPocketMetaTable && type != kPocketDataTable)) {
    return -2;
  }
  PocketLock lock;
  if (!lock.held()) return -2;
  uint32_t control = TableControl(type);
  uint32_t payload = pocket_offset_array_alloc(index, control);
  if (payload == 0) return -2;
  int row = pocket_offset_array_index(index, control, payload);
  return row < 0 ? -2 : row;
}

void* pocket_head_meta(void* index, int node, int column) {
  return RowOf(index, kPocketMetaTable, node, column);
}

void* pocket_head_data(void* index, int node, int column) {
  return RowOf(index, kPocketDataTable, node, column);
}

// Gives an allocated row its segment: the head, then the user area, filled from `initial`, which
// must hold `size` bytes, or with zeros. The row stays untouched until the segment is created and
// attached. The attachment made here is dropped at the end and never counted, so the count starts
// at 0.
int pocket_head_init(void* row, const PocketMetaBlock* meta,
                     const PocketDataBlock* data, int type, const void* initial,
                     int32_t size) {
  if (row == nullptr) return -1;
  if (row == pocket_bad_address()) return -2;
  if (size <= 0) return -3;
  if ((type == kPocketUriMeta && meta == nullptr) ||
      (type == kPocketUriData && data == nullptr) ||
      (type != kPocketUriMeta && type != kPocketUriData)) {
    return -4;
  }
  // Widening `size` before the addition keeps a large value from overflowing int32_t. A user size
  // of 100 asks for 972 + 100 = 1072 bytes.
  int id = pocket_shmget(0, static_cast<size_t>(size) + kPocketObjectHeadSize,
                         POCKET_IPC_CREAT | POCKET_IPC_EXCL | 0660);
  if (id < 0) return -5;
  void* head = pocket_shmat(id, nullptr, 0);
  if (BadAddress(head)) {
    // No row names the segment yet, so its id would be lost if it were not removed here.
    pocket_shmctl(id, POCKET_IPC_RMID, nullptr);
    return -6;
  }
  int32_t key = pocket_base_get()->index_key;
  auto* bytes = static_cast<char*>(head);
  std::memset(bytes, 0, kPocketObjectHeadSize);
  {
    PocketLock lock;
    pocket_put32(row, kPocketRowCount, 0);
    pocket_put32(row, kPocketRowKey, key);
    pocket_put32(row, kPocketRowSegment, id);
    pocket_put32(row, kPocketRowHeadSize, kPocketObjectHeadSize);
    pocket_put32(row, kPocketRowUserSize, size);
  }
  // Repeats the row's words at the same offsets, for pocket_head_check_i to compare.
  pocket_put32(head, kPocketRowKey, key);
  pocket_put32(head, kPocketRowSegment, id);
  pocket_put32(head, kPocketRowHeadSize, kPocketObjectHeadSize);
  pocket_put32(head, kPocketRowUserSize, size);
  pocket_put32(head, kPocketHeadTime, static_cast<int32_t>(std::time(nullptr)));
  if (meta != nullptr) {
    std::memcpy(bytes + kPocketHeadMeta, meta, sizeof(*meta));
  }
  if (data != nullptr) {
    std::memcpy(bytes + kPocketHeadData, data, sizeof(*data));
  }
  pocket_put32(head, kPocketHeadType, type);
  pocket_put32(head, kPocketHeadMagic, kPocketMagic);
  if (initial != nullptr) {
    std::memcpy(bytes + kPocketObjectHeadSize, initial, size);
  } else {
    std::memset(bytes + kPocketObjectHeadSize, 0, size);
  }
  pocket_shmdt(head);
  return 0;
}

// The attach count is not compared, since pocket_head_dt lowers it in the head alone.
int pocket_head_check_i(const void* row, const void* head) {
  if (BadAddress(row) || BadAddress(head)) return -1;
  for (uint32_t word : {kPocketRowKey, kPocketRowSegment, kPocketRowHeadSize,
                        kPocketRowUserSize}) {
    if (pocket_get32(row, word) != pocket_get32(head, word)) return -6;
  }
  return 0;
}

// Each successful call attaches the segment once more and adds one to the count, so it needs a
// pocket_head_dt of its own. A refusal after the attach detaches first and leaves the count as it
// was.
void* pocket_head_at(void* row) {
  if (BadAddress(row)) return nullptr;
  int32_t size = pocket_get32(row, kPocketRowUserSize);
  if (size <= 0) return nullptr;
  if (pocket_get32(row, kPocketRowKey) != pocket_base_get()->index_key) {
    return nullptr;
  }
  PocketLock lock;
  if (!lock.held()) return nullptr;
  int id = pocket_get32(row, kPocketRowSegment);
  void* head = pocket_shmat(id, nullptr, 0);
  if (BadAddress(head)) return nullptr;
  // The row is shared with other processes: the segment must hold the head
  // and the user size the row claims before anything reads past the head.
  size_t total = pocket_attached_total(head);
  if (pocket_head_check_i(row, head) != 0 ||
      total < kPocketSegmentHeaderSize + kPocketObjectHeadSize +
                  static_cast<size_t>(size)) {
    pocket_shmdt(head);
    return nullptr;
  }
  // The head's count is the one carried forward; the row receives a copy.
  int32_t count = pocket_get32(head, kPocketRowCount) + 1;
  pocket_put32(head, kPocketRowCount, count);
  pocket_put32(row, kPocketRowCount, count);
  return static_cast<char*>(head) + kPocketObjectHeadSize;
}

// Finds the head by stepping back from the user area, so it needs the exact pointer that
// pocket_head_at returned.
int pocket_head_dt(void* user_area) {
  if (user_area == nullptr) return -1;
  if (user_area == pocket_bad_address()) return -2;
  auto address = reinterpret_cast<uintptr_t>(user_area);
  // An address this low would make the subtraction below reach zero or wrap round.
  if (address <= static_cast<uintptr_t>(kPocketObjectHeadSize)) return -3;
  char* head = static_cast<char*>(user_area) - kPocketObjectHeadSize;
  if (pocket_get32(head, kPocketRowKey) != pocket_base_get()->index_key) {
    return -4;
  }
  PocketLock lock;
  if (!lock.held()) return -5;
  // The count has to change before the detach, while the head is still mapped.
  pocket_put32(head, kPocketRowCount, pocket_get32(head, kPocketRowCount) - 1);
  return pocket_shmdt(head);
}
