// The component loader: see game_component_loader.h.
#include "sdk/modules/velk_sdk_game/component_loader/game_component_loader.h"

#include <algorithm>
#include <cctype>

#include "platform/tick.h"
#include "sdk/common/json_text.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_cfg.h"
#include "sdk/common/velk_log.h"

namespace velk {

namespace {

// Decides for each component loader whether it is wanted, loads or unloads it, and reports how
// long that took. LoadOssConfig turns a JSON text into switches_, and LoadAll looks there first
// and falls back to cfg_enabled for names without a switch, so a switch list has an effect only if
// it is read before LoadAll. LoadAll and UnloadAll collect their timings in a
// ComponentTimingReport, which Pack turns into one record carrying 1 for loading or 2 for
// unloading. The limit below applies separately to the record's text of names and its text of
// times.
constexpr size_t kMaxReportText = 128;

// The JSON library's truth of a value, except that the texts "false" (any
// case) and "0" mean false: a switch list written by hand says what it means.
bool SwitchValue(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool();
    case Json::intValue:
      return value.asInt64() != 0;
    case Json::uintValue:
      return value.asUInt64() != 0;
    case Json::realValue:
      return value.asDouble() != 0.0;
    // "FALSE" is lowered and counts as false, and so does an empty text. Any other word is true,
    // including "no" and "off".
    case Json::stringValue: {
      std::string text = value.asString();
      if (text.empty() || text == "0") return false;
      std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      });
      return text != "false";
    }
    case Json::arrayValue:
    case Json::objectValue:
      return !value.empty();
    default:
      return false;
  }
}

// A name that is neither a text nor a bool becomes the empty string; its entry is still added to
// the list.
std::string SwitchName(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isBool()) return value.asBool() ? "true" : "false";
  return "";
}

}  // namespace

// Appends to *entries and does not clear it. False means the text as a whole was unusable and
// nothing was added; null or an empty array is a valid list without switches, and a bad element is
// logged and skipped.
bool ParseComponentSwitchList(
    const std::string& text,
    std::vector<std::pair<std::string, bool>>* entries) {
  Json::Value root;
  if (!ParseJsonText(text, &root)) {
    VELK_LOG_ERROR(
        "[GameComponentLoader][LoadOssConfig]Config is not a json string");
    return false;
  }
  if (!root.isArray() && !root.isNull()) {
    VELK_LOG_ERROR(
        "[GameComponentLoader][LoadOssConfig]Config is not an array");
    return false;
  }
  if (root.empty()) {
    VELK_LOG_TRACE("[GameComponentLoader][LoadOssConfig]Config is empty");
    return true;
  }
  for (const Json::Value& element : root) {
    // A null element gets past this test and is then dropped by the next one, since it has no
    // "name".
    if (!element.isObject() && !element.isNull()) {
      VELK_LOG_ERROR(
          "[GameComponentLoader][LoadOssConfig]One of loader is not an object");
      continue;
    }
    if (!element.isMember("name")) {
      VELK_LOG_ERROR(
          "[GameComponentLoader][LoadOssConfig]One of loader has no name");
      continue;
    }
    if (!element.isMember("load")) {
      VELK_LOG_ERROR(
          "[GameComponentLoader][LoadOssConfig]One of loader has no load");
      continue;
    }
    std::string name = SwitchName(element["name"]);
    bool load = SwitchValue(element["load"]);
    VELK_LOGF_TRACE(
        "[GameComponentLoader][LoadOssConfig]Load config name=%s, load=%s",
        name.c_str(), load ? "true" : "false");
    entries->emplace_back(std::move(name), load);
  }
  return true;
}

