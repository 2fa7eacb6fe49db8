// A pocket index as another process may leave it: a small index is laid out,
// the input's patches are written over it, and the result is validated the
// way a mount does; an index that passes is walked and allocated from.
// Input: meta rows, meta columns, data rows, data columns (one byte each),
// then patches of (16-bit offset, 32-bit word), little-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/lib_src/hoardr/pocket_index.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_segment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  pocket_base* settings = pocket_base_get();
  pocket_base_defaults(settings);
  settings->meta_rows = data[0] % 16;
  settings->meta_columns = data[1] % 8 + 1;
  settings->data_rows = data[2] % 16;
  settings->data_columns = data[3] % 8 + 1;
  size_t image_size = pocket_index_size();
  std::vector<uint64_t> storage((image_size + 7) / 8);
  void* base = storage.data();
  if (pocket_index_init(base) != 0) return 0;
  for (size_t at = 4; at + 6 <= size; at += 6) {
    uint32_t offset = (data[at] | data[at + 1] << 8) % (image_size - 3);
    int32_t word;
    std::memcpy(&word, data + at + 2, 4);
    pocket_put32(base, offset, word);
  }

  pocket_base_defaults(settings);
  if (pocket_index_validate(base, image_size) != 0) return 0;
  if (pocket_index_adopt_sizes(base) != 0) return 0;
  const char* keys[] = {"pocket-data://1/log:main/ring/0", "a", "", "zz"};
  int walked = 0;
  for (const char* key : keys) {
    for (int node = pocket_offset_hash_find(base, kPocketIndexHash, key, 0);
         node >= 0 && walked < 1000; ++walked) {
      node = pocket_offset_hash_next(base, kPocketIndexHash, node);
    }
  }
  for (uint32_t table : {kPocketIndexMetaTable, kPocketIndexDataTable}) {
    for (int i = 0; i < 20; ++i) {
      uint32_t row = pocket_offset_array_alloc(base, table);
      if (row == 0) break;
      if (pocket_offset_array_index(base, table, row) < 0) __builtin_trap();
    }
  }
  return 0;
}
