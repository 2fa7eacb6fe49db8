// JSON texts from outside (the platform client, the backend, the game
// folder): parsed without letting the parser's exceptions escape.
#ifndef VELK_SDK_COMMON_JSON_TEXT_H_
#define VELK_SDK_COMMON_JSON_TEXT_H_

#include <json/json.h>

#include <string>

namespace velk {

// False for a text that is not JSON; `root` is then unspecified. Any thread.
bool ParseJsonText(const std::string& text, Json::Value* root);

}  // namespace velk

#endif  // VELK_SDK_COMMON_JSON_TEXT_H_
