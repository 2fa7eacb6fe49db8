// faultmail's reader over arbitrary areas: the bytes stand in for the mapped
// crash description, in a buffer of exactly their size, so any read past the
// mapping shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/common/crash/faultmail/crash_description_reader.h"
#include "sdk/common/crash/faultmail/crash_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> area(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(area.get(), data, size);
  velk::crash::CrashReportDescription description;
  std::string error;
  if (!velk::crash::ReadCrashDescription(area.get(), size, &description,
                                         &error)) {
    return 0;
  }
  size_t total = 0;
  for (const auto& item : description.data) total += item.bytes.size();
  for (const auto& file : description.files) total += file.source.size();
  std::string json = velk::crash::DescriptionJson(description, "GUID");
  return total + json.size() == 0 ? 1 : 0;
}
