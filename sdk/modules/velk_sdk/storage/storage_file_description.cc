#include "sdk/modules/velk_sdk/storage/storage_file_description.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <sstream>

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
  return std::u16string();
}

uint32_t MemberUnsigned(const Json::Value& value) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isUInt64()) return static_cast<uint32_t>(value.asUInt64());
  if (value.isDouble()) {
    double number = value.asDouble();
    if (!(number >= 0)) return 0;
    if (number >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(number);
  }
  return 0;
}

uint64_t MemberPosition(const Json::Value& value) {
  uint64_t number = 0;
  StringToNumber(WideToUtf8(MemberText(value)), &number);
  return number;
}

bool IsTrueNumberOrBool(const Json::Value& value) {
  if (value.isBool()) return value.asBool();
  if (value.isNumeric()) return value.asDouble() != 0;
  return false;
}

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
    if (block.file_name.empty() || !IsStorageNameInsideFolder(block.file_name)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<Json::StreamWriter> CompactWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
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
    StorageFileDescriptionMap parsed;
    if (list.isArray() || list.isObject()) {
      for (const Json::Value& element : list) {
        StorageFileDescription record = ReadRecord(element);
        if (!StaysInsideFolder(record)) continue;
        std::u16string key = record.file_name;
        parsed[key] = std::move(record);
      }
    }
    for (auto& [name, record] : parsed) (*map)[name] = std::move(record);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string WriteDescriptionJson(const StorageFileDescriptionMap& map) {
  Json::Value root(Json::objectValue);
  Json::Value& list = root["DescriptionList"];
  for (const auto& [name, record] : map) {
    Json::Value entry(Json::objectValue);
    Json::Value& blocks = entry["FileBlocks"];
    for (const StorageFileBlock& block : record.file_blocks) {
      Json::Value item(Json::objectValue);
      item["EndPos"] = std::to_string(block.end_pos);
      item["Filename"] = WideToUtf8(block.file_name);
      item["Index"] = Json::UInt(block.index);
      item["Modify"] = Json::UInt(block.modify ? 1 : 0);
      item["StartPos"] = std::to_string(block.start_pos);
      blocks.append(item);
    }
    entry["Filename"] = WideToUtf8(record.file_name);
    entry["IsStreamFile"] = record.is_stream_file ? 1 : 0;
    entry["Modify"] = WideToUtf8(record.modify);
    entry["NoUpload"] = WideToUtf8(record.no_upload);
    entry["Size"] = WideToUtf8(record.size);
    entry["Timestamp"] = WideToUtf8(record.timestamp);
    list.append(entry);
  }
  std::ostringstream out;
  CompactWriter()->write(root, &out);
  out << '\n';
  return out.str();
}

}  // namespace velk
