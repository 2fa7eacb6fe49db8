/*
 * Matches the voice client's messages to the requests waiting for them. A request enters the
 * pending map under its user data before it is sent; whichever of a reply, the time-out, a failed
 * send or a drop takes the entry out decides what becomes of it, so a completion runs at most
 * once. Messages without a UserData member go to Notify, which either moves the network flag or
 * calls the listeners. Entries are moved out under the lock and then run or destroyed after it is
 * released.
 */
#include "sdk/modules/velk_sdk_game/voice/zp_voice_protocol_helper.h"

#include <cstring>

#include "sdk/common/frame_work.h"
#include "sdk/common/json_text.h"

namespace velk {
namespace {

// Notify compares these names exactly. The first two only move the network flag; the other three
// reach the listeners.
constexpr char kNetworkBroken[] = "ZPVOICE_QR_CMD_NOTIFY_NETWORK_BROKEN";
constexpr char kNetworkReconnected[] =
    "ZPVOICE_QR_CMD_NOTIFY_NETWORK_RECONNECTED";
constexpr char kSpeakState[] = "ZPVOICE_QR_CMD_REPORT_TEAM_PLAYER_SPEAK_STATE";
constexpr char kMembersChanged[] = "ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED";
constexpr char kKickRoom[] = "ZPVOICE_QR_CMD_NOTIFY_KICK_ROOM";

}  // namespace

ZPVoiceProtocolHelper::ZPVoiceProtocolHelper(ZPVoiceTransport transport)
    : transport_(std::move(transport)) {}

ZPVoiceProtocolHelper::~ZPVoiceProtocolHelper() {
  // Declared outside the lock's scope, so whatever the completions captured is freed after
  // `pending_lock_` is released.
  std::map<std::string, Pending> dropped;
  {
    std::lock_guard<std::mutex> hold(pending_lock_);
    dropped.swap(pending_);
  }
  // Destroyed in key order, none invoked.
}

void ZPVoiceProtocolHelper::AddListener(
    std::weak_ptr<ZPVoiceNotifyListener> listener) {
  std::lock_guard<std::mutex> hold(listener_lock_);
  // No unregistering is needed: Notify passes over a listener that has expired.
  listeners_.push_back(std::move(listener));
}

bool ZPVoiceProtocolHelper::NewUserData(std::string* guid) {
  // An empty text counts as no GUID even when the maker reports success, because requests sharing
  // one key would replace each other in the map.
  if (transport_.make_guid && transport_.make_guid(guid) && !guid->empty()) {
    return true;
  }
  VELK_LOG_ERROR("[Voice][ZPVoiceProtocolHelper][Send]can not get guid");
  return false;
}

VelkResult ZPVoiceProtocolHelper::SendErased(
    const std::string& user_data, int command,
    std::function<void(const Json::Value*)> invoke, const ToJsonFn& to_json) {
  // Takes an older entry with the same user data, which is dropped without being called. It lives
  // until the function returns, so its captures are not freed under the lock.
  Pending replaced;
  {
    // In the map before the request can reach the voice client, so a reply
    // that comes at once still finds it.
    std::lock_guard<std::mutex> hold(pending_lock_);
    auto found = pending_.find(user_data);
    if (found != pending_.end()) {
      replaced = std::move(found->second);
      pending_.erase(found);
    }
    // Sent at 1000 with a time-out of 5000, a request gets the deadline 6000. Without a clock the
    // deadline is never looked at, since ExpireOverdue returns at once.
    const uint64_t now = transport_.now_ms ? transport_.now_ms() : 0;
    pending_[user_data] =
        Pending{std::move(invoke), now + transport_.reply_timeout_ms};
    frame_work::Mark(frame_work::kVoiceReplies);
  }
  // Sent with the lock released: a reply delivered during this call enters OnReceived, which takes
  // the same non-recursive mutex.
  const uint32_t code = SendCommand(command, to_json);
  if (code == 0) return kSuccess;
  Pending withdrawn;
  {
    std::lock_guard<std::mutex> hold(pending_lock_);
    auto found = pending_.find(user_data);
    // The entry may already be gone if a reply, an expiry or a drop took it during the send.
    if (found != pending_.end()) {
      withdrawn = std::move(found->second);
      pending_.erase(found);
    }
  }
  // Only the missing cross component keeps a result of its own; codes 1, 2 and the transport's
  // other codes all become kFailure.
  return code == kZPVoiceNoCrossComponent
             ? static_cast<VelkResult>(kResultVoiceCrossMissing)
             : kFailure;
}

uint32_t ZPVoiceProtocolHelper::SendCommand(int command,
                                            const ToJsonFn& to_json) {
  std::string text;
  if (!to_json(&text)) {
    VELK_LOG_ERROR("[Voice][SendZPVoiceCommand]can not convert to json");
    return 2;
  }
  const std::string name = ZPVoiceCommandName(command);
  // The parameter can carry names the players chose: its length only.
  VELK_LOG_TRACE("[Voice][SendZPVoiceCommand]cmd = {}, message length = {}",
                 name, text.size());
  int32_t sent_len = 0;
  // An empty `send` function is treated like a missing cross component.
  const uint32_t code = transport_.send
                            ? transport_.send(kZPVoiceCrossAppId, name.c_str(),
                                              text.c_str(), &sent_len)
                            : kZPVoiceNoCrossComponent;
  if (code != 0) {
    VELK_LOG_ERROR("[Voice][SendZPVoiceCommand]send cmd {} failed with {}",
                   name, code);
    return code;
  }
  // A code of 0 is not enough. `sent_len` starts at 0, so a transport that reports success without
  // writing a length also ends here.
  if (sent_len <= 0) {
    VELK_LOG_ERROR("[Voice][SendZPVoiceCommand]send cmd {} message length = 0",
                   name);
    return 1;
  }
  return 0;
}

bool ZPVoiceProtocolHelper::ParseZPVoiceCommand(const Json::Value& document,
                                                ZPVoiceResponseBase* record) {
  // Each record knows its own number; FromJsonAs is reached through the
  // template's FromJson, which the record's static type selects.
  if (!record->FromJsonAs(record->Command(), document)) {
    VELK_LOG_ERROR("[Voice][ParseZPVoiceCommand]can not parse json to rsp");
    return false;
  }
  return true;
}

void ZPVoiceProtocolHelper::OnReceived(const char* command, const char* param) {
  if (command == nullptr || param == nullptr) return;
  const size_t param_length = std::strlen(param);
  VELK_LOG_TRACE("[Voice][OnReceived]cmd = {}, param length = {}", command,
                 param_length);
  Json::Value document;
  // Arrays and bare values are refused too, because the member lookup below needs an object.
  // Pending requests stay as they were.
  if (!ParseJsonText(param, &document) || !document.isObject()) {
    VELK_LOG_ERROR(
        "[Voice][OnReceived]cmd = {} cannot parse to json, value length = {}",
        command, param_length);
    return;
  }
  // The presence of UserData alone marks a reply; the command name plays no part. A reply that
  // matches no request is logged and never offered to the listeners.
  if (document.isMember("UserData")) {
    const std::string user_data = ZPVoiceKeyText(document["UserData"]);
    Pending entry;
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(pending_lock_);
      auto it = pending_.find(user_data);
      if (it != pending_.end()) {
        // Removed before it is called, so a repeated reply or an ExpireOverdue on another thread
        // can no longer find it.
        entry = std::move(it->second);
        pending_.erase(it);
        found = true;
      }
    }
    if (found) {
      entry.invoke(&document);
    } else {
      VELK_LOG_WARNING(
          "[Voice][OnReceived]cmd={} user_data={}, can not find a callback",
          command, user_data);
    }
    return;
  }
  Notify(command, document);
}

