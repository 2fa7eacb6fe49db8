// The texts made from a report body: the JSON text the endpoint takes, the
// log dump, and the element of the offline document.
#ifndef VELK_SDK_COMMON_QOS_QOS_REPORT_TEXT_H_
#define VELK_SDK_COMMON_QOS_QOS_REPORT_TEXT_H_

#include <json/json.h>

#include <string>

#include "sdk/common/qos/qos_record.h"

namespace velk::qos {

// Compact JSON, members sorted by name, one line feed at the end.
std::string BuildReportJson(const QOSRep& body);

// Compact JSON of any value, members sorted, no line feed.
std::string CompactJson(const Json::Value& value);

// Writes the body to the log, one line per value.
void DumpReport(const QOSRep& body);

// {"iarr": [...], "qos_id": n, "sarr": [...]} of the valid values.
Json::Value BodyToOfflineElement(const QOSRep& body);

// Masks the value of every "name=value" or "name":"value" pair whose name
// speaks of a ticket, key, token, credential, password, secret or session,
// so that no such value leaves the process in a report.
std::string RedactSecrets(const std::string& text);

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_REPORT_TEXT_H_
