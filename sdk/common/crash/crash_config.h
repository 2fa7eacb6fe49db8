// The steps of the crash handler's configuration thread that read outside
// input: the upload host list, the configuration answer, and the reports the
// sender kept offline. The thread itself lives with the handler.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_CONFIG_H_
#define VELK_SDK_COMMON_CRASH_CRASH_CONFIG_H_

#include <cstddef>
#include <string>

#include "sdk/common/crash/crash_http_client.h"

namespace velk::crash {

// The configuration buffer of the crash description, in UTF-16 units.
inline constexpr size_t kCrashConfigUnits = 10240;

// Reads a host list body: a JSON object between its first "{" and its last
// ";", {"data":[{"domain":..,"ip_list":"a,b"},..]}. True when at least one
// domain was read; `table` then holds them. Each failure logs its line.
bool ParseHostList(const std::string& body, CrashDomainTable* table);

// The configuration document of an answer body, as compact UTF-8 JSON:
// {"config":<the answer's config>} when "result" is 0, else {}. A "result"
// that is not an integer counts as 1.
std::string ConfigTextFromAnswer(const std::string& body);

// Copies the configuration text into a buffer of kCrashConfigUnits units,
// at most kCrashConfigUnits - 1 of them and a terminator; the rest is zero.
// Returns the number of text units copied.
size_t CopyConfigText(const std::string& utf8, char16_t* buffer);

// The GUID of the first report in <unsent_folder>/Offline/*.bin (its name
// up to the last "."), or false when there is none.
bool ScanOfflineRecord(const std::u16string& unsent_folder, std::string* guid);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_CONFIG_H_
