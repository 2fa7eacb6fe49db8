/*
 * Reads and writes the descriptions of stored files as JSON, either as a whole document or as a
 * journal with one change per line. Both readers build records with ReadRecord and pass them
 * through StaysInsideFolder before they reach the caller's map; both writers format them with
 * AppendRecord. Replaying a journal over the map parsed from a document brings that map up to
 * date. The functions share no state. Reading section names from an ini file stands apart from the
 * JSON work.
 */
#include "sdk/modules/velk_sdk/storage/storage_file_description.h"

#include <json/json.h>

#include <exception>

#include "platform/paths.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/json_text.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"

namespace velk {
namespace {

// Older writers put other types in the text members; those read as text
// only when they are strings or booleans.
std::u16string MemberText(const Json::Value& value) {
  if (value.isString()) return Utf8ToWide(value.asString());
  if (value.isBool()) return value.asBool() ? u"true" : u"false";
  // A number ends up here: a Size of 12 without quotes reads as empty, while "12" reads as 12.
  return std::u16string();
}

uint32_t MemberUnsigned(const Json::Value& value) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isUInt64()) return static_cast<uint32_t>(value.asUInt64());
  if (value.isDouble()) {
    double number = value.asDouble();
    // Written as a negation so that NaN is caught along with negative numbers; -3 gives 0. The
    // upper bound is tested before the cast because converting an out-of-range double is
    // undefined. 2.9 becomes 2.
    if (!(number >= 0)) return 0;
    if (number >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(number);
  }
  return 0;
}

uint64_t MemberPosition(const Json::Value& value) {
  // Positions are 64-bit and stored as text, as AppendBlock writes them. The zero start gives a
  // defined answer for text that is not a number.
  uint64_t number = 0;
  StringToNumber(WideToUtf8(MemberText(value)), &number);
  return number;
}

// Text does not count, so "1" and "true" in quotes are both false, while a bare 1 is true.
bool IsTrueNumberOrBool(const Json::Value& value) {
  if (value.isBool()) return value.asBool();
  if (value.isNumeric()) return value.asDouble() != 0;
  return false;
}

// Missing members keep the defaults of StorageFileBlock. A block that ends up without a name makes
// StaysInsideFolder reject its whole record.
StorageFileBlock ReadBlock(const Json::Value& element) {
  StorageFileBlock block;
  if (!element.isObject()) return block;
  if (element.isMember("Index")) block.index = MemberUnsigned(element["Index"]);
  if (element.isMember("StartPos")) {
    block.start_pos = MemberPosition(element["StartPos"]);
  }
  if (element.isMember("EndPos")) {
    block.end_pos = MemberPosition(element["EndPos"]);
  }
  if (element.isMember("Filename")) {
    block.file_name = MemberText(element["Filename"]);
  }
  if (element.isMember("Modify")) {
    block.modify = MemberUnsigned(element["Modify"]) != 0;
  }
  return block;
}

StorageFileDescription ReadRecord(const Json::Value& element) {
  StorageFileDescription record;
  if (!element.isObject()) return record;
  // Pairs a JSON key with the field it fills, so a further text member takes one row here, plus a
  // line in AppendRecord if it is to be saved.
  struct TextMember {
    const char* key;
    std::u16string StorageFileDescription::*field;
  };
  static constexpr TextMember kTexts[] = {
      {"Filename", &StorageFileDescription::file_name},
      {"Size", &StorageFileDescription::size},
      {"Version", &StorageFileDescription::version},
      {"Modify", &StorageFileDescription::modify},
      {"Timestamp", &StorageFileDescription::timestamp},
      {"NoUpload", &StorageFileDescription::no_upload},
  };
  for (const TextMember& member : kTexts) {
    if (element.isMember(member.key)) {
      record.*member.field = MemberText(element[member.key]);
    }
  }
  if (element.isMember("IsStreamFile")) {
    record.is_stream_file = IsTrueNumberOrBool(element["IsStreamFile"]);
  }
  // On a const value a missing key yields a null value, so no isMember check is needed; null,
  // which AppendRecord writes for an empty list, gives no blocks.
  const Json::Value& blocks = element["FileBlocks"];
  if (blocks.isArray() || blocks.isObject()) {
    for (const Json::Value& block : blocks) {
      record.file_blocks.push_back(ReadBlock(block));
    }
  }
  return record;
}

// A record is kept only when deleting its files could not reach outside
// the files folder. The empty name is the folder's own record.
bool StaysInsideFolder(const StorageFileDescription& record) {
  if (!IsStorageNameInsideFolder(record.file_name)) return false;
  for (const StorageFileBlock& block : record.file_blocks) {
    // An empty name is refused for a block although the record itself may have one. One bad block
    // drops the whole record, not just the block.
    if (block.file_name.empty() ||
        !IsStorageNameInsideFolder(block.file_name)) {
      return false;
    }
  }
  return true;
}

// The document is written directly rather than through a JSON tree: a save
// follows every change of a file, and the tree made a save of 10,000
// records cost thirty times the write itself.
void AppendQuoted(std::string* out, const std::u16string& text) {
  AppendJsonString(out, WideToUtf8(text));
}

// The positions are quoted and the index is bare, matching MemberPosition and MemberUnsigned on
// the way back in.
void AppendBlock(std::string* out, const StorageFileBlock& block) {
  out->append("{\"EndPos\":\"");
  out->append(std::to_string(block.end_pos));
  out->append("\",\"Filename\":");
  AppendQuoted(out, block.file_name);
  out->append(",\"Index\":");
  out->append(std::to_string(block.index));
  out->append(block.modify ? ",\"Modify\":1" : ",\"Modify\":0");
  out->append(",\"StartPos\":\"");
  out->append(std::to_string(block.start_pos));
  out->append("\"}");
}

// Keys go out in alphabetical order, here and in AppendBlock. The separators are part of the
// literals, so a new member has to bring its own comma.
void AppendRecord(std::string* out, const StorageFileDescription& record) {
  out->append("{\"FileBlocks\":");
  if (record.file_blocks.empty()) {
    out->append("null");
  } else {
    out->push_back('[');
    for (size_t i = 0; i < record.file_blocks.size(); ++i) {
      if (i != 0) out->push_back(',');
      AppendBlock(out, record.file_blocks[i]);
    }
    out->push_back(']');
  }
  out->append(",\"Filename\":");
  AppendQuoted(out, record.file_name);
  out->append(record.is_stream_file ? ",\"IsStreamFile\":1"
                                    : ",\"IsStreamFile\":0");
  out->append(",\"Modify\":");
  AppendQuoted(out, record.modify);
  out->append(",\"NoUpload\":");
  AppendQuoted(out, record.no_upload);
  out->append(",\"Size\":");
  AppendQuoted(out, record.size);
  out->append(",\"Timestamp\":");
  AppendQuoted(out, record.timestamp);
  out->push_back('}');
}

}  // namespace

