/*
 * Turns received text and folder contents into values for crash handling: a host table, a
 * configuration document, a fixed UTF-16 buffer and the name of a kept report. Both parsers go
 * through one strict JSON helper and report bad input by their result, false or an empty JSON
 * object, not by a parse exception. The functions share no state.
 */
#include "sdk/common/crash/crash_config.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "sdk/common/crash/crash_log.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

// With failIfExtra set, anything but whitespace after the first value fails the parse. The text in
// `errors` is dropped, so callers log their own line.
bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // JsonCpp throws instead of returning false for some input, such as nesting past its stack
  // limit; the catch gives callers a single kind of failure.
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool ParseHostList(const std::string& body, CrashDomainTable* table) {
  size_t open = body.find('{');
  size_t end = body.rfind(';');
  if (open == std::string::npos || end == std::string::npos || open >= end) {
    CrashLogWrite(kCrashLogError, "LoadIpList, CDN Parse json fail");
    return false;
  }
  Json::Value root;
  if (!ParseJson(body.substr(open, end - open), &root) || !root.isObject()) {
    CrashLogWrite(kCrashLogError, "LoadIpList, CDN Parse no object fail");
    return false;
  }
  if (!root.isMember("data")) {
    CrashLogWrite(kCrashLogError, "LoadIpList, CDN Parse no data fail");
    return false;
  }
  const Json::Value& data = root["data"];
  if (!data.isArray()) {
    CrashLogWrite(kCrashLogError, "LoadIpList, CDN Parse data format fail");
    return false;
  }
  // Swapped into `table` only when a domain was read, so a failure cannot leave the caller's table
  // half filled.
  CrashDomainTable read;
  for (const Json::Value& element : data) {
    if (!element.isObject() || !element["domain"].isString() ||
        !element["ip_list"].isString()) {
      continue;
    }
    std::string domain = element["domain"].asString();
    std::string list = element["ip_list"].asString();
    if (domain.empty() || list.empty()) continue;
    CrashDomainEntry& entry = read[domain];
    entry.domain = domain;
    CrashLogWrite(kCrashLogDebug, "LoadIpList, add[%s] -> [%s]", domain.c_str(),
                  list.c_str());
    // For "a,,b" the commas are at 1 and 2, and the last find gives npos, cut to the size 4: a and
    // b go in, the empty piece does not. `begin` then becomes 5 and ends the loop.
    for (size_t begin = 0; begin <= list.size();) {
      size_t comma = std::min(list.find(',', begin), list.size());
      if (comma > begin)
        entry.addresses.insert(list.substr(begin, comma - begin));
      begin = comma + 1;
    }
  }
  if (read.empty()) return false;
  table->swap(read);
  return true;
}

std::string ConfigTextFromAnswer(const std::string& body) {
  // Starts as an object because a default value would be written as null; each failed path thus
  // returns {}.
  Json::Value document(Json::objectValue);
  Json::Value answer;
  if (!ParseJson(body, &answer) || !answer.isObject() ||
      !answer.isMember("result")) {
    CrashLogWrite(kCrashLogError,
                  "[VelkCrashSender] Parse response json failed");
  } else {
    int result = 1;
    if (answer["result"].isInt()) {
      result = answer["result"].asInt();
    } else {
      CrashLogWrite(kCrashLogError, "[VelkCrashSender] Parse [result] failed");
    }
    CrashLogWrite(kCrashLogError, "[VelkCrashSender] config result = %d",
                  result);
    if (result == 0) {
      document["config"] = answer["config"];
    } else {
      CrashLogWrite(kCrashLogError, "[VelkCrashSender] result code fail");
    }
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, document);
}

size_t CopyConfigText(const std::string& utf8, char16_t* buffer) {
  std::u16string wide = Utf8ToWide(utf8);
  // 10,238 letters and one surrogate pair make 10,240 units; the limit gives 10,239, which would
  // end on a high half, so 10,238 are copied.
  size_t units = std::min(wide.size(), kCrashConfigUnits - 1);
  // A cut between the halves of a surrogate pair would leave a text that
  // no longer converts back; the pair goes whole or not at all.
  if (units < wide.size() && units > 0 && wide[units - 1] >= 0xD800 &&
      wide[units - 1] <= 0xDBFF) {
    --units;
  }
  std::memset(buffer, 0, kCrashConfigUnits * sizeof(char16_t));
  std::copy_n(wide.data(), units, buffer);
  return units;
}

bool ScanOfflineRecord(const std::u16string& unsent_folder, std::string* guid) {
  CrashLogWrite(kCrashLogDebug, "ScanOfflineRecord, called");
  bool found = false;
  std::error_code ec;
  std::filesystem::path folder =
      std::filesystem::path(WideToUtf8(unsent_folder)) / "Offline";
  // With `ec`, a missing folder ends the loop at once instead of throwing, and `guid` stays
  // untouched. Directory order is unspecified, so any of several reports may be taken.
  for (std::filesystem::directory_iterator it(folder, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) || it->path().extension() != ".bin") continue;
    *guid = it->path().stem().string();
    CrashLogWrite(kCrashLogError,
                  "ScanOfflineRecord, will resend offline guid=[%s]",
                  guid->c_str());
    found = true;
    break;
  }
  CrashLogWrite(kCrashLogDebug, "ScanOfflineRecord, done");
  return found;
}

}  // namespace velk::crash
