// The JSON side of the query-protocol manager: reading a caller's parameter
// object and writing an answer into its fixed field.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_JSON_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_JSON_H_

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk {

// True when `text` is one JSON object (comments allowed).
bool ParseJsonParameters(const std::string& text, Json::Value* root);

// A game id: an unsigned integer as it is, a real without its fraction when
// it fits 64 bits, true 1; anything else (negative, too large, text, false,
// null, array, object) is 0, which no game has.
uint64_t JsonGameId(const Json::Value& value);

// The unsigned 32-bit reading of a number: an integer's low 32 bits, a real
// truncated (0 outside 32 bits), true 1; anything else 0.
uint32_t JsonUInt32(const Json::Value& value);

// True for true, a non-zero number, and a text, array or object that is not
// empty.
bool JsonTruth(const Json::Value& value);

// Writes `answer` compactly (members by name, a newline at the end) into
// `field` of `size` bytes with its NUL. An answer that does not fit becomes
// {"result":1} and false is returned; it is never cut.
bool WriteJsonAnswer(const Json::Value& answer, char* field, size_t size);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_JSON_H_