bool ParseDescriptionJson(const std::string& text,
                          StorageFileDescriptionMap* map) {
  if (map == nullptr) return false;
  try {
    Json::Value root;
    if (!ParseJsonText(text, &root) || !root.isObject() ||
        !root.isMember("DescriptionList")) {
      return false;
    }
    const Json::Value& list = root["DescriptionList"];
    // Records gather in a map of their own, so an exception halfway through leaves the caller's
    // map as it was. Of two records with the same name the later one wins.
    StorageFileDescriptionMap parsed;
    if (list.isArray() || list.isObject()) {
      for (const Json::Value& element : list) {
        StorageFileDescription record = ReadRecord(element);
        if (!StaysInsideFolder(record)) continue;
        // The key is copied first because the record is moved from in the next statement.
        std::u16string key = record.file_name;
        parsed[key] = std::move(record);
      }
    }
    // Merges into the caller's map: names found in the document are replaced, and others already
    // there stay.
    for (auto& [name, record] : parsed) (*map)[name] = std::move(record);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string WriteDescriptionJson(const StorageFileDescriptionMap& map) {
  std::string out = "{\"DescriptionList\":";
  if (map.empty()) {
    // ParseDescriptionJson accepts this null as a valid list without records.
    out.append("null");
  } else {
    out.push_back('[');
    bool first = true;
    for (const auto& entry : map) {
      if (!first) out.push_back(',');
      first = false;
      AppendRecord(&out, entry.second);
    }
    out.push_back(']');
  }
  out.append("}\n");
  return out;
}

// A null `record` writes a removal of `name`. Otherwise `name` is unused and replay files the
// record under its own file_name, so the two should agree. The final newline marks the line as
// complete for ReplayDescriptionJournal.
std::string WriteDescriptionJournalLine(const std::u16string& name,
                                        const StorageFileDescription* record) {
  std::string out;
  if (record == nullptr) {
    out.append("{\"Remove\":");
    AppendQuoted(&out, name);
  } else {
    out.append("{\"Set\":");
    AppendRecord(&out, *record);
  }
  out.append("}\n");
  return out;
}

size_t ReplayDescriptionJournal(const std::string& lines,
                                StorageFileDescriptionMap* map) {
  size_t applied = 0;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    // A last line without its newline counts as cut short and ends the replay.
    if (end == std::string::npos) break;
    Json::Value root;
    try {
      if (!ParseJsonText(lines.substr(start, end - start), &root) ||
          !root.isObject()) {
        break;
      }
      if (root.isMember("Set") && root["Set"].isObject()) {
        StorageFileDescription record = ReadRecord(root["Set"]);
        // A record that fails the check is left out but its line still counts as applied, and the
        // replay goes on.
        if (StaysInsideFolder(record)) {
          std::u16string key = record.file_name;
          (*map)[key] = std::move(record);
        }
      } else if (root.isMember("Remove") && root["Remove"].isString()) {
        map->erase(MemberText(root["Remove"]));
      } else {
        break;
      }
    } catch (const std::exception&) {
      break;
    }
    ++applied;
    start = end + 1;
  }
  // Lines take effect in order up to the first unreadable one, and earlier changes stay in the
  // map. Set a, Remove a and then half a line return 2 and leave no a.
  return applied;
}

bool ReadIniSectionNames(const std::u16string& path,
                         std::vector<std::u16string>* out) {
  // Cleared up front, so a failed load leaves the list empty rather than stale. A missing file is
  // a success with no names; an unreadable or malformed one returns false.
  out->clear();
  IniFile ini;
  switch (ini.Load(platform::WidePathToNative(path))) {
    case IniFile::LoadResult::kOk:
      break;
    case IniFile::LoadResult::kMissing:
      return true;
    case IniFile::LoadResult::kUnreadable:
    case IniFile::LoadResult::kMalformed:
      return false;
  }
  for (const std::string& name : ini.GetSectionNames()) {
    out->push_back(Utf8ToWide(name));
  }
  return true;
}

}  // namespace velk
