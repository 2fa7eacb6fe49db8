/*
 * Turns one node of the platform's zone tree into the zone object that the game reads. SetZoneID
 * comes first and SetZoneServerInfo second: the latter copies the node and, unless the id is 0,
 * parses its name JSON and key-value entries into maps, lists, flags and times. The getters then
 * answer from those parsed fields, except the child ids, which are read from the copied node at
 * each call. The public class checks for a missing Pimpl and otherwise hands the work to it.
 */
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_impl.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/json_text.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

using ull = unsigned long long;
using velk_game_protocol::VelkZoneInfo;

constexpr char kAddressesKey[] = "velk_game_server_addresses";
constexpr char kDescriptionKey[] = "velk_zone_description";
constexpr char kJoinableKey[] = "velk_joinable";
constexpr char kVisibleKey[] = "velk_visiable";
constexpr char kStartTimeKey[] = "velk_enable_start_time";
constexpr char kEndTimeKey[] = "velk_enable_end_time";
// The languages picked out of a name or description object; a member under another key is ignored.
constexpr const char* kLanguages[] = {"zh_CN", "en_US"};

// The leading decimal integer of `text` (white space and a sign first),
// its magnitude in `*value`; false when it does not fit in `max` (a negative
// one down to -max - 1), or is negative without `sign_ok`. Text without
// leading digits reads 0.
bool ReadLeadingNumber(const std::string& text, bool sign_ok, uint64_t max,
                       bool* negative, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  *negative = false;
  // One sign at most is taken: "+-5" stops at the second sign and reads 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    *negative = text[i] == '-';
    ++i;
  }
  *value = 0;
  // A minus sign counts as negative just when a digit follows, so "-abc" reads 0 and succeeds even
  // where negative numbers are refused.
  const bool has_digit = i < text.size() && text[i] >= '0' && text[i] <= '9';
  if (*negative && has_digit && !sign_ok) return false;
  // If `max` is the largest 64-bit value, max + 1 wraps to 0 for a negative sign. That is harmless
  // to the result: without `sign_ok` this line is reached with a minus only when no digit follows,
  // and the loop below does not run.
  const uint64_t limit = *negative ? max + 1 : max;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so the 64-bit value cannot overflow. For a limit of 4294967295,
    // the text "4294967296" arrives at its last digit with 429496729; (4294967295 - 6) / 10 is
    // 429496728, which is smaller, so it is refused. With a last digit of 5 the quotient is
    // 429496729 and the number fits.
    if (*value > (limit - digit) / 10) return false;
    *value = *value * 10 + digit;
  }
  return true;
}

// A flag's value: true when it reads as a nonzero integer.
bool ReadsNonzero(const std::string& text) {
  // Half the unsigned maximum gives the signed 64-bit range. The sign itself does not matter: "-1"
  // has magnitude 1 and turns the flag on, while "true" has no digits, reads 0 and does not.
  bool negative = false;
  uint64_t value = 0;
  // Too large to read is not zero either.
  if (!ReadLeadingNumber(text, true, std::numeric_limits<uint64_t>::max() / 2,
                         &negative, &value)) {
    return true;
  }
  return value != 0;
}

// A time: seconds in 32 unsigned bits. Anything else leaves it 0.
uint32_t ReadTime(const char* key, const std::string& text) {
  // Characters after the digits are ignored, so "120abc" is 120. A negative or too large number is
  // logged and gives 0; text without digits gives 0 with no log line.
  bool negative = false;
  uint64_t value = 0;
  if (!ReadLeadingNumber(text, false, std::numeric_limits<uint32_t>::max(),
                         &negative, &value)) {
    VELK_LOGF_ERROR(
        "[VelkZoneServerImpl]ParseMetadata, %s value [%s] is not a 32-bit "
        "time, taken as 0",
        key, text.c_str());
    return 0;
  }
  return static_cast<uint32_t>(value);
}

// A child's id: an unsigned 64-bit decimal; anything beyond reads 0.
VelkZoneID ReadZoneId(const std::string& text) {
  // A failed read still yields an id, so the child keeps its place in the list that
  // GetChildrenZoneIDs builds.
  bool negative = false;
  uint64_t value = 0;
  if (!ReadLeadingNumber(text, false, std::numeric_limits<uint64_t>::max(),
                         &negative, &value)) {
    VELK_LOGF_ERROR(
        "[VelkZoneServerImpl]GetChildrenZoneIDs, velk_zone_id[%s] is not a "
        "64-bit id, taken as 0",
        text.c_str());
    return VelkZoneID(0);
  }
  return VelkZoneID(value);
}

// Strings are kept and booleans become words; a number, null, array or object gives an empty text.
std::string MemberText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isBool()) return value.asBool() ? "true" : "false";
  return std::string();
}

