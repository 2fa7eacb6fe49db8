// The report faultmail makes of a crash description: the description as
// JSON ("crash_description.json"), a copy of every extra file and the valid
// bytes of every data item ("<name>.dat"), each an entry with a safe file
// name. A kept report is these entries packed into Offline/<GUID>.bin:
//   "VFMREPT1", u32 entry count, then per entry a u16 name length, the name
//   (UTF-8), a u32 length and the bytes; integers little-endian.
#ifndef VELK_SDK_COMMON_CRASH_FAULTMAIL_CRASH_REPORT_H_
#define VELK_SDK_COMMON_CRASH_FAULTMAIL_CRASH_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "sdk/common/crash/faultmail/crash_description_reader.h"

namespace velk::crash {

inline constexpr char kDescriptionEntry[] = "crash_description.json";

struct ReportEntry {
  std::string name;
  std::string bytes;
};

struct CrashReport {
  std::string guid;
  std::vector<ReportEntry> entries;  // the description first
};

// A GUID text as names of reports and areas use it: letters, digits and
// hyphens, at most 64.
bool IsReportGuid(std::string_view text);
// A name that stays inside the report folder: [A-Za-z0-9._-], no leading
// dot, at most 128 characters.
bool IsSafeReportName(std::string_view name);
// The last component of `name` made safe; "file" when nothing is left.
std::string SafeReportFileName(const std::u16string& name);

// The description as JSON: every header field and text, the files and the
// data items (name and length).
std::string DescriptionJson(const CrashReportDescription& description,
                            const std::string& guid);

// Builds the report. Only regular files of this user are copied (no links,
// no devices); a pattern copies every such file it matches. Files that
// cannot be copied are left out and logged.
CrashReport BuildCrashReport(const CrashReportDescription& description,
                             const std::string& guid);

// Writes the entries into `folder`, created when missing.
bool WriteReportFolder(const CrashReport& report, const std::string& folder,
                       std::string* error);

std::string PackReport(const CrashReport& report);
// False for bytes that are not a packed report (bad magic, a length past the
// end, an unsafe name, trailing bytes).
bool UnpackReport(std::string_view bytes, CrashReport* report,
                  std::string* error);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_FAULTMAIL_CRASH_REPORT_H_
