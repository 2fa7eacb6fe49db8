// The JSON forms of qos_cs packages that the sandbox pulsed server logs and
// the report tool reads: one line per package, head fields, then body fields.
#ifndef VELK_SANDBOX_PULSED_PULSED_JSON_H_
#define VELK_SANDBOX_PULSED_PULSED_JSON_H_

#include <json/json.h>

#include <cstddef>
#include <string>

#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/vitalz/qos_cs.h"

namespace velk::sandbox {

// Unpacks `size` received bytes into `scratch` and answers the line
// {"head":{...},"body":{...},"bytes":N,"raw":"hex"}, or {"error":...} for
// bytes that are no package; `*ok` tells which.
std::string PackageLine(const QFormMeta* meta, const char* bytes, size_t size,
                        QOSCSPkg* scratch, bool* ok);

// A report record from its JSON form (the field names of QOSRep; a quality
// item's description under "Comm", "Orbix" or "No"). Texts are copied up to
// their field's size, without a NUL when they fill it.
bool ReportFromJson(const Json::Value& json, QOSRep* report,
                    std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PULSED_PULSED_JSON_H_
