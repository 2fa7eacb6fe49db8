// JSON texts from outside (the platform client, the backend, the game
// folder): parsed without letting the parser's exceptions escape; and JSON
// strings for documents written without a JSON tree.
#ifndef VELK_SDK_COMMON_JSON_TEXT_H_
#define VELK_SDK_COMMON_JSON_TEXT_H_

#include <json/json.h>

#include <string>
#include <string_view>

namespace velk {

// False for a text that is not JSON; `root` is then unspecified. Any thread.
bool ParseJsonText(const std::string& text, Json::Value* root);

// Appends `text` as a JSON string, in the bytes the JSON library writes with
// "emitUTF8" set: quotes, backslashes and control characters escaped, every
// other byte, UTF-8 included, as it is. Setting up the library's writer
// costs many times a short text. Any thread.
void AppendJsonString(std::string* out, std::string_view text);

}  // namespace velk

#endif  // VELK_SDK_COMMON_JSON_TEXT_H_
