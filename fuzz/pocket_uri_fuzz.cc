// pocket URIs as callers and other processes hand them over: the input is
// parsed as URI text, and read as the stored data and meta blocks of an
// index row. A parsed URI's canonical text must parse back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/lib_src/hoardr/pocket_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  PocketUri uri;
  if (pocket_uri_set(&uri, text.c_str()) == 0) {
    std::string canonical = pocket_uri_text(&uri);
    PocketUri again;
    if (pocket_uri_set(&again, canonical.c_str()) != 0) __builtin_trap();
    if (canonical != pocket_uri_text(&again)) __builtin_trap();
    for (int component = 0; component < 8; ++component) {
      pocket_hash_type(&uri, component);
      pocket_hash_cmp(&uri, &again, component);
    }
  }
  PocketDataBlock data_block{};
  std::memcpy(&data_block, data, std::min(size, sizeof(data_block)));
  pocket_uri_set_data(&uri, &data_block);
  if (std::strlen(pocket_uri_text(&uri)) >= sizeof(uri.text)) __builtin_trap();
  PocketMetaBlock meta_block{};
  std::memcpy(&meta_block, data, std::min(size, sizeof(meta_block)));
  pocket_uri_set_meta(&uri, &meta_block);
  if (std::strlen(pocket_uri_text(&uri)) >= sizeof(uri.text)) __builtin_trap();
  return 0;
}
