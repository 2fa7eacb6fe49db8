/*
 * Translates the voice client's records between JSON and their structs, and does the same for
 * invitations sent as push messages. A reply enters through FromJsonAs, which reads the shared
 * return value and the split channel id before the record's own DecodeFields. A request is filled
 * by EncodeFields, which returns false when its values must not be sent. Numbers travel as decimal
 * text, so a JSON number in such a place is generally treated as unreadable. Two readers exist:
 * the throwing standard conversions, and ParseUInt64Key, which reports problems through a flag.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_zp_voice_protocol.h"

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

#include "sdk/common/json_text.h"
#include "sdk/common/velk_log.h"

namespace velk {
namespace {

// Numbers that a reply must carry correctly: the standard conversions, whose
// exception text is what the refusal logs.
bool ToInt32(const std::string& text, int32_t* value, std::string* error) {
  // stoi throws without leading digits or outside the int range, but ignores what follows the
  // digits: "12x" gives 12, while "" and "x" fail. On failure the value keeps what it had.
  try {
    *value = std::stoi(text);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool ToUInt64(const std::string& text, uint64_t* value, std::string* error) {
  // stoull accepts a minus sign and wraps, so "-1" gives the largest value and no error.
  try {
    *value = std::stoull(text);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

// Both halves of a split id; false with the failing conversion's message.
bool SplitId(const Json::Value& document, const char* low_key,
             const char* high_key, uint64_t* id, std::string* low_text,
             std::string* high_text, std::string* error) {
  *low_text = ZPVoiceKeyText(document[low_key]);
  *high_text = ZPVoiceKeyText(document[high_key]);
  // The texts are handed out before any conversion, so the caller can log both halves even if the
  // first one already fails.
  uint64_t low = 0;
  uint64_t high = 0;
  // The id is written only when both halves convert. Low "1" and high "1" give 1 + 2^32 =
  // 4294967297.
  if (!ToUInt64(*low_text, &low, error) ||
      !ToUInt64(*high_text, &high, error)) {
    return false;
  }
  *id = low + (high << 32);  // modulo 2^64: a low half past 32 bits carries
  return true;
}

// "Type" of records 17 and 18: a missing or empty text leaves 0.
bool ReadType(const Json::Value& document, const char* record, int32_t* type) {
  if (!document.isMember("Type")) return true;
  // A type sent as a JSON number gives an empty text here, and is therefore treated like a missing
  // one instead of an error.
  const std::string text = ZPVoiceKeyText(document["Type"]);
  if (text.empty()) return true;
  std::string error;
  if (ToInt32(text, type, &error)) return true;
  VELK_LOG_ERROR("[Voice][{}]convert {} to number failed with {}", record, text,
                 error);
  return false;
}

}  // namespace

// Maps a command number to its name on the wire. Numbers without an entry, such as 13 or 24, give
// an empty string, which callers must expect.
std::string ZPVoiceCommandName(int number) {
  static const std::map<int, const char*> kNames = {
      {1, "ZPVOICE_RQ_CMD_SET_GAMEINFO"},
      {2, "ZPVOICE_QR_CMD_SET_GAMEINFO_RESULT"},
      {3, "ZPVOICE_RQ_CMD_GET_GROUP_ID"},
      {4, "ZPVOICE_QR_CMD_GET_GROUP_ID"},
      {5, "ZPVOICE_RQ_CMD_ENTER_ROOM"},
      {6, "ZPVOICE_QR_CMD_ENTER_ROOM_RESULT"},
      {7, "ZPVOICE_RQ_CMD_EXIT_ROOM"},
      {8, "ZPVOICE_QR_CMD_EXIT_ROOM_RESULT"},
      {9, "ZPVOICE_RQ_CMD_GET_SPEAKER_STATE"},
      {10, "ZPVOICE_QR_CMD_GET_SPEAKER_STATE"},
      {11, "ZPVOICE_RQ_CMD_SET_SPEAKER_STATE"},
      {12, "ZPVOICE_QR_CMD_SET_SPEAKER_STATE"},
      {16, "ZPVOICE_RQ_CMD_REMOVE_USER"},
      {17, "ZPVOICE_QR_CMD_REMOVE_USER"},
      {18, "ZPVOICE_QR_CMD_NOTIFY_KICK_ROOM"},
      {19, "ZPVOICE_RQ_CMD_GET_ROOM_USER"},
      {20, "ZPVOICE_QR_CMD_GET_ROOM_USER"},
      {21, "ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED"},
      {22, "ZPVOICE_QR_CMD_NOTIFY_NETWORK_BROKEN"},
      {23, "ZPVOICE_QR_CMD_NOTIFY_NETWORK_RECONNECTED"},
      {25, "ZPVOICE_RQ_CMD_SET_DEFAULT_KEY"},
      {26, "ZPVOICE_QR_CMD_SET_DEFAULT_KEY_RESULT"},
      {27, "ZPVOICE_RQ_CMD_GET_DEFAULT_KEY"},
      {28, "ZPVOICE_QR_CMD_GET_DEFAULT_KEY_RESULT"},
      {30, "ZPVOICE_RQ_CMD_SET_DISABLED_MEMBER_LIST"},
      {31, "ZPVOICE_QR_CMD_SET_DISABLED_MEMBER_LIST_RESULT"},
      {33, "ZPVOICE_QR_CMD_REPORT_TEAM_PLAYER_SPEAK_STATE"},
      {34, "ZPVOICE_RQ_CMD_SHOWUI"},
      {35, "ZPVOICE_QR_CMD_SHOWUI_RESULT"},
      {36, "ZPVOICE_RQ_CMD_START_SPEAKING"},
      {37, "ZPVOICE_RQ_CMD_START_SPEAKING_RESULT"},
  };
  // Uses find because the map is constant and a lookup must not add entries. The table is built
  // once, on the first call.
  auto found = kNames.find(number);
  return found == kNames.end() ? std::string() : std::string(found->second);
}

// Gives the text of a value for conversion and logging. Numbers, null, arrays and objects give an
// empty text, which the strict conversions then refuse. A return value sent as the number 0 is
// thus an error, while the text "0" is fine.
std::string ZPVoiceKeyText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isBool()) return value.asBool() ? "true" : "false";
  return std::string();
}

std::string ZPVoiceJsonLine(const Json::Value& object) {
  Json::StreamWriterBuilder writer;
  // An empty indentation makes the writer put the object on one line. Line breaks inside strings
  // are escaped, so the newline added below is the only one and ends the record.
  writer["indentation"] = "";
  return Json::writeString(writer, object) + "\n";
}

void LogZPVoiceMissingUserData(int command) {
  VELK_LOG_ERROR("[Voice][ZPVoiceRequest]cmd {} has no user_data", command);
}

// Reads an unsigned number stored as text. A missing key, a value that is no string or a text
// without a usable number gives 0 and clears the flag; callers for whom 0 is valid have to look at
// the flag. The flag pointer may be null.
uint64_t ParseUInt64Key(const Json::Value& object, const char* key, bool* ok) {
  if (ok != nullptr) *ok = true;
  if (!object.isObject() || !object.isMember(key) || !object[key].isString()) {
    if (ok != nullptr) *ok = false;
    return 0;
  }
  const std::string text = object[key].asString();
  // strtoull also returns 0 for unreadable text, so the genuine zero has to be picked out first.
  // Only the exact text "0" passes; "00" ends as a failure below.
  if (text == "0") return 0;
  // strtoull's reading: leading digits, a minus sign negating modulo 2^64,
  // the largest value on overflow.
  const uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
  if (value == 0 && ok != nullptr) *ok = false;
  return value;
}

// Only the string "1" counts as set. The JSON values 1 and true, like a missing key, read as
// false.
bool ParseFlagKey(const Json::Value& object, const char* key) {
  return object.isObject() && object.isMember(key) && object[key].isString() &&
         object[key].asString() == "1";
}

// Decodes the parts common to all replies and then the record's own fields. `ok` tells whether the
// client reported success, `parsed` whether the record could be read, and the return value whether
// the answer is usable at all.
bool ZPVoiceResponseBase::FromJsonAs(int command, const Json::Value& document) {
  // Notifications carry no return value, so its absence has to count as success.
  ok = true;
  if (!document.isObject()) {
    parsed = false;
    return false;
  }
  const bool has_return_value = document.isMember("ReturnValue");
  if (has_return_value) {
    const std::string text = ZPVoiceKeyText(document["ReturnValue"]);
    std::string error;
    int32_t value = 0;
    // A return value that cannot be read makes the whole record useless: success and failure could
    // not be told apart.
    if (!ToInt32(text, &value, &error)) {
      VELK_LOG_ERROR(
          "[Voice][ZPVoiceResponse]cmd {}, parse key {} value {} to int32 "
          "failed with {}",
          command, "ReturnValue", text, error);
      ok = false;
      parsed = false;
      return false;
    }
    return_value = value;
    ok = return_value == 0;
  }
  // The id is optional. If only one half is present, neither is read and the id stays as it was,
  // without an error.
  if (document.isMember("IDLow") && document.isMember("IDHigh")) {
    std::string low_text;
    std::string high_text;
    std::string error;
    uint64_t value = 0;
    if (!SplitId(document, "IDLow", "IDHigh", &value, &low_text, &high_text,
                 &error)) {
      VELK_LOG_ERROR(
          "[Voice][ZPVoiceResponse]cmd {}, parse key {} {} value {} {} to "
          "uint64_t failed with {}",
          command, "IDLow", "IDHigh", low_text, high_text, error);
      parsed = false;
      return false;
    }
    id = value;
  }
  // Runs after the return value and the id are stored, because a record may depend on them: the
  // enter-room reply compares both.
  parsed = DecodeFields(document);
  // A reported failure is a well-formed answer even when its own fields did
  // not decode; `ok` is read after DecodeFields, which may set it (record 6).
  if (has_return_value && !ok) return true;
  // Reached by records that report success or carry no return value; for these, fields that failed
  // to decode make the answer unusable. A reply with "-1" and a broken field has already returned
  // true with `parsed` false.
  return parsed;
}

// Only return value -6 comes with the channel the player is already in. For other replies, or
// without both halves of that id, there is nothing more to read.
bool ZPVoiceEnterRoomResult::DecodeFields(const Json::Value& document) {
  if (return_value != -6 || !document.isMember("JoinedIDLow") ||
      !document.isMember("JoinedIDHigh")) {
    return true;
  }
  std::string low_text;
  std::string high_text;
  std::string error;
  uint64_t value = 0;
  if (!SplitId(document, "JoinedIDLow", "JoinedIDHigh", &value, &low_text,
               &high_text, &error)) {
    VELK_LOG_ERROR(
        "[Voice][ZPVoiceEnterRoomResult]parse key {} {} value {} {} to "
        "uint64_t failed with {}",
        "JoinedIDLow", "JoinedIDHigh", low_text, high_text, error);
    return false;
  }
  joined_id = value;
  // Asked for 77 and already in 77, the reply becomes a success. Already in 78, it stays a failure
  // with -6, and joined_id tells the caller which channel is in the way.
  if (joined_id == id) {
    // Already in the very channel asked for: the join succeeded.
    ok = true;
    return_value = 0;
  }
  return true;
}

// Translates the client's text into the speaker state: "0" becomes 1 and "1" becomes 2, the
// reverse of what the set request writes. State 0 is left for an answer that makes no sense.
bool ZPVoiceGetSpeakerStateResult::DecodeFields(const Json::Value& document) {
  if (!document.isMember("Enable")) {
    VELK_LOG_ERROR("[Voice][ZPVoiceGetSpeakerStateResult]no key {}", "Enable");
    return false;
  }
  const std::string text = ZPVoiceKeyText(document["Enable"]);
  if (text == "0") {
    speaker_state = 1;
    return true;
  }
  if (text == "1") {
    speaker_state = 2;
    return true;
  }
  // Set explicitly so that a bad text cannot leave a state from an earlier decoding in place.
  speaker_state = 0;
  VELK_LOG_ERROR(
      "[Voice][ZPVoiceGetSpeakerStateResult]key {} value {} is invalid",
      "Enable", text);
  return false;
}

bool ZPVoiceRemoveUserResult::DecodeFields(const Json::Value& document) {
  if (!ReadType(document, "ZPVoiceRemoveUserResult", &type)) return false;
  if (!document.isMember("FailedMemList")) return true;
  const Json::Value& list = document["FailedMemList"];
  // Collected aside and moved over at the end, so one bad element leaves the stored list untouched
  // instead of half filled.
  std::vector<uint64_t> ids;
  // An object is accepted like an array, with its member values taken as the elements. Any other
  // value passes as an empty list of failures.
  if (list.isArray() || list.isObject()) {
    for (const Json::Value& element : list) {
      if (!element.isObject() || !element.isMember("MemID")) {
        VELK_LOG_ERROR("[Voice][ZPVoiceRemoveUserResult]no {}", "MemID");
        return false;
      }
      // An id sent as a JSON number gives an empty text and fails the conversion, which rejects
      // the whole record.
      const std::string text = ZPVoiceKeyText(element["MemID"]);
      uint64_t id_value = 0;
      std::string error;
      if (!ToUInt64(text, &id_value, &error)) {
        VELK_LOG_ERROR(
            "[Voice][ZPVoiceRemoveUserResult]convert {} to number failed with "
            "{}",
            text, error);
        return false;
      }
      ids.push_back(id_value);
    }
  }
  failed_member_ids = std::move(ids);
  return true;
}

// All four ids are required here, in contrast to the type, which may be missing. The text "0" is a
// valid id for this purpose.
bool ZPVoiceUserRemovedNotify::DecodeFields(const Json::Value& document) {
  if (!ReadType(document, "ZPVoiceUserRemovedNotify", &type)) return false;
  const std::pair<const char*, uint64_t*> keys[] = {
      {"KickerID", &kicker_id},
      {"UserInfo", &user_info},
      {"WhoWasKickedID", &who_was_kicked_id},
      {"WhoWasKickedUserInfo", &who_was_kicked_user_info},
  };
  for (const auto& [key, field] : keys) {
    bool ok_key = false;
    *field = ParseUInt64Key(document, key, &ok_key);
    // Stops at the first bad key. Fields earlier in the table are already filled by then, so the
    // record must not be used after a false return.
    if (!ok_key) {
      VELK_LOG_ERROR("[Voice][ZPVoiceUserRemovedNotify]Cannot get {} to uint64",
                     key);
      return false;
    }
  }
  return true;
}

bool ZPVoiceGetHotKeyResult::DecodeFields(const Json::Value& document) {
  if (!document.isMember("SpeakKey")) {
    VELK_LOG_ERROR("[Voice][ZPVoiceGetHotKeyRequest]has no key {}", "SpeakKey");
    return false;
  }
  // Checked apart from the missing key, so the log tells an absent key from one with the wrong
  // JSON type.
  if (!document["SpeakKey"].isString()) {
    VELK_LOG_ERROR(
        "[Voice][ZPVoiceGetHotKeyRequest]key {} value is not a string",
        "SpeakKey");
    return false;
  }
  // atoi's reading without its undefined overflow: digits up to the first
  // other character, 0 without any.
  const std::string text = document["SpeakKey"].asString();
  // "84" gives 84, "84x" gives 84 as well, and "x" gives 0. Such a 0 is passed on as a decoded
  // key, although the set request refuses to send it.
  vk_code = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

bool ZPVoiceUserStatusChangedNotify::DecodeFields(const Json::Value& document) {
  // The key's spelling is part of the protocol and must match the client's. A record lacking one
  // of the three keys is accepted, with the fields left as they were.
  if (!document.isMember("MemID") || !document.isMember("SpeakingStaus") ||
      !document.isMember("UserInfo")) {
    return true;
  }
  bool ok_key = false;
  mem_id = ParseUInt64Key(document, "MemID", &ok_key);
  if (!ok_key) {
    VELK_LOG_ERROR("[Voice][ZPVoiceUserStatusChangedNotify]can't parse {}",
                   "MemID");
    return false;
  }
  user_info = ParseUInt64Key(document, "UserInfo", &ok_key);
  if (!ok_key) {
    VELK_LOG_ERROR("[Voice][ZPVoiceUserStatusChangedNotify]can't parse {}",
                   "UserInfo");
    return false;
  }
  const Json::Value& status = document["SpeakingStaus"];
  // A status that is not a string becomes an empty text and ends in the error below, so a JSON
  // number 1 is not taken as speaking.
  const std::string text = status.isString() ? status.asString() : "";
  // Both "1" and "-1" mean speaking; only "0" means silent.
  if (text == "1" || text == "-1") {
    speaking = true;
    return true;
  }
  if (text == "0") {
    speaking = false;
    return true;
  }
  VELK_LOG_ERROR("[Voice][ZPVoiceUserStatusChangedNotify]can't parse {}",
                 "SpeakingStaus");
  return false;
}

// Fills the list from "MemberList". The old content is cleared first, and members read before a
// bad element stay in the list, so its content counts only when the result is true.
bool ParseMemberList(const Json::Value& object,
                     std::vector<ZPVoiceMember>* members) {
  if (members == nullptr) return false;
  members->clear();
  if (!object.isObject() || !object.isMember("MemberList")) {
    VELK_LOG_ERROR("[Voice][ParseMemberList]no {} key", "MemberList");
    return false;
  }
  const Json::Value& list = object["MemberList"];
  // A null list is a room without members, not an error. A missing key, by contrast, has been
  // refused above.
  if (list.isNull()) return true;
  if (!list.isArray()) {
    VELK_LOG_ERROR("[Voice][ParseMemberList]{} not a array", "MemberList");
    return false;
  }
  for (const Json::Value& element : list) {
    // A null element passes this check but still fails: ParseUInt64Key finds no object in it and
    // the member is reported as having no id.
    if (!element.isNull() && !element.isObject()) {
      VELK_LOG_ERROR("[Voice][ParseMemberList]member is not an object");
      return false;
    }
    ZPVoiceMember member;
    bool ok_key = false;
    member.mem_id = ParseUInt64Key(element, "MemID", &ok_key);
    if (!ok_key) {
      VELK_LOG_ERROR("[Voice][ParseMemberList]get {} to uint64 failed",
                     "MemID");
      return false;
    }
    member.user_info = ParseUInt64Key(element, "UserInfo", &ok_key);
    if (!ok_key) {
      VELK_LOG_ERROR("[Voice][ParseMemberList]get {} to uint64 failed",
                     "UserInfo");
      return false;
    }
    // Optional, unlike the two ids: without the key the member is an ordinary one.
    member.admin = ParseFlagKey(element, "Admin");
    members->push_back(member);
  }
  return true;
}

// An empty nickname is not refused at this level; callers have to check it before they build the
// request.
bool ZPVoiceInitRequest::EncodeFields(Json::Value& object) {
  object["NickName"] = nick_name;
  return true;
}

bool ZPVoiceEnterRoomRequest::EncodeFields(Json::Value& object) {
  // Zero stands for no player. Refusing it here keeps a join without an identity from reaching the
  // client.
  if (user_info == 0) {
    VELK_LOG_ERROR("[Voice][ZPVoiceEnterRoomRequest]invalid velk id");
    return false;
  }
  object["UserInfo"] = std::to_string(user_info);
  return true;
}

bool ZPVoiceSetSpeakerStateRequest::EncodeFields(Json::Value& object) {
  // State 0, which a failed decoding leaves behind, cannot be sent back as a setting.
  if (state != 1 && state != 2) {
    VELK_LOG_ERROR("[Voice][ZPVoiceSetSpeakerStateRequest]state {} invalid",
                   state);
    return false;
  }
  // State 1 is written as "0" and state 2 as "1". The decoder of the matching reply relies on the
  // same pairing.
  object["Enable"] = state == 1 ? "0" : "1";
  return true;
}

// Needs at least one member and a reason other than 0. Both checks come before the first write, so
// a refused request leaves the object as it was.
bool ZPVoiceRemoveUserRequest::EncodeFields(Json::Value& object) {
  if (member_ids.empty()) {
    VELK_LOG_ERROR("[Voice][ZPVoiceRemoveUserRequest]user_ids is empty");
    return false;
  }
  if (reason == 0) {
    VELK_LOG_ERROR("[Voice][ZPVoiceRemoveUserRequest]reason is unknown");
    return false;
  }
  object["Type"] = std::to_string(reason);
  Json::Value list(Json::arrayValue);
  for (uint64_t member : member_ids) {
    Json::Value entry(Json::objectValue);
    // Ids are written as text because that is the form in which the decoders here accept them.
    // Members 5 and 6 become two objects with the ids "5" and "6".
    entry["MemID"] = std::to_string(member);
    list.append(entry);
  }
  object["MemberList"] = list;
  return true;
}

bool ZPVoiceSetHotKeyRequest::EncodeFields(Json::Value& object) {
  if (vk_code == 0) {
    VELK_LOG_ERROR("[Voice][ZPVoiceSetHotKeyRequest]vk_code = 0");
    return false;
  }
  // The cast makes a negative code appear as its unsigned value: -1 would be written as
  // "4294967295", not with a minus sign.
  object["SpeakKey"] = std::to_string(static_cast<uint32_t>(vk_code));
  return true;
}

// Writes the speaking limits for a set of members. Invalid entries are logged and skipped, so one
// bad id does not hold back the others, and the request still counts as encoded.
bool ZPVoiceSetUsersSpeakStateRequest::EncodeFields(Json::Value& object) {
  // Created as an array from the start, so that a list without valid entries is sent as an empty
  // array and not as null.
  Json::Value list(Json::arrayValue);
  for (const auto& [mem_id, limit] : members) {
    if (mem_id == 0) {
      VELK_LOG_ERROR("[Voice][ZPVoiceSetDisabledRequest]Invalid user id {}",
                     mem_id);
      continue;
    }
    if (limit != 0 && limit != 1) {
      VELK_LOG_ERROR("[Voice][ZPVoiceSetDisabledRequest]Invalid limit value {}",
                     limit);
      continue;
    }
    Json::Value entry(Json::objectValue);
    // The limit says whether the member is silenced: 1 is written as "1" under "Disable", and 0
    // lifts it.
    entry["Disable"] = limit == 1 ? "1" : "0";
    entry["MemID"] = std::to_string(mem_id);
    list.append(entry);
  }
  object["MemberList"] = list;
  return true;
}

bool ZPVoiceShowUIRequest::EncodeFields(Json::Value& object) {
  // Flags go out as "1" and "0" texts, like the other values of the protocol, not as JSON
  // booleans.
  object["ShowUI"] = show ? "1" : "0";
  return true;
}

bool ZPVoiceStartSpeakingRequest::EncodeFields(Json::Value& object) {
  object["Start"] = start ? "1" : "0";
  return true;
}

// Writes the invitation as one line of JSON and returns the pointer it was given, null included.
std::string* VoiceChannelInvitation::ToJson(std::string* out) const {
  if (out == nullptr) return out;
  Json::Value object(Json::objectValue);
  // The kind is the one value written as a real number, because FromJson reads a string there as
  // kind 0.
  object["type"] = type;
  // Written as text: many JSON readers keep numbers as doubles, which are exact only up to 2^53,
  // and FromJson accepts ids as strings only.
  object["channel_id"] = std::to_string(channel_id);
  object["inviter_id"] = std::to_string(inviter_id);
  object["inviter_name"] = inviter_name;
  object["channel_name"] = channel_name;
  *out = ZPVoiceJsonLine(object);
  return out;
}

// Reads an invitation from a push text that may hold anything. Both ids are required, while
// missing names become empty and an unusable kind becomes 0, the kind that only asks the game.
bool VoiceChannelInvitation::FromJson(const std::string& text) {
  Json::Value document;
  if (!ParseJsonText(text, &document) || !document.isObject()) return false;
  bool ok_key = false;
  // Both ids are read into locals before a member changes, so a false return leaves the invitation
  // as it was. The text "0" passes, so callers must reject channel zero themselves.
  const uint64_t channel = ParseUInt64Key(document, "channel_id", &ok_key);
  if (!ok_key) return false;
  const uint64_t inviter = ParseUInt64Key(document, "inviter_id", &ok_key);
  if (!ok_key) return false;
  channel_id = channel;
  inviter_id = inviter;
  inviter_name = ZPVoiceKeyText(document["inviter_name"]);
  channel_name = ZPVoiceKeyText(document["channel_name"]);
  const Json::Value& kind = document["type"];
  if (kind.isInt()) {
    // Whole numbers that fit into 32 bits come this way.
    type = kind.asInt();
  } else if (kind.isDouble() && kind.asDouble() > -2147483649.0 &&
             kind.asDouble() < 2147483648.0) {
    // Reached for fractions, which are cut towards zero: 1.9 gives kind 1. The bounds are
    // exclusive on the outer side, so the cut value still fits into 32 bits and the cast is
    // defined; 3000000000 misses them and ends as kind 0.
    type = static_cast<int32_t>(kind.asDouble());
  } else if (kind.isBool()) {
    type = kind.asBool() ? 1 : 0;
  } else {
    type = 0;  // a string "1" included: only a number names the kind
  }
  return true;
}

}  // namespace velk
