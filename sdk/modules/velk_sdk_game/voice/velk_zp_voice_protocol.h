// The voice client's vocabulary: command numbers and names, one record per
// request, result and notification with its JSON keys, the member list the
// notifications share, and the invitation text that travels in a player push
// message. Records are plain values used on one thread; nothing here locks.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_ZP_VOICE_PROTOCOL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_ZP_VOICE_PROTOCOL_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velk {

// The voice client's application id on the cross channel.
inline constexpr uint32_t kZPVoiceCrossAppId = 104013;

// The wire name of a command number; empty for a number the table lacks.
std::string ZPVoiceCommandName(int number);

// The whole-id form ("MemID", "UserInfo", ...): a JSON string only; "0" is 0,
// other texts read as strtoull would (leading digits, overflow saturates); a
// text that reads as 0 fails. `ok` may be null.
uint64_t ParseUInt64Key(const Json::Value& object, const char* key, bool* ok);
// True only for the JSON string "1".
bool ParseFlagKey(const Json::Value& object, const char* key);

// The text of a common key as the voice client's strings are read: a string
// as it stands, a boolean as "true"/"false", anything else empty.
std::string ZPVoiceKeyText(const Json::Value& value);

// Writes `object` as one compact line, members in key order, ended by "\n".
std::string ZPVoiceJsonLine(const Json::Value& object);

// Logs the refusal of a request record's empty user data.
void LogZPVoiceMissingUserData(int command);

template <int N, typename Result>
class ZPVoiceRequest {
 public:
  static constexpr int kCommand = N;
  using ResultType = Result;

  virtual ~ZPVoiceRequest() = default;
  // Adds the record's own keys; false (logged) when a field is refused.
  virtual bool EncodeFields(Json::Value& /*object*/) { return true; }

  // False, and `*out` untouched, for a null `out`, a refused field or empty
  // user data.
  bool ToJson(std::string* out) {
    if (out == nullptr) return false;
    Json::Value object(Json::objectValue);
    if (!EncodeFields(object)) return false;
    if (id != 0) {
      object["IDLow"] = std::to_string(static_cast<uint32_t>(id));
      object["IDHigh"] = std::to_string(static_cast<uint32_t>(id >> 32));
    }
    if (user_data.empty()) {
      LogZPVoiceMissingUserData(N);
      return false;
    }
    object["UserData"] = user_data;
    *out = ZPVoiceJsonLine(object);
    return true;
  }

  uint64_t id = 0;  // the channel the request is about
  std::string user_data;
};

// The part of FromJson every result and notification shares.
struct ZPVoiceResponseBase {
  virtual ~ZPVoiceResponseBase() = default;
  virtual bool DecodeFields(const Json::Value& /*document*/) { return true; }
  // The record's own command number, written in its log lines.
  virtual int Command() const = 0;
  bool FromJsonAs(int command, const Json::Value& document);

  uint64_t id = 0;
  bool ok = true;
  bool parsed = false;
  int32_t return_value = -1;
};

template <int N>
struct ZPVoiceResponse : ZPVoiceResponseBase {
  static constexpr int kCommand = N;
  int Command() const override { return N; }
  bool FromJson(const Json::Value& document) { return FromJsonAs(N, document); }
};

struct ZPVoiceMember {
  uint64_t mem_id = 0;     // the member's id inside the voice client
  uint64_t user_info = 0;  // the member's velk id
  bool admin = false;
  int32_t speaking_limit = 0;  // kept by the channel, not on the wire
  bool speaking = false;       // likewise
};

// Replaces `*members`; false (logged) for a list it cannot read, keeping
// the members before the bad one.
bool ParseMemberList(const Json::Value& object,
                     std::vector<ZPVoiceMember>* members);