void ZPVoiceProtocolHelper::Notify(const std::string& command,
                                   const Json::Value& document) {
  // Strong references keep each listener alive through its call, and working on a copy lets a
  // callback add listeners without disturbing this loop.
  std::vector<std::shared_ptr<ZPVoiceNotifyListener>> listeners;
  {
    std::lock_guard<std::mutex> hold(listener_lock_);
    for (const auto& weak : listeners_) {
      if (auto listener = weak.lock()) listeners.push_back(std::move(listener));
    }
  }
  if (command == kNetworkBroken) {
    network_broken_ = true;
    return;
  }
  if (command == kNetworkReconnected) {
    network_broken_ = false;
    return;
  }
  // A fresh record per listener: a bad notification logs once for each.
  auto each = [&](auto make, auto deliver) {
    for (const auto& listener : listeners) {
      auto record = make();
      if (ParseZPVoiceCommand(document, &record)) {
        deliver(*listener, record);
      } else {
        VELK_LOG_ERROR("[Voice][OnReceived]cmd={} parse to object failed",
                       command);
      }
    }
  };
  // Each branch supplies the record type and the listener method for its command. A command that
  // matches none is ignored without a log line.
  if (command == kSpeakState) {
    each([] { return ZPVoiceUserStatusChangedNotify(); },
         [](ZPVoiceNotifyListener& l, const auto& r) {
           l.OnUserStatusChanged(r);
         });
  } else if (command == kMembersChanged) {
    each([] { return ZPVoiceRoomUserChangedNotify(); },
         [](ZPVoiceNotifyListener& l, const auto& r) {
           l.OnRoomUserChanged(r);
         });
  } else if (command == kKickRoom) {
    each([] { return ZPVoiceUserRemovedNotify(); },
         [](ZPVoiceNotifyListener& l, const auto& r) { l.OnUserRemoved(r); });
  }
}

void ZPVoiceProtocolHelper::ExpireOverdue() {
  if (!transport_.now_ms) return;
  const uint64_t now = transport_.now_ms();
  std::vector<std::pair<std::string, Pending>> overdue;
  {
    std::lock_guard<std::mutex> hold(pending_lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // The deadline itself counts as overdue: with a deadline of 6000 the entry stays at 5999 and
      // is taken at 6000.
      if (it->second.deadline_ms <= now) {
        overdue.emplace_back(it->first, std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    // Marked again only while something still waits; once the map is empty, the next SendErased
    // sets the mark.
    if (!pending_.empty()) frame_work::Mark(frame_work::kVoiceReplies);
  }
  for (auto& [user_data, entry] : overdue) {
    VELK_LOG_WARNING("[Voice][ExpireOverdue]user_data={} got no reply in time",
                     user_data);
    // A null document makes the wrapper built in Send hand over a result with ok false.
    entry.invoke(nullptr);
  }
}

void ZPVoiceProtocolHelper::DropPending() {
  std::map<std::string, Pending> dropped;
  {
    std::lock_guard<std::mutex> hold(pending_lock_);
    dropped.swap(pending_);
  }
  // Destroyed on return, outside the lock: a channel they free may take it.
}

size_t ZPVoiceProtocolHelper::PendingCount() {
  std::lock_guard<std::mutex> hold(pending_lock_);
  return pending_.size();
}

}  // namespace velk
