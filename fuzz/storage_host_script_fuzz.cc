// The storage host reads its script from a file the tester writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sandbox/storage_host/storage_host_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::sandbox::StorageHostScript script;
  std::string error;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (velk::sandbox::ParseStorageHostScript(text, &script, &error)) {
    // Touch what came out: the folders must fit the record with their NUL.
    if (script.file_path.size() >= 520 ||
        script.fixed_file_path.size() >= 520) {
      __builtin_trap();
    }
    volatile size_t sum = 0;
    for (const auto& step : script.steps) {
      sum = sum + static_cast<size_t>(step.op) + step.ms + step.timeout_ms;
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
