// A library file's needed list, as the step-wise load of a large library
// reads it: any bytes give a list without reading past them, and every name
// is a whole, non-empty name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/elf_needed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : velk::platform::ElfNeededLibraries(image)) {
    if (name.empty() || name.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