// Returns false and leaves the record alone when nothing was timed. Otherwise it empties the
// report, so the same timings cannot be packed twice. Entries a=5 and b=9 give the texts "b#a" and
// "9#5".
bool ComponentTimingReport::Pack(int32_t value, qos::QosRecord* record) {
  if (entries_.empty()) return false;
  record->qos_id = kQosComponentTimingId;
  record->int_values = {value};
  record->str_values.clear();
  // The slowest come first, so the limit below cuts off the quickest. Equal times keep the order
  // in which they were added.
  std::stable_sort(
      entries_.begin(), entries_.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string names;
  std::string times;
  for (const auto& [name, ms] : entries_) {
    std::string ms_text = std::to_string(ms);
    // Both texts stop at the same entry, so the nth name always belongs to the nth time. With 117
    // characters in names, a name of 10 makes 127 and fits; the "#" brings it to 128 and is
    // removed at the end, so neither text exceeds 127.
    if (name.size() + names.size() >= kMaxReportText ||
        ms_text.size() + times.size() >= kMaxReportText) {
      break;
    }
    names += name + "#";
    times += ms_text + "#";
  }
  // Drops the last "#". The text is empty if the very first entry was too long, and pop_back on an
  // empty string is undefined.
  if (!names.empty()) names.pop_back();
  if (!times.empty()) times.pop_back();
  record->str_values = {names, times};
  entries_.clear();
  return true;
}

GameComponentLoader::Outside GameComponentLoader::LibraryOutside() {
  Outside outside;
  outside.places = LibraryComponentPlaces();
  outside.cfg_enabled = [](const std::string& name) {
    // Without a configuration object every component counts as disabled.
    VelkCfg* cfg = VelkCfg::Instance();
    return cfg != nullptr && cfg->IsComponentEnabled(name);
  };
  outside.tick_ms = [] { return platform::GetTickCount(); };
  outside.report = [](const qos::QosRecord& record) {
    qos::Qos::GetInstance()->Report(record);
  };
  return outside;
}

GameComponentLoader::GameComponentLoader()
    : GameComponentLoader(LibraryOutside()) {}

GameComponentLoader::GameComponentLoader(Outside outside)
    : outside_(std::move(outside)) {
  loaders_.push_back(std::make_shared<WNMDllLoader>(outside_.places));
}

void GameComponentLoader::LoadOssConfig(const Json::Value& config) {
  if (!config.isString()) {
    VELK_LOG_ERROR("[GameComponentLoader][LoadOssConfig]Config is not string");
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;
  if (!ParseComponentSwitchList(config.asString(), &entries)) return;
  for (auto& [name, load] : entries) {
    std::u16string wide = Utf8ToWide(name);
    switches_.emplace(wide, std::make_pair(wide, load));
  }
}

void GameComponentLoader::LoadAll() {
  ComponentTimingReport report;
  for (const auto& loader : loaders_) {
    // A switch decides in both directions: an entry with false keeps a component out even when
    // cfg_enabled would allow it. The map's value is a pair of name and flag, hence second.second.
    auto found = switches_.find(loader->name());
    std::string name = WideToUtf8(loader->name());
    bool load = found != switches_.end()
                    ? found->second.second
                    : (outside_.cfg_enabled && outside_.cfg_enabled(name));
    // Skipped components do not enter the report, so if none is wanted no record is sent.
    if (!load) continue;
    uint32_t start = outside_.tick_ms();
    loader->Load();
    report.Add(name, outside_.tick_ms() - start);
  }
  Send(report, 1);
}

void GameComponentLoader::UnloadAll() {
  ComponentTimingReport report;
  // Goes through the loaders in the same order as LoadAll, not in reverse.
  for (const auto& loader : loaders_) {
    if (!loader->IsLoaded()) continue;
    uint32_t start = outside_.tick_ms();
    loader->Unload();
    report.Add(WideToUtf8(loader->name()), outside_.tick_ms() - start);
  }
  Send(report, 2);
}

// An unknown name gives false, the same answer as a known component that is not loaded.
bool GameComponentLoader::IsLoaded(const std::u16string& name) const {
  for (const auto& loader : loaders_) {
    if (loader->name() == name) return loader->IsLoaded();
  }
  return false;
}

// Takes the report by non-const reference because Pack sorts and empties it.
void GameComponentLoader::Send(ComponentTimingReport& report, int32_t value) {
  qos::QosRecord record;
  if (report.Pack(value, &record) && outside_.report) outside_.report(record);
}

}  // namespace velk
