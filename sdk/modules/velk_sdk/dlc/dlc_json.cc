/*
 * Each call builds its own jsoncpp reader or writer, so callers share the settings but no state.
 */
#include "sdk/modules/velk_sdk/dlc/dlc_json.h"

#include <memory>

namespace velk {

bool ParseJsonWithComments(std::string_view text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  // Deeply nested input would otherwise recurse without bound.
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // jsoncpp throws once the stack limit is exceeded; the catch turns that into the same false as
  // malformed text.
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const Json::Exception&) {
    return false;
  }
}

std::string WriteCompactJson(const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes jsoncpp leave out line breaks too.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, root);
}

}  // namespace velk
