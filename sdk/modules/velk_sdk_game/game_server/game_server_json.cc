#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"

#include <memory>

namespace velk {

std::string CompactJsonLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

std::string ModsJson(const VelkArray<VelkString>& mods) {
  Json::Value list(Json::arrayValue);
  for (uint32_t i = 0; i < mods.size(); ++i) {
    list.append(std::string(mods.Item(i).c_str(), mods.Item(i).size()));
  }
  return CompactJsonLine(list);
}

}  // namespace velk
