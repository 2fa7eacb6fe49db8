/*
 * Turns the branch file's text into a VelkBranchInfo by two JSON parses, the outer document first
 * and then the text held in its "content" member. kFailure can come only from the steps up to and
 * including that second parse. After them the four members are looked up one by one, and a missing
 * one does not stop the others.
 */
#include "sdk/modules/velk_sdk_game/game/branch_file.h"

#include <json/json.h>

#include "sdk/common/json_text.h"
#include "sdk/common/velk_log.h"

namespace velk {
namespace {

// A member as the branch file gives it: a text, a truth value in words, or
// nothing for any other kind.
std::string MemberText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isBool()) return value.asBool() ? "true" : "false";
  return std::string();
}

}  // namespace

VelkResult ReadBranchFile(const std::string& text, VelkBranchInfo* info) {
  Json::Value outer;
  if (!ParseJsonText(text, &outer)) {
    VELK_LOG_ERROR("[VelkGame]GetCurrentBranchInfo, parse json value failed");
    return kFailure;
  }
  // isObject is asked first because jsoncpp's isMember expects an object; a top-level array such
  // as [1] ends here.
  if (!outer.isObject() || !outer.isMember("content")) {
    VELK_LOG_ERROR("[VelkGame]GetCurrentBranchInfo, no content json value");
    return kFailure;
  }
  Json::Value content;
  if (!ParseJsonText(MemberText(outer["content"]), &content)) {
    VELK_LOG_ERROR(
        "[VelkGame]GetCurrentBranchInfo, parse content value "
        "failed");
    return kFailure;
  }
  struct Member {
    const char* name;
    VelkString* field;
  } members[] = {{"branch_name", &info->branch_name},
                 {"branch_type", &info->branch_type},
                 {"branch_id", &info->branch_id},
                 {"build_number", &info->build_number}};
  for (const Member& member : members) {
    // Content that parses to something other than an object logs all four names as missing and
    // still gives kSuccess.
    if (!content.isObject() || !content.isMember(member.name)) {
      VELK_LOGF_ERROR("[VelkGame]GetCurrentBranchInfo, no %s json value",
                      member.name);
      continue;
    }
    member.field->SetValue(MemberText(content[member.name]).c_str());
  }
  return kSuccess;
}

}  // namespace velk
