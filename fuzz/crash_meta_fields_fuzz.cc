// The first entry of a kept report is the description the crashed game wrote
// (Offline/<GUID>.bin can be shaped by anyone who writes that folder); its
// members become the form fields of the metadata post.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/crash/faultmail/crash_report.h"
#include "sdk/common/crash/faultmail/report_uploader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::crash::CrashReport report;
  report.guid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  report.entries.push_back(
      {"description.json",
       std::string(reinterpret_cast<const char*>(data), size)});
  std::vector<std::pair<std::string, std::string>> fields;
  if (!velk::crash::MetaFields(report, &fields)) {
    if (!fields.empty()) std::abort();
    return 0;
  }
  // The report's own GUID leads and no member of the description can
  // replace it.
  if (fields.empty() ||
      fields[0] != std::pair<std::string, std::string>("guid", report.guid)) {
    std::abort();
  }
  for (size_t i = 1; i < fields.size(); ++i) {
    if (fields[i].first == "guid") std::abort();
  }
  return 0;
}
