// The installer searches its own file, and any file it is pointed at, for
// appended data blocks; the bytes before and inside a block are anyone's.
#include <cstddef>
#include <cstdint>
#include <span>

#include "installer_helper/named_data_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  size_t found = 0;
  for (const char* name : {"Quarvel", "data", ""}) {
    auto payload = quarvel::FindNamedDataBlock(bytes, name, "");
    if (payload) found += payload->size();
  }
  return found == SIZE_MAX;
}
