/*
 * Turns server mods, server full names and favourite ids into JSON text, and reads the mods and
 * favourites back. The three writers build a Json::Value and pass it to CompactJsonLine, so they
 * share one output form. Both readers go through ReadJsonText, then check the root's type
 * themselves, because that parser accepts any value at the top. Text that does not parse is
 * reported by a false return or by adding nothing, not by an exception. The only state kept
 * between calls is a writer and a reader for each thread.
 */
#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"

#include <memory>
#include <sstream>

#include "sdk/modules/velk_sdk_game/game_server/game_server_text.h"

namespace velk {

// One writer and one reader per thread: making them costs more than the
// short texts they handle (a server list converts thousands in a row).
std::string CompactJsonLine(const Json::Value& value) {
  // The lambda runs at the first call on each thread; later calls there reuse the writer, which no
  // other thread touches, so no lock is needed.
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  out << '\n';
  return out.str();
}

bool ReadJsonText(const std::string& text, Json::Value* root) {
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    // A bare value such as 5 parses too, so callers must check the root's type before they iterate
    // over it.
    builder["strictRoot"] = false;
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  std::string errors;
  // jsoncpp throws, rather than returning false, when values are nested past its stack limit; the
  // catch gives callers one kind of failure to handle.
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

std::string ModsJson(const VelkArray<VelkString>& mods) {
  Json::Value list(Json::arrayValue);
  for (uint32_t i = 0; i < mods.size(); ++i) {
    // The length is passed along with the pointer, so a NUL inside a name does not cut it short.
    list.append(std::string(mods.Item(i).c_str(), mods.Item(i).size()));
  }
  return CompactJsonLine(list);
}

void ReadModsJson(const std::string& text, VelkArray<VelkString>* mods) {
  Json::Value root;
  if (!ReadJsonText(text, &root) || !(root.isNull() || root.isArray())) return;
  for (const Json::Value& element : root) {
    // asString would turn a number or a bool into text and throw on an array or object, so the
    // type is checked first: ["a", 5, "b"] adds a and b.
    if (!element.isString()) continue;
    const std::string mod = element.asString();
    VelkString out;
    out.assign(mod.data(), static_cast<uint32_t>(mod.size()));
    mods->push_back(out);
  }
}

std::string ServerFullNameJson(uint64_t game_id, const VelkString& name,
                               uint64_t owner, uint64_t zone) {
  Json::Value root(Json::objectValue);
  root["game_id"] = std::to_string(game_id);
  root["game_server_name"] = std::string(name.c_str(), name.size());
  root["owner"] = std::to_string(owner);
  root["zone"] = std::to_string(zone);
  return CompactJsonLine(root);
}

std::string FavoritesJson(const std::vector<uint64_t>& ids) {
  // Without this return an empty list would be stored as "[]" and a line feed instead of the empty
  // text.
  if (ids.empty()) return "";
  Json::Value list(Json::arrayValue);
  // The ids 7 and 12 become ["7","12"]; their order and any duplicates are kept.
  for (uint64_t id : ids) list.append(std::to_string(id));
  return CompactJsonLine(list);
}

namespace {

// A negative text or one past the largest id is no id (0): the C library's
// unsigned read takes "-1" as the largest id.
uint64_t LeadingId(const std::string& text) {
  uint64_t id = 0;
  return LeadingNumber(text, &id) ? id : 0;
}

}  // namespace

bool ReadFavoritesJson(const std::string& text, std::vector<uint64_t>* ids,
                       uint32_t* elements) {
  *elements = 0;
  // This is the form FavoritesJson gives for no ids, so it counts as success and not as a parse
  // failure.
  if (text.empty()) return true;
  Json::Value root;
  if (!ReadJsonText(text, &root) || !(root.isNull() || root.isArray())) {
    return false;
  }
  *elements = root.size();
  for (const Json::Value& element : root) {
    // `*elements` can exceed the number of ids added: ["7", 5, "12ab"] counts 3 elements but
    // appends only 7 and 12.
    if (!element.isString()) continue;
    ids->push_back(LeadingId(element.asString()));
  }
  return true;
}

}  // namespace velk
