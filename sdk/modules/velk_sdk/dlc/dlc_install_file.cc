/*
 * Turns DLC records into the JSON text of an install file and back. Both directions share one
 * layout: a root object whose dlc_install_list holds the records, each with an install_list of
 * per-player entries. 64-bit numbers travel as decimal strings, so writer and reader must change
 * together. The reader skips or defaults damaged members and fails only when the text or the list
 * as a whole is unusable.
 */
#include "sdk/modules/velk_sdk/dlc/dlc_install_file.h"

#include <json/json.h>

#include <memory>
#include <string>

#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/dlc/dlc_json.h"

namespace velk {

std::string WriteDlcInstallFile(const std::vector<VelkDlcStateInfo>& records) {
  Json::Value root(Json::objectValue);
  // An empty list stays null, as the platform client writes it.
  Json::Value& list = root["dlc_install_list"];
  for (const VelkDlcStateInfo& record : records) {
    Json::Value item(Json::objectValue);
    item["version"] = record.version.c_str();
    // As a string the id keeps all 64 bits; a JSON reader that stores numbers as doubles would
    // turn 9007199254740993 into 9007199254740992.
    item["dlc_id"] = std::to_string(record.dlc_id);
    item["product_id"] = Json::UInt(record.product_id);
    item["version_num"] = std::to_string(record.version_num);
    item["install_path"] = record.install_path.c_str();
    item["sub_path"] = record.sub_path.c_str();
    Json::Value& entries = item["install_list"];
    for (const DlcInstallInfo& entry : record.install_infos) {
      // Entries without a player are not written. If no entry is left, install_list stays null,
      // which the reader takes as no entries.
      if (entry.user_id == 0) continue;
      Json::Value written(Json::objectValue);
      written["user_id"] = std::to_string(entry.user_id);
      written["install_time"] = entry.install_time.c_str();
      written["is_installed"] = entry.is_installed;
      entries.append(written);
    }
    list.append(item);
  }
  return WriteCompactJson(root) + "\n";
}

namespace {

// Gives 0 for a missing member, a bare JSON number or text that does not parse, so "42" gives 42
// but an unquoted 42 gives 0.
uint64_t DecimalMember(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  uint64_t number = 0;
  if (!value.isString() || !StringToNumber(value.asString(), &number)) return 0;
  return number;
}

// Leaves *out as it was when the member is missing or not a string.
void TextMember(const Json::Value& object, const char* name, VelkString* out) {
  const Json::Value& value = object[name];
  if (value.isString()) out->SetValue(value.asString().c_str());
}

uint32_t ProductIdMember(const Json::Value& object) {
  const Json::Value& value = object["product_id"];
  if (value.isUInt()) return value.asUInt();
  // A negative id is kept as the platform client's 32-bit value (-1 is the
  // "not known" id).
  if (value.isInt()) return static_cast<uint32_t>(value.asInt());
  return 0;
}

}  // namespace

// *out is replaced only on kOk; on the other results the caller's records stay untouched. The game
// id comes from the caller, as the file does not hold it.
DlcInstallFileRead ReadDlcInstallFile(std::string_view text, uint64_t game_id,
                                      std::vector<VelkDlcStateInfo>* out) {
  Json::Value root;
  if (!ParseJsonWithComments(text, &root)) return DlcInstallFileRead::kNotJson;
  if (!root.isObject() || !root.isMember("dlc_install_list")) {
    return DlcInstallFileRead::kNoList;
  }
  const Json::Value& list = root["dlc_install_list"];
  // Null is what the writer leaves for an empty list, so it reads as zero records and kOk.
  if (!list.isNull() && !list.isArray()) return DlcInstallFileRead::kNoList;
  std::vector<VelkDlcStateInfo> records;
  for (const Json::Value& item : list) {
    if (!item.isObject()) continue;
    VelkDlcStateInfo record;
    record.game_id = game_id;
    record.dlc_id = DecimalMember(item, "dlc_id");
    record.version_num = DecimalMember(item, "version_num");
    TextMember(item, "version", &record.version);
    TextMember(item, "install_path", &record.install_path);
    TextMember(item, "sub_path", &record.sub_path);
    record.product_id = ProductIdMember(item);
    const Json::Value& entries = item["install_list"];
    if (entries.isArray()) {
      for (const Json::Value& written : entries) {
        if (!written.isObject()) continue;
        DlcInstallInfo entry;
        TextMember(written, "install_time", &entry.install_time);
        if (written["is_installed"].isBool()) {
          entry.is_installed = written["is_installed"].asBool();
        }
        entry.user_id = DecimalMember(written, "user_id");
        record.install_infos.push_back(entry);
      }
    }
    records.push_back(record);
  }
  *out = std::move(records);
  return DlcInstallFileRead::kOk;
}

}  // namespace velk
