// The JSON reader and writer settings the DLC files and lists share: the
// reader allows comments, the writer is compact and keeps UTF-8 as it is.
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_DLC_JSON_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_DLC_JSON_H_

#include <json/json.h>

#include <string>
#include <string_view>

namespace velk {

// False for text that is not one JSON document; never throws.
bool ParseJsonWithComments(std::string_view text, Json::Value* root);

std::string WriteCompactJson(const Json::Value& root);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_DLC_JSON_H_
