// The pack list beside an installer's packs comes with the package, from
// whoever made it: the stand-in core library reads it before it copies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sandbox/core_installer/pack_file_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto files = core_installer::ParsePackFileList(
      std::string_view(reinterpret_cast<const char*>(data), size), &error);
  size_t total = 0;
  if (files) {
    for (const auto& file : *files)
      total += file.path.size() + file.pack.size();
  }
  return total == SIZE_MAX;
}
