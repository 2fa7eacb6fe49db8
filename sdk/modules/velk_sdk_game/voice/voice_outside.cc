// The library's outside of the voice helper: see voice_outside.h.
#include "sdk/modules/velk_sdk_game/voice/voice_outside.h"

#include <cstdlib>

#include "platform/environment.h"
#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/cross/velk_cross.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/voice/voice_invite_trust.h"

namespace velk {
namespace {

constexpr uint64_t kDefaultReplyTimeoutMs = 30000;

// VELK_VOICE_REPLY_TIMEOUT_MS, 1 ms to 1 hour; else 30 s.
uint64_t ReplyTimeoutMs() {
  const std::string text =
      platform::EnvironmentOr("VELK_VOICE_REPLY_TIMEOUT_MS", "");
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // strtoll stops at the first character it cannot use, so "5000" is taken while "5s" leaves `end`
  // on the s and falls back to the default. A number too large for long long comes back as the
  // largest one and fails the upper limit.
  if (text.empty() || *end != '\0' || value <= 0 || value > 3600000) {
    return kDefaultReplyTimeoutMs;
  }
  return static_cast<uint64_t>(value);
}

}  // namespace

// The functions capture nothing and look up their manager at each call, not here. Filling the
// struct therefore starts none of the managers, copies of it behave alike, and a change such as
// going offline is seen by the next call.
VoiceOutside VoiceOutside::Library() {
  VoiceOutside outside;
  outside.transport.send = [](uint32_t app_id, const char* command,
                              const char* param, int32_t* sent_len) {
    return VelkCross::GetInstance().SendMessageToCross(app_id, command, param,
                                                       sent_len);
  };
  outside.transport.make_guid = [](std::string* guid) {
    return GetGuidString(guid);
  };
  outside.transport.now_ms = [] { return platform::GetTickCount64(); };
  // The one value read here and not at each call: a later change of the environment variable
  // reaches only a VoiceOutside made after it.
  outside.transport.reply_timeout_ms = ReplyTimeoutMs();
  outside.add_cross_listener =
      [](std::shared_ptr<IVelkCrossEventListener> listener) {
        // The listener arrives by value and is moved on, so this function keeps no reference of
        // its own.
        VelkCross::GetInstance().AddCrossEventListener(std::move(listener));
      };
  outside.remove_cross_listener =
      [](const std::shared_ptr<IVelkCrossEventListener>& listener) {
        VelkCross::GetInstance().RemoveCrossEventListener(listener);
      };
  outside.add_push_listener =
      [](const std::shared_ptr<IVelkPushMsgListener>& listener) {
        VelkPushMsgMgr::Instance().AddListener(listener);
      };
  outside.remove_push_listener =
      [](const std::shared_ptr<IVelkPushMsgListener>& listener) {
        VelkPushMsgMgr::Instance().RemoveListener(listener);
      };
  outside.push_to_players =
      [](const std::vector<uint64_t>& players, const std::string& message,
         std::vector<uint64_t>* succeeded, std::vector<uint64_t>* failed) {
        return VelkPushMsgMgr::Instance().SyncSendMsgToPlayers(
            players, message, succeeded, failed);
      };
  outside.fire = [](int32_t event_id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(event_id, event);
  };
  // The owner travels with the task, so an object that the task uses through a plain pointer can
  // be kept alive by passing its shared_ptr here.
  outside.post = [](std::function<void()> task, std::shared_ptr<void> owner) {
    AsyncPostTask(std::move(task), std::move(owner));
  };
  outside.long_value = [](uint32_t key) {
    return CommonInfo::Instance().GetLongValue(key);
  };
  outside.string_value = [](uint32_t key) {
    return CommonInfo::Instance().GetStringValue(key);
  };
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  // The message is borrowed from the caller and handed on by address, without a copy made here.
  outside.send_pipe = [](uint32_t pipe_id,
                         const velk_game_protocol::VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  outside.trusts_auto_join_inviter = [](uint64_t inviter) {
    return IsTrustedVoiceInviter(inviter);
  };
  return outside;
}

}  // namespace velk
