// Uploads a report: one multipart POST of the description's fields to the
// metadata address, then one multipart POST per other entry to the file
// address. Only http and https addresses are followed, never a redirect; the
// CA bundle is VELK_CA_BUNDLE when set, else the system's.
#ifndef VELK_SDK_COMMON_CRASH_FAULTMAIL_REPORT_UPLOADER_H_
#define VELK_SDK_COMMON_CRASH_FAULTMAIL_REPORT_UPLOADER_H_

#include <string>
#include <utility>
#include <vector>

#include "sdk/common/crash/faultmail/crash_report.h"

namespace velk::crash {

// The form fields of the metadata post: "guid" and every member of the
// description, texts and numbers as they are, lists as compact JSON. False
// when the description entry is no JSON object.
bool MetaFields(const CrashReport& report,
                std::vector<std::pair<std::string, std::string>>* fields);

// True once every post was answered 200; false with the first failure in
// `*error`. Called from the program's one thread.
bool UploadCrashReport(const CrashReport& report, const std::string& meta_url,
                       const std::string& file_url, std::string* error);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_FAULTMAIL_REPORT_UPLOADER_H_
