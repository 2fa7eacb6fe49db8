// The crash component's host list and configuration answer, both bodies from
// a server: the first byte picks the reader, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/common/crash/crash_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    velk::crash::CrashDomainTable table;
    if (!velk::crash::ParseHostList(body, &table)) return 0;
    size_t total = 0;
    for (const auto& [domain, entry] : table) {
      for (const auto& address : entry.addresses) total += address.size();
    }
    return total == 0 && table.empty() ? 1 : 0;
  }
  std::string text = velk::crash::ConfigTextFromAnswer(body);
  std::vector<char16_t> buffer(velk::crash::kCrashConfigUnits);
  size_t units = velk::crash::CopyConfigText(text, buffer.data());
  return buffer[units] == u'\0' ? 0 : 1;
}
