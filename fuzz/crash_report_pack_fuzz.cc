// faultmail's reader of kept reports (Offline/<GUID>.bin) over arbitrary
// bytes; what it accepts must pack back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/common/crash/faultmail/crash_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  velk::crash::CrashReport report;
  std::string error;
  if (!velk::crash::UnpackReport(bytes, &report, &error)) return 0;
  if (velk::crash::PackReport(report) != bytes) std::abort();
  return 0;
}
