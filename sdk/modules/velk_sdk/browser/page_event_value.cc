#include "sdk/modules/velk_sdk/browser/page_event_value.h"

#include <json/json.h>

#include <exception>

#include "sdk/common/json_text.h"

namespace velk {

PageEventValueError ExtractPageEventValue(const std::string& param,
                                          std::string* value) {
  value->clear();
  Json::Value root;
  if (!ParseJsonText(param, &root)) return PageEventValueError::kNotJson;
  if (!root.isNull() && !root.isObject()) {
    return PageEventValueError::kRootInvalid;
  }
  if (!root.isMember("data")) return PageEventValueError::kNoData;
  try {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    *value = Json::writeString(writer, root["data"]) + "\n";
  } catch (const std::exception&) {
    // The writer throws only on values the parser never makes; keep the
    // caller's contract all the same.
    value->clear();
    return PageEventValueError::kNotJson;
  }
  return PageEventValueError::kNone;
}

}  // namespace velk