struct ZPVoiceInitResult : ZPVoiceResponse<2> {};
struct ZPVoiceNewIDResult : ZPVoiceResponse<4> {};
struct ZPVoiceEnterRoomResult : ZPVoiceResponse<6> {
  bool DecodeFields(const Json::Value& document) override;
  uint64_t joined_id = 0;
};
struct ZPVoiceExitRoomResult : ZPVoiceResponse<8> {};
struct ZPVoiceGetSpeakerStateResult : ZPVoiceResponse<10> {
  bool DecodeFields(const Json::Value& document) override;
  int32_t speaker_state = 0;
};
struct ZPVoiceSetSpeakerStateResult : ZPVoiceResponse<12> {};
struct ZPVoiceRemoveUserResult : ZPVoiceResponse<17> {
  bool DecodeFields(const Json::Value& document) override;
  int32_t type = 0;
  std::vector<uint64_t> failed_member_ids;
};
struct ZPVoiceUserRemovedNotify : ZPVoiceResponse<18> {
  bool DecodeFields(const Json::Value& document) override;
  int32_t type = 0;
  uint64_t kicker_id = 0;
  uint64_t user_info = 0;
  uint64_t who_was_kicked_id = 0;
  uint64_t who_was_kicked_user_info = 0;
};
struct ZPVoiceRoomUserChangedNotify : ZPVoiceResponse<21> {
  bool DecodeFields(const Json::Value& document) override {
    return ParseMemberList(document, &members);
  }
  std::vector<ZPVoiceMember> members;
};
struct ZPVoiceSetHotKeyResult : ZPVoiceResponse<26> {};
struct ZPVoiceGetHotKeyResult : ZPVoiceResponse<28> {
  bool DecodeFields(const Json::Value& document) override;
  int32_t vk_code = 0;
};
struct ZPVoiceSetUsersSpeakStateResult : ZPVoiceResponse<31> {};
struct ZPVoiceUserStatusChangedNotify : ZPVoiceResponse<33> {
  bool DecodeFields(const Json::Value& document) override;
  uint64_t mem_id = 0;
  uint64_t user_info = 0;
  bool speaking = false;
};
struct ZPVoiceShowUIResult : ZPVoiceResponse<35> {};
struct ZPVoiceStartSpeakingResult : ZPVoiceResponse<37> {};

struct ZPVoiceInitRequest : ZPVoiceRequest<1, ZPVoiceInitResult> {
  bool EncodeFields(Json::Value& object) override;
  std::string nick_name;
};
struct ZPVoiceNewIDRequest : ZPVoiceRequest<3, ZPVoiceNewIDResult> {};
struct ZPVoiceEnterRoomRequest : ZPVoiceRequest<5, ZPVoiceEnterRoomResult> {
  bool EncodeFields(Json::Value& object) override;
  uint64_t user_info = 0;  // the joining player's velk id
};
struct ZPVoiceExitRoomRequest : ZPVoiceRequest<7, ZPVoiceExitRoomResult> {};
struct ZPVoiceGetSpeakerStateRequest
    : ZPVoiceRequest<9, ZPVoiceGetSpeakerStateResult> {};
struct ZPVoiceSetSpeakerStateRequest
    : ZPVoiceRequest<11, ZPVoiceSetSpeakerStateResult> {
  bool EncodeFields(Json::Value& object) override;
  int32_t state = 0;  // 1 muted, 2 on
};
struct ZPVoiceRemoveUserRequest : ZPVoiceRequest<16, ZPVoiceRemoveUserResult> {
  bool EncodeFields(Json::Value& object) override;
  std::vector<uint64_t> member_ids;
  int32_t reason = 0;
};
struct ZPVoiceSetHotKeyRequest : ZPVoiceRequest<25, ZPVoiceSetHotKeyResult> {
  bool EncodeFields(Json::Value& object) override;
  int32_t vk_code = 0;
};
struct ZPVoiceGetHotKeyRequest : ZPVoiceRequest<27, ZPVoiceGetHotKeyResult> {};
struct ZPVoiceSetUsersSpeakStateRequest
    : ZPVoiceRequest<30, ZPVoiceSetUsersSpeakStateResult> {
  bool EncodeFields(Json::Value& object) override;
  // (mem_id, speaking_limit); invalid pairs are skipped, never refused.
  std::vector<std::pair<uint64_t, int32_t>> members;
};
struct ZPVoiceShowUIRequest : ZPVoiceRequest<34, ZPVoiceShowUIResult> {
  bool EncodeFields(Json::Value& object) override;
  bool show = false;
};
struct ZPVoiceStartSpeakingRequest
    : ZPVoiceRequest<36, ZPVoiceStartSpeakingResult> {
  bool EncodeFields(Json::Value& object) override;
  bool start = false;
};

// The public result of a reply: 0 when it succeeded, else by its
// "ReturnValue".
inline int32_t ZPVoiceReplyResult(const ZPVoiceResponseBase& reply) {
  if (reply.ok) return 0;
  switch (reply.return_value) {
    case 0:
      return 0;
    case -2:
    case -11:
      return 11;
    case -3:
      return 20010;
    case -4:
    case -7:
      return 20011;
    case -5:
      return 20014;
    case -6:
      return 20013;
    case -8:
      return 2;
    default:
      return 1;
  }
}

// The invitation a member sends inside a player push message.
struct VoiceChannelInvitation {
  // Writes the object into `*out` and answers `out`.
  std::string* ToJson(std::string* out) const;
  // False for a text that is not JSON or whose ids cannot be read.
  bool FromJson(const std::string& text);

  int32_t type = 0;  // 0 ask the game, 1 join by itself
  uint64_t channel_id = 0;
  uint64_t inviter_id = 0;
  std::string inviter_name;
  std::string channel_name;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_ZP_VOICE_PROTOCOL_H_