// The names or descriptions by language of a JSON object; `what` names the
// operation in the log lines.
void ParseLanguages(const char* what, const std::string& text,
                    std::map<std::string, std::string>* out) {
  Json::Value root;
  if (!ParseJsonText(text, &root)) {
    VELK_LOGF_ERROR("[VelkZoneServerImpl]%s, parse json value failed", what);
    return;
  }
  // JSON null is accepted as an object with no languages: no error is logged and nothing is added.
  if (!root.isNull() && !root.isObject()) {
    VELK_LOGF_ERROR("[VelkZoneServerImpl]%s, json value is not object", what);
    return;
  }
  for (const char* language : kLanguages) {
    // Languages absent from the object are left alone in `out`, so a second object parsed into the
    // same map replaces just the languages it names. A member that is neither string nor boolean
    // still lists its language, with an empty text.
    if (root.isObject() && root.isMember(language)) {
      (*out)[language] = MemberText(root[language]);
    }
  }
}

}  // namespace

// The zone's data and parsing. Nothing is locked, and the fields start in the state an unfilled
// zone reports: empty lists, flags off, times 0.
class VelkZoneServerImpl::Pimpl {
 public:
  VelkZoneID GetZoneID() const {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]GetZoneID, zone_id = [%llu]",
                    static_cast<ull>(zone_id_.id));
    return zone_id_;
  }

  // Serves both names and descriptions; `what` is the public operation's name for the log lines.
  VelkResult Languages(const char* what,
                       const std::map<std::string, std::string>& texts,
                       VelkArray<VelkString>* languages) const {
    if (languages == nullptr) {
      VELK_LOGF_ERROR("[VelkZoneServerImpl]%s, input param is invalid", what);
      return kErrorInvalidParam;
    }
    // Appends to whatever the caller's array already holds, and the size logged below counts those
    // elements too. The map is sorted by code, so en_US comes before zh_CN.
    for (const auto& entry : texts) {
      languages->push_back(VelkString(entry.first.c_str()));
    }
    VELK_LOGF_TRACE("[VelkZoneServerImpl]%s, size = [%u]", what,
                    languages->size());
    return kSuccess;
  }

  // Looks up one exact language code with no fallback to another language. On any failure `out`
  // keeps its earlier content.
  VelkResult Text(const char* what,
                  const std::map<std::string, std::string>& texts,
                  const VelkString& language, VelkString* out) const {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]%s, language_filter = [%s]", what,
                    language.c_str());
    if (language.size() == 0 || out == nullptr) {
      VELK_LOGF_ERROR("[VelkZoneServerImpl]%s, input param is invalid", what);
      return kErrorInvalidParam;
    }
    auto found = texts.find(std::string(language.c_str(), language.size()));
    if (found == texts.end()) {
      VELK_LOGF_ERROR("[VelkZoneServerImpl]%s, data is not exist", what);
      return kVelkZoneDataNotExist;
    }
    *out = VelkString(found->second.c_str());
    return kSuccess;
  }

  // Appends the addresses in the order they were sent, without clearing `out`; a zone with none
  // still answers kSuccess.
  VelkResult GetGameServerAddresses(VelkArray<VelkString>* out) const {
    if (out == nullptr) {
      VELK_LOG_ERROR(
          "[VelkZoneServerImpl]GetGameServerAddresses, input param is invalid");
      return kErrorInvalidParam;
    }
    for (const std::string& address : addresses_) {
      out->push_back(VelkString(address.c_str()));
    }
    return kSuccess;
  }

  // Lists just the entries whose keys ParseMetadata did not recognise, in the order they were sent
  // and with repeated keys kept.
  VelkResult GetZoneMetadatas(VelkArray<VelkKeyValue>* out) const {
    if (out == nullptr) {
      VELK_LOG_ERROR(
          "[VelkZoneServerImpl]GetZoneMetadatas, input param is invalid");
      return kErrorInvalidParam;
    }
    for (const auto& [key, value] : metadata_) {
      out->push_back(
          VelkKeyValue{VelkString(key.c_str()), VelkString(value.c_str())});
    }
    VELK_LOGF_TRACE("[VelkZoneServerImpl]GetZoneMetadatas, size = [%u]",
                    out->size());
    return kSuccess;
  }

  // Lists direct children, not deeper descendants. It works for the root as well, because the node
  // is copied before the root check in SetZoneServerInfo.
  VelkResult GetChildrenZoneIDs(VelkArray<VelkZoneID>* out) const {
    if (out == nullptr) {
      VELK_LOG_ERROR(
          "[VelkZoneServerImpl]GetChildrenZoneIDs, input param is invalid");
      return kErrorInvalidParam;
    }
    for (const VelkZoneInfo& child : zone_info_.velk_zones()) {
      out->push_back(ReadZoneId(child.velk_zone_id()));
    }
    VELK_LOGF_TRACE("[VelkZoneServerImpl]GetChildrenZoneIDs, size = [%u]",
                    out->size());
    return kSuccess;
  }

  bool visible() const {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]IsZoneVisiable, ret = [%u]",
                    static_cast<unsigned>(visible_));
    return visible_;
  }
  bool joinable() const {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]IsZoneJoinable, ret = [%u]",
                    static_cast<unsigned>(joinable_));
    return joinable_;
  }
  uint32_t start_time() const {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]GetZoneEnableStartTime, ret = [%u]",
                    enable_start_time_);
    return enable_start_time_;
  }
  uint32_t end_time() const {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]GetZoneEnableEndTime, ret = [%u]",
                    enable_end_time_);
    return enable_end_time_;
  }

  void SetZoneID(const VelkZoneID& zone_id) {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]SetZoneID, zone_id = [%llu]",
                    static_cast<ull>(zone_id.id));
    // Must be settled before SetZoneServerInfo runs; otherwise the root would be parsed like any
    // other zone.
    is_root_ = zone_id.id == 0;
    zone_id_ = zone_id;
  }

  // Meant to run once per object. Parsing adds to the fields without clearing them, so a second
  // call would append addresses and metadata to the first ones and could not switch a flag off.
  void SetZoneServerInfo(const VelkZoneInfo& zone_info) {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]SetZoneServerInfo, zone_info = [%s]",
                    MessageLogText(zone_info).c_str());
    // The copy makes this object independent of the helper's tree, which the next package from the
    // platform replaces.
    zone_info_ = zone_info;
    // The root lists its children and nothing of its own.
    if (is_root_) return;
    ParseZoneName();
    ParseMetadata();
  }

  const std::map<std::string, std::string>& names() const { return names_; }
  const std::map<std::string, std::string>& descriptions() const {
    return descriptions_;
  }

 private:
  // A missing or unreadable name leaves names_ empty and does not stop ParseMetadata from running
  // afterwards.
  void ParseZoneName() {
    if (!zone_info_.has_velk_zone_name()) {
      VELK_LOG_ERROR(
          "[VelkZoneServerImpl]ParseZoneName, no velk_zone_name value");
      return;
    }
    ParseLanguages("ParseZoneName", zone_info_.velk_zone_name(), &names_);
    VELK_LOGF_TRACE("[VelkZoneServerImpl]ParseZoneName, size = [%u]",
                    static_cast<unsigned>(names_.size()));
  }

  void ParseMetadata() {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]ParseMetadata, size = [%u]",
                    static_cast<unsigned>(zone_info_.key_value_size()));
    // Repeated keys are treated by kind: addresses add up, descriptions merge by language, flags
    // stay on once set, and for the times the last entry wins.
    for (const auto& entry : zone_info_.key_value()) {
      const std::string& key = entry.key();
      const std::string& value = entry.value();
      if (key == kAddressesKey) {
        ParseGameServerAddress(value);
      } else if (key == kDescriptionKey) {
        ParesZoneDescription(value);
      } else if (key == kJoinableKey) {
        // Once on, a later entry does not switch it off.
        joinable_ = joinable_ || ReadsNonzero(value);
      } else if (key == kVisibleKey) {
        visible_ = visible_ || ReadsNonzero(value);
      } else if (key == kStartTimeKey) {
        // A later entry that cannot be read puts the time back to 0, even after a good one.
        enable_start_time_ = ReadTime(kStartTimeKey, value);
      } else if (key == kEndTimeKey) {
        enable_end_time_ = ReadTime(kEndTimeKey, value);
      } else {
        metadata_.emplace_back(key, value);
      }
    }
  }

  void ParseGameServerAddress(const std::string& value) {
    VELK_LOGF_TRACE("[VelkZoneServerImpl]ParseGameServerAddress, value = [%s]",
                    value.c_str());
    // Without this check an empty value would add one empty address, since the loop stores a piece
    // before it tests for the end.
    if (!value.empty()) {
      size_t start = 0;
      for (;;) {
        const size_t cut = value.find(';', start);
        // At the last piece `cut` is npos, and the oversized length makes substr take the rest of
        // the text. Empty pieces are kept: "a;b;" gives "a", "b" and an empty address.
        addresses_.push_back(value.substr(start, cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
      }
    }
    VELK_LOGF_TRACE("[VelkZoneServerImpl]ParseGameServerAddress, size = [%u]",
                    static_cast<unsigned>(addresses_.size()));
  }

  void ParesZoneDescription(const std::string& value) {
    VELK_LOGF_TRACE(
        "[VelkZoneServerImpl]ParesZoneDescription, json_value = [%s]",
        value.c_str());
    ParseLanguages("ParesZoneDescription", value, &descriptions_);
    VELK_LOGF_TRACE("[VelkZoneServerImpl]ParesZoneDescription, size = [%u]",
                    static_cast<unsigned>(descriptions_.size()));
  }

  // False until SetZoneID runs, although a new object's id is already 0.
  bool is_root_ = false;
  VelkZoneID zone_id_;
  // Kept after parsing because GetChildrenZoneIDs reads the children from it.
  VelkZoneInfo zone_info_;
  std::map<std::string, std::string> names_;  // by language code
  std::map<std::string, std::string> descriptions_;
  std::vector<std::string> addresses_;
  // A vector of pairs rather than a map, so that order and repeated keys survive.
  std::vector<std::pair<std::string, std::string>> metadata_;
  bool visible_ = false;
  bool joinable_ = false;
  uint32_t enable_start_time_ = 0;
  uint32_t enable_end_time_ = 0;
};

// A failed allocation leaves pimpl_ empty; the object still exists and its getters give neutral
// answers.
VelkZoneServerImpl::VelkZoneServerImpl()
    : pimpl_(std::shared_ptr<Pimpl>(new (std::nothrow) Pimpl())) {}
VelkZoneServerImpl::~VelkZoneServerImpl() = default;

uint64_t VelkZoneServerImpl::GetComponentVersion() {
  VELK_LOG_TRACE("[VelkZoneServerImpl]GetComponentVersion");
  return 0;
}

// Ends the object's life, so the object must come from new and the caller's pointer is dead after
// this call. The return value reads no member.
int32_t VelkZoneServerImpl::Release() {
  delete this;
  return 0;
}

VelkZoneID VelkZoneServerImpl::GetZoneID() {
  return ForwardOr(pimpl_, &Pimpl::GetZoneID);
}
VelkResult VelkZoneServerImpl::GetZoneNameLanguages(
    VelkArray<VelkString>* languages) {
  // Checked by hand because pimpl_->names() is evaluated as an argument, before any forwarding
  // helper could test the pointer. The three getters below do the same.
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->Languages("GetZoneNameLanguages", pimpl_->names(), languages);
}
VelkResult VelkZoneServerImpl::GetZoneName(const VelkString& language_filter,
                                           VelkString* zone_name) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->Text("GetZoneName", pimpl_->names(), language_filter,
                      zone_name);
}
VelkResult VelkZoneServerImpl::GetZoneDescriptionLanguages(
    VelkArray<VelkString>* languages) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->Languages("GetZoneDescriptionLanguages",
                           pimpl_->descriptions(), languages);
}
VelkResult VelkZoneServerImpl::GetZoneDescription(
    const VelkString& language_filter, VelkString* zone_description) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->Text("GetZoneDescription", pimpl_->descriptions(),
                      language_filter, zone_description);
}
VelkResult VelkZoneServerImpl::GetGameServerAddresses(
    VelkArray<VelkString>* server_addresses) {
  return ForwardOr(pimpl_, &Pimpl::GetGameServerAddresses, server_addresses);
}
VelkResult VelkZoneServerImpl::GetZoneMetadatas(
    VelkArray<VelkKeyValue>* key_values) {
  return ForwardOr(pimpl_, &Pimpl::GetZoneMetadatas, key_values);
}
VelkResult VelkZoneServerImpl::GetChildrenZoneIDs(
    VelkArray<VelkZoneID>* zone_ids) {
  return ForwardOr(pimpl_, &Pimpl::GetChildrenZoneIDs, zone_ids);
}
bool VelkZoneServerImpl::IsZoneVisiable() {
  return ForwardOr(pimpl_, &Pimpl::visible);
}
bool VelkZoneServerImpl::IsZoneJoinable() {
  return ForwardOr(pimpl_, &Pimpl::joinable);
}
uint32_t VelkZoneServerImpl::GetZoneEnableStartTime() {
  return ForwardOr(pimpl_, &Pimpl::start_time);
}
uint32_t VelkZoneServerImpl::GetZoneEnableEndTime() {
  return ForwardOr(pimpl_, &Pimpl::end_time);
}

void VelkZoneServerImpl::SetZoneID(const VelkZoneID& zone_id) {
  ForwardOr(pimpl_, &Pimpl::SetZoneID, zone_id);
}
void VelkZoneServerImpl::SetZoneServerInfo(
    const velk_game_protocol::VelkZoneInfo& zone_info) {
  ForwardOr(pimpl_, &Pimpl::SetZoneServerInfo, zone_info);
}

}  // namespace velk
