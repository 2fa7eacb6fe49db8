/*
 * Carries the voice calls of a game to the voice application and brings its replies, notices and
 * invitations back as events. The facade makes one shared implementation on first use and forwards
 * channel, speaker, hot key, nickname and overlay calls to it, while the capture calls go straight
 * to a separate capture object. Requests leave through the protocol helper and the cached state
 * mostly changes when the reply arrives, so a returned success usually means only that the request
 * was sent. Channels are shared by id through a registry of weak pointers, and the handles joined
 * for an invitation are owned here until a kick or Uninit.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper_pimpl.h"

#include <utility>

#include "platform/environment.h"
#include "platform/paths.h"
#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/voice/voice_capture_format.h"

namespace velk {
namespace {

// Notices: a channel's invitation.
const NoticeIds kNotices{kVelkEventVoiceChannelInviteEvent};

// Added to the low 32 bits of the game id to form the pipe id in EnableInGameVoiceSpeaking.
constexpr uint32_t kGamePipeBase = 1500000000u;

}  // namespace

// The protocol helper is built from outside_->transport, so outside_ must be declared before
// protocol_: members are initialised in declaration order, whatever the order written here.
VelkVoiceHelper::Pimpl::Pimpl(VoiceOutside outside)
    : outside_(std::make_shared<const VoiceOutside>(std::move(outside))),
      protocol_(std::make_shared<ZPVoiceProtocolHelper>(outside_->transport)) {}

VelkVoiceHelper::Pimpl::~Pimpl() = default;

// Must run on an object already owned by a shared_ptr, because shared_from_this needs an owner.
// That is why registering is a separate step after make_shared and not part of the constructor.
void VelkVoiceHelper::Pimpl::Init() {
  // Once for the life of the implementation: a later EnsureVoiceProtocol
  // after Finalize registers nothing again.
  if (started_.exchange(true)) return;
  auto self = shared_from_this();
  // The protocol gets only a weak pointer: this object owns the protocol helper, and a strong one
  // would tie the two together in a cycle.
  protocol_->AddListener(std::weak_ptr<ZPVoiceNotifyListener>(self));
  if (outside_->add_push_listener) outside_->add_push_listener(self);
  // Registered last, since a cross channel that is already ready may call OnCrossReady at once,
  // and that sends requests whose replies and notices need the listeners above.
  if (outside_->add_cross_listener) outside_->add_cross_listener(self);
}

// Undoes Init except for started_, which stays set, so the listeners are not registered a second
// time. The handles are released before DropPending because releasing them may queue further
// requests.
void VelkVoiceHelper::Pimpl::Uninit() {
  {
    std::lock_guard<std::recursive_mutex> hold(invitation_lock_);
    for (auto& [id, handle] : invitation_channels_) {
      // The map owns these handles, so each one is released here before clear() forgets the
      // pointers.
      if (handle != nullptr) handle->Release();
    }
    invitation_channels_.clear();
  }
  auto self = shared_from_this();
  if (outside_->remove_push_listener) outside_->remove_push_listener(self);
  if (outside_->remove_cross_listener) outside_->remove_cross_listener(self);
  // Also the leave requests of the channels released above.
  protocol_->DropPending();
}

// Fills the cached ids and does nothing once both are known. While either is 0, both are read
// again: with a game id of 480 and a user id of 0, the next call asks for the two of them. Without
// a long_value hook the ids keep their old values.
void VelkVoiceHelper::Pimpl::RefreshIds() {
  if (game_id_.load() != 0 && velk_id_.load() != 0) return;
  if (!outside_->long_value) return;
  game_id_ = outside_->long_value(common_info_key::kGameId);
  velk_id_ = outside_->long_value(common_info_key::kVelkId);
}

void VelkVoiceHelper::Pimpl::OnCrossReady() { InitPlayerInfo(); }

void VelkVoiceHelper::Pimpl::OnCrossMessage(uint32_t app_id,
                                            const char* message_command,
                                            const char* message_param) {
  // The listener is also told of messages for other app ids; these must not reach the voice
  // protocol.
  if (app_id != kZPVoiceCrossAppId) return;
  protocol_->OnReceived(message_command, message_param);
}

// Introduces the player to the voice application and asks for its current state. Three requests go
// out one after another without waiting: the nickname, the speaker state and the push-to-talk key.
// The last two replies fill the cached values.
void VelkVoiceHelper::Pimpl::InitPlayerInfo() {
  RefreshIds();
  ZPVoiceInitRequest init;
  init.nick_name = outside_->string_value
                       ? outside_->string_value(common_info_key::kNickName)
                       : std::string();
  const VelkResult sent = protocol_->Send(init, [](ZPVoiceInitResult& reply) {
    if (!reply.parsed || !reply.ok) {
      VELK_LOG_ERROR("[Voice][InitPlayerInfo]failed with {}",
                     ZPVoiceReplyResult(reply));
    }
  });
  // The completions hold a weak pointer, so a waiting reply does not keep the implementation
  // alive, and one that arrives after its end does nothing.
  std::weak_ptr<Pimpl> weak = weak_from_this();
  ZPVoiceGetSpeakerStateRequest speaker;
  protocol_->Send(speaker, [weak](ZPVoiceGetSpeakerStateResult& reply) {
    auto self = weak.lock();
    if (self && reply.parsed && reply.ok) {
      self->speaker_state_ = reply.speaker_state;
    }
  });
  ZPVoiceGetHotKeyRequest key;
  protocol_->Send(key, [weak](ZPVoiceGetHotKeyResult& reply) {
    auto self = weak.lock();
    if (!self) return;
    if (reply.parsed && reply.ok) {
      // Goes through the common change handler: the first key moves the cache from 0 and raises no
      // event, but a different key found on a later run does.
      self->OnPushToTalkKeyChanged(static_cast<uint32_t>(reply.vk_code));
    } else {
      VELK_LOG_ERROR("[Voice][QueryPushToTalkKeyInVoiceChannel]failed with {}",
                     ZPVoiceReplyResult(reply));
    }
  });
  // Reports a first request that could not be sent; the completion above reports a reply that came
  // back as a failure.
  if (sent != kSuccess) {
    VELK_LOG_ERROR("[Voice][InitPlayerInfo]failed with {}",
                   static_cast<int32_t>(sent));
  }
}

// Builds the shared state of a channel without registering it; the caller does that. The two ids
// are copied at this moment, so callers run RefreshIds first. A channel_id of 0 stands for a
// channel still being created.
std::shared_ptr<VelkVoiceChannel::Pimpl> VelkVoiceHelper::Pimpl::MakeChannel(
    uint64_t channel_id, const VelkString& name) {
  return std::make_shared<VelkVoiceChannel::Pimpl>(
      protocol_, shared_from_this(), outside_, game_id_.load(), velk_id_.load(),
      channel_id, name);
}

// Returns a handle at once, while the channel id comes later with the reply. When Create fails,
// the error goes to result but a handle is still returned, and the caller has to release it as
// well. Only offline mode gives a null handle.
IVelkVoiceChannel* VelkVoiceHelper::Pimpl::AsyncCreateVoiceChannel(
    const CreateVoiceChannelOption& options, const VelkString& channel_name,
    const VelkString& user_data, VelkResult* result) {
  VELK_LOG_TRACE("[Voice]AsyncCreateVoiceChanne called, channel_name = {}",
                 channel_name.c_str());
  if (outside_->offline && outside_->offline()) {
    VELK_LOG_TRACE("[Voice]AsyncCreateVoiceChanne, offline mode");
    if (result != nullptr)
      *result = static_cast<VelkResult>(kResultOfflineMode);
    return nullptr;
  }
  RefreshIds();
  auto channel = MakeChannel(0, channel_name);
  {
    // Listed before Create is called, so that OnChannelCreated finds the channel even if the reply
    // arrives before Create returns. The lock ends with this block because it is not recursive and
    // OnChannelCreated takes it too.
    std::lock_guard<std::mutex> hold(registry_lock_);
    creating_.push_back(channel);
  }
  const VelkResult created = channel->Create(options, user_data);
  if (result != nullptr) *result = created;
  return new VelkVoiceChannel(std::move(channel));
}

// Gives null both for an unknown id and for an entry whose channel has already gone. The returned
// shared pointer keeps the channel alive after the lock is dropped, so callers can use it without
// holding registry_lock_.
std::shared_ptr<VelkVoiceChannel::Pimpl> VelkVoiceHelper::Pimpl::FindChannel(
    uint64_t channel_id) {
  std::lock_guard<std::mutex> hold(registry_lock_);
  auto found = registry_.find(channel_id);
  return found == registry_.end() ? nullptr : found->second.lock();
}

// Makes a handle for an existing channel without joining it. Handles opened for the same id share
// one channel object, and channel_name is used only when that object has to be made. Offline mode
// is tested first, so id 0 then reports offline rather than an invalid parameter.
IVelkVoiceChannel* VelkVoiceHelper::Pimpl::OpenVoiceChannel(
    uint64_t channel_id, const VelkString& channel_name, VelkResult* result) {
  VELK_LOG_TRACE("[Voice]OpenVoiceChannel called, channel_id = {}", channel_id);
  if (outside_->offline && outside_->offline()) {
    VELK_LOG_TRACE("[Voice]OpenVoiceChannel, offline mode");
    if (result != nullptr)
      *result = static_cast<VelkResult>(kResultOfflineMode);
    return nullptr;
  }
  if (channel_id == 0) {
    if (result != nullptr) *result = kErrorInvalidParam;
    VELK_LOG_TRACE("[Voice]OpenVoiceChannel param is invalid");
    return nullptr;
  }
  std::shared_ptr<VelkVoiceChannel::Pimpl> channel = FindChannel(channel_id);
  if (!channel) {
    RefreshIds();
    channel = MakeChannel(channel_id, channel_name);
    // The registry was unlocked while the channel was made, so the entry is looked up again. If
    // two threads open id 42 together, both may build a channel, but the second to get here takes
    // the one already stored and drops its own. An expired entry is simply replaced.
    std::lock_guard<std::mutex> hold(registry_lock_);
    auto& entry = registry_[channel_id];
    if (auto alive = entry.lock()) {
      channel = alive;  // another thread opened it meanwhile
    } else {
      entry = channel;
    }
  }
  if (result != nullptr) *result = kSuccess;
  return new VelkVoiceChannel(std::move(channel));
}

// Moves a channel from the creating list to the registry, where notices can find it by id. The
// channel must have received its id before this call. One that is not in the list is ignored, so a
// second report changes nothing.
void VelkVoiceHelper::Pimpl::OnChannelCreated(
    const std::shared_ptr<VelkVoiceChannel::Pimpl>& channel) {
  std::lock_guard<std::mutex> hold(registry_lock_);
  for (auto it = creating_.begin(); it != creating_.end(); ++it) {
    // An entry whose channel has gone locks to null, never equals the live channel passed in, and
    // is skipped.
    if (it->lock() != channel) continue;
    creating_.erase(it);
    auto& entry = registry_[channel->ChannelId()];
    // A live channel already registered under this id is kept; only an empty or expired entry is
    // filled.
    if (entry.expired()) entry = channel;
    return;
  }
}

// Cleans up after a channel has gone. The creating list loses all its expired entries, whatever
// their id, but the registry entry goes only if it has expired: the same id may have been opened
// again meanwhile, and that live channel must stay reachable.
void VelkVoiceHelper::Pimpl::OnChannelReleased(uint64_t channel_id) {
  std::lock_guard<std::mutex> hold(registry_lock_);
  std::erase_if(creating_, [](const auto& weak) { return weak.expired(); });
  auto found = registry_.find(channel_id);
  if (found != registry_.end() && found->second.expired()) {
    registry_.erase(found);
  }
  VELK_LOG_TRACE("[Voice][CleanMapAndList]creating size = {}, map size = {}",
                 creating_.size(), registry_.size());
}

// Prefers the name the game set and the voice application accepted, and otherwise asks for the
// player's general nickname. nickname_lock_ is released before the outside hook is called.
std::string VelkVoiceHelper::Pimpl::GetNickname() {
  {
    std::lock_guard<std::mutex> hold(nickname_lock_);
    if (!nickname_.empty()) return nickname_;
  }
  return outside_->string_value
             ? outside_->string_value(common_info_key::kNickName)
             : std::string();
}

// Notices for a channel the game has no live object for are dropped. FindChannel has released the
// registry lock by the time the channel is called, so the channel may call back into the registry.
void VelkVoiceHelper::Pimpl::OnUserStatusChanged(
    const ZPVoiceUserStatusChangedNotify& notify) {
  if (auto channel = FindChannel(notify.id)) {
    channel->OnMemberSpeakingChanged(notify);
  }
}

void VelkVoiceHelper::Pimpl::OnRoomUserChanged(
    const ZPVoiceRoomUserChangedNotify& notify) {
  if (auto channel = FindChannel(notify.id)) channel->OnMembersChanged(notify);
}

// Handles only the removal of this player. A channel joined for an invitation is released here
// without telling the game; any other channel is told, so that it can react itself.
void VelkVoiceHelper::Pimpl::OnUserRemoved(
    const ZPVoiceUserRemovedNotify& notify) {
  RefreshIds();
  const uint64_t self_id = velk_id_.load();
  // While the own id is unknown it is 0, and comparing with it could match a notice whose user
  // field is also 0.
  if (self_id == 0 || notify.who_was_kicked_user_info != self_id) return;
  {
    std::lock_guard<std::recursive_mutex> hold(invitation_lock_);
    auto found = invitation_channels_.find(notify.id);
    if (found != invitation_channels_.end()) {
      if (found->second != nullptr) {
        VELK_LOG_TRACE(
            "[Voice][OnNotify]release channel when player is kicked");
        found->second->Release();
      }
      // The handle must leave the map once released, or Uninit would release it again.
      invitation_channels_.erase(found);
      return;
    }
  }
  if (auto channel = FindChannel(notify.id)) {
    channel->OnRemovedFromChannel(notify);
  }
}

// The result says only whether the request was sent. speaker_state_ changes when a good reply
// arrives, so right after a successful call the cached state may still be the old one.
VelkResult VelkVoiceHelper::Pimpl::SetSpeakerState(int32_t state) {
  ZPVoiceSetSpeakerStateRequest request;
  request.state = state;
  std::weak_ptr<Pimpl> weak = weak_from_this();
  return protocol_->Send(request,
                         [weak, state](ZPVoiceSetSpeakerStateResult& reply) {
                           auto self = weak.lock();
                           if (self && reply.parsed && reply.ok)
                             self->speaker_state_ = state;
                         });
}

// Stores the key and raises an event if it really changed. Reports of 0 to 84, 84 to 84 and 84 to
// 66 give one event, for the last step, carrying 66. The atomic exchange lets just one of several
// threads reporting the same new key see the change.
void VelkVoiceHelper::Pimpl::OnPushToTalkKeyChanged(uint32_t key) {
  const uint32_t old = push_to_talk_key_.exchange(key);
  VELK_LOG_TRACE("[Voice][OnPushToTalkKeyChanged]old = {} new = {}", old, key);
  // The first report after start is no change.
  if (old == key || old == 0) return;
  RefreshIds();
  auto* event = new velk_event::VoiceChannelPushToTalkKeyChangedEvent();
  event->velk_id = VelkID(velk_id_.load());
  event->game_id = VelkGameID(game_id_.load());
  event->result = kSuccess;
  event->push_to_talk_hot_key = key;
  // The event is handed over to the fire hook and not touched afterwards; without a hook it has to
  // be deleted here.
  if (outside_->fire) {
    outside_->fire(event->get_event_id(), event);
  } else {
    delete event;
  }
}

// The cached key is not touched until the application confirms it. The confirmation then takes the
// same path as any other key report, so the game gets the change event from there.
VelkResult VelkVoiceHelper::Pimpl::SetPushToTalkKeyInVoiceChannel(
    uint32_t key) {
  ZPVoiceSetHotKeyRequest request;
  request.vk_code = static_cast<int32_t>(key);
  std::weak_ptr<Pimpl> weak = weak_from_this();
  const VelkResult sent =
      protocol_->Send(request, [weak, key](ZPVoiceSetHotKeyResult& reply) {
        auto self = weak.lock();
        if (!self) return;
        if (reply.parsed && reply.ok) {
          self->OnPushToTalkKeyChanged(key);
        } else {
          VELK_LOG_ERROR(
              "[Voice][SetPushToTalkKeyInVoiceChannel]failed with {}",
              ZPVoiceReplyResult(reply));
        }
      });
  if (sent != kSuccess) {
    VELK_LOG_ERROR("[Voice][SetPushToTalkKeyInVoiceChannel]failed with {}",
                   static_cast<int32_t>(sent));
  }
  return sent;
}

// Sends the same init request as InitPlayerInfo, now with the name the game chose. An empty name
// is refused, since an empty nickname_ means to GetNickname that none was set.
VelkResult VelkVoiceHelper::Pimpl::SetPlayerNicknameInVoiceChannel(
    const VelkString& nickname) {
  if (nickname.size() == 0) return kErrorInvalidParam;
  RefreshIds();
  ZPVoiceInitRequest request;
  request.nick_name = nickname.c_str();
  std::weak_ptr<Pimpl> weak = weak_from_this();
  // An own copy for the completion, which may run long after the caller's string has gone.
  const std::string name = nickname.c_str();
  const VelkResult sent =
      protocol_->Send(request, [weak, name](ZPVoiceInitResult& reply) {
        auto self = weak.lock();
        if (!self) return;
        if (reply.parsed && reply.ok) {
          std::lock_guard<std::mutex> hold(self->nickname_lock_);
          self->nickname_ = name;
        } else {
          VELK_LOG_ERROR(
              "[Voice][SetPlayerNicknameInVoiceChannel]failed with {}",
              ZPVoiceReplyResult(reply));
        }
      });
  if (sent != kSuccess) {
    VELK_LOG_ERROR("[Voice][SetPlayerNicknameInVoiceChannel]failed with {}",
                   static_cast<int32_t>(sent));
    return sent;
  }
  return kSuccess;
}

// Sends a request only when the wanted state differs from the last one asked for. The flag is
// changed before the reply, so a second ShowOverlayUI(true) while the first is still waiting
// returns success without sending. A failure puts the flag back.
VelkResult VelkVoiceHelper::Pimpl::ShowOverlayUI(bool show) {
  VELK_LOG_TRACE("[Voice][ShowOverlayUI]show = {}", show);
  if (overlay_shown_.exchange(show) == show) {
    VELK_LOG_TRACE("[Voice][ShowOverlayUI]do nothing");
    return kSuccess;
  }
  ZPVoiceShowUIRequest request;
  request.show = show;
  std::weak_ptr<Pimpl> weak = weak_from_this();
  const VelkResult sent =
      protocol_->Send(request, [weak, show](ZPVoiceShowUIResult& reply) {
        auto self = weak.lock();
        if (!self) return;
        if (reply.parsed && reply.ok) {
          self->overlay_shown_ = show;
        } else {
          // The overlay stayed as it was: a later call must ask again.
          self->overlay_shown_ = !show;
          VELK_LOG_ERROR("[Voice][ShowOverlayUI]failed with {}",
                         ZPVoiceReplyResult(reply));
        }
      });
  if (sent != kSuccess) {
    // Nothing was sent, so the flag is restored; otherwise the next call with the same value would
    // be taken as already done.
    overlay_shown_ = !show;
    VELK_LOG_ERROR("[Voice][ShowOverlayUI]failed with {}",
                   static_cast<int32_t>(sent));
  }
  return sent;
}

// Sends the switch over a pipe belonging to the game rather than through the voice protocol, and
// waits for no answer: success means the pipe took the message. The ids are read afresh instead of
// from the cache, and are 0 without a long_value hook.
VelkResult VelkVoiceHelper::Pimpl::EnableInGameVoiceSpeaking(bool can_speak) {
  const uint64_t game_id =
      outside_->long_value ? outside_->long_value(common_info_key::kGameId) : 0;
  const uint64_t velk_id =
      outside_->long_value ? outside_->long_value(common_info_key::kVelkId) : 0;
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_ENABLE_IN_GAME_VOICE_SPEAKING);
  auto* speaking = message.mutable_in_game_voice_speaking();
  speaking->set_game_id(game_id);
  speaking->set_velkd_id(velk_id);
  speaking->set_is_enabled(can_speak ? 1 : 0);
  VELK_LOGF_TRACE(
      "[VelkVoiceChanelHelper]EnableInGameVoiceSpeaking Call,enabled:%d, "
      "velk_id:%llu, game_id:%llu",
      can_speak ? 1 : 0, static_cast<unsigned long long>(velk_id),
      static_cast<unsigned long long>(game_id));
  // A game id of 480 gives pipe 1500000480. The cast keeps the low 32 bits of the id, and the
  // unsigned sum wraps on overflow.
  const uint32_t pipe_id = static_cast<uint32_t>(game_id) + kGamePipeBase;
  // A missing hook counts as an unavailable pipe.
  if (!outside_->pipe_available || !outside_->pipe_available(pipe_id)) {
    VELK_LOGF_ERROR(
        "[VelkVoiceChanelHelper]EnableInGameVoiceSpeaking, pipe id = [%u] is "
        "not available",
        pipe_id);
    return kFailure;
  }
  VELK_LOGF_TRACE(
      "[VelkVoiceChanelHelper]EnableInGameVoiceSpeaking, pipe id = [%u]",
      pipe_id);
  if (outside_->send_pipe && outside_->send_pipe(pipe_id, message)) {
    VELK_LOG_TRACE("[VelkVoiceChanelHelper]EnableInGameVoiceSpeaking, true");
    return kSuccess;
  }
  VELK_LOG_ERROR(
      "[VelkVoiceChanelHelper]EnableInGameVoiceSpeaking, send data failed");
  return kFailure;
}

// Sorts a voice push message into asking the game or joining directly. Other push types and text
// that does not parse are dropped. Every kind except auto-join goes to the game as an event, and
// an auto-join that fails the checks below is turned into the same event.
void VelkVoiceHelper::Pimpl::OnPlayerPushMsg(const std::string& msg,
                                             uint32_t type) {
  if (type != kVelkPushTypeVoice) return;
  // The text carries names the players chose: its length only.
  VELK_LOG_TRACE("[Voice][OnPlayerPushMsg]msg length = {}", msg.size());
  VoiceChannelInvitation invitation;
  if (!invitation.FromJson(msg)) return;
  if (invitation.type != kZPVoiceInviteKindAutoJoin) {
    AskGameAboutInvitation(invitation);
    return;
  }
  // Joining by itself opens the player's microphone to the channel: only for
  // a room owner or game-server host this game plays with, and never over a
  // channel the game holds a handle on itself. Anyone else only asks.
  bool ours = false;
  {
    // Looked up before FindChannel, because a channel joined for an earlier invitation is also in
    // the registry. Without this test a repeated invitation would look like a channel the game
    // holds itself.
    std::lock_guard<std::recursive_mutex> hold(invitation_lock_);
    ours = invitation_channels_.count(invitation.channel_id) != 0;
  }
  const bool held_by_game = !ours && FindChannel(invitation.channel_id);
  // A missing inviter hook counts as a refusal, so without one no channel is joined automatically.
  if (held_by_game || !outside_->trusts_auto_join_inviter ||
      !outside_->trusts_auto_join_inviter(invitation.inviter_id)) {
    VELK_LOG_TRACE(
        "[Voice][OnPlayerPushMsg]invitation asks the game: {}",
        held_by_game ? "the game holds the channel" : "inviter not trusted");
    AskGameAboutInvitation(invitation);
    return;
  }
  JoinForInvitation(invitation);
}

// Passes the invitation on as an event and joins nothing; the game can open the channel with the
// id it carries. Without a fire hook the invitation ends here.
void VelkVoiceHelper::Pimpl::AskGameAboutInvitation(
    const VoiceChannelInvitation& invitation) {
  RefreshIds();
  auto* event = new velk_event::VoiceChannelInviteEvent();
  event->velk_id = VelkID(velk_id_.load());
  event->game_id = VelkGameID(game_id_.load());
  event->result = kSuccess;
  event->inviter_name = invitation.inviter_name.c_str();
  event->channel_name = invitation.channel_name.c_str();
  event->voice_channel_id = VelkVoiceChannelID(invitation.channel_id);
  if (outside_->fire) {
    outside_->fire(event->get_event_id(), event);
  } else {
    delete event;
  }
}

// Asks for the overlay, opens the channel, starts the join and then keeps the handle. A failed
// step ends the sequence, and the game gets no event for it. No lock is held until the handle is
// stored.
void VelkVoiceHelper::Pimpl::JoinForInvitation(
    const VoiceChannelInvitation& invitation) {
  const VelkResult shown = ShowOverlayUI(true);
  if (shown != kSuccess) {
    VELK_LOG_ERROR("[Voice][OnPlayerPushMsg]ShowOverlayUI return {}",
                   static_cast<int32_t>(shown));
    return;
  }
  if (invitation.channel_id == 0) {
    VELK_LOG_ERROR(
        "[Voice][OnPlayerPushMsg]channel id is 0 when receiving invitation");
    return;
  }
  VelkResult opened = kFailure;
  // The downcast holds because OpenVoiceChannel returns either null or a new VelkVoiceChannel.
  auto* handle = static_cast<VelkVoiceChannel*>(
      OpenVoiceChannel(invitation.channel_id,
                       VelkString(invitation.channel_name.c_str()), &opened));
  if (handle == nullptr || opened != kSuccess) {
    VELK_LOG_ERROR(
        "[Voice][OnPlayerPushMsg]open channel failed with {} when receiving "
        "invitation",
        static_cast<int32_t>(opened));
    return;
  }
  // Set before the join, so that it is already in force when the join brings its first events. The
  // game did not ask for this channel and has no handle for it.
  handle->SuppressEvents();
  const VelkResult joined = handle->AsyncJoinVoiceChannel(VelkString());
  if (joined != kSuccess) {
    VELK_LOG_ERROR(
        "[Voice][OnPlayerPushMsg]join channel failed with {} when receiving "
        "invitation",
        static_cast<int32_t>(joined));
    // The handle is not in the map yet, so nobody else would release it.
    handle->Release();
    return;
  }
  VELK_LOG_TRACE(
      "[Voice][OnPlayerPushMsg]join channel success when receiving invitation");
  std::lock_guard<std::recursive_mutex> hold(invitation_lock_);
  // Indexing creates a null entry for a new channel. From here on the map owns the handle, and
  // OnUserRemoved or Uninit ends it.
  VelkVoiceChannel*& entry = invitation_channels_[invitation.channel_id];
  if (entry != nullptr) {
    // The replaced handle shares the channel the new one joined: free it
    // without leaving.
    delete entry;
  }
  entry = handle;
}

// The facade.

namespace {
// An address inside the library, to find its folder (and libdsound.so).
const char kCaptureModuleAnchor = 0;
}  // namespace

// The language guarantees that the static is made once, even when several threads arrive together.
VelkVoiceHelper& VelkVoiceHelper::GetInstance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkVoiceHelper* const helper =
      new VelkVoiceHelper(VoiceOutside::Library());
  return *helper;
}

// Only stores the hooks. Nothing is registered or sent until a call needs the implementation.
VelkVoiceHelper::VelkVoiceHelper(VoiceOutside outside)
    : outside_(std::move(outside)) {}

VelkVoiceHelper::~VelkVoiceHelper() = default;

// Returns a shared pointer so that callers work with lock_ released and still keep the object
// alive.
std::shared_ptr<VelkVoiceHelper::Pimpl> VelkVoiceHelper::Implementation() {
  EnsureVoiceProtocol();
  std::lock_guard<std::mutex> hold(lock_);
  return pimpl_;
}

void VelkVoiceHelper::EnsureVoiceProtocol() {
  std::shared_ptr<Pimpl> made;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (pimpl_) return;
    // Copies outside_ instead of moving it, because EnsureVoiceCapture needs the fire hook later.
    pimpl_ = std::make_shared<Pimpl>(outside_);
    made = pimpl_;
  }
  // Outside the lock: a ready cross channel calls back into the helper.
  made->Init();
}

// Takes both pointers under the lock and shuts them down outside it, since lock_ is not recursive
// and teardown may come back into the helper. The capture pointer is moved out, so a later capture
// call makes a new object.
void VelkVoiceHelper::Finalize() {
  std::shared_ptr<Pimpl> pimpl;
  std::shared_ptr<VelkVoiceCapture> capture;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pimpl = pimpl_;
    capture = std::move(capture_);
  }
  if (pimpl) pimpl->Uninit();
  if (capture) capture->Shutdown();
}

// Create runs with lock_ held, so it must not call back into this helper. The implementation is
// neither needed nor started here.
std::shared_ptr<VelkVoiceCapture> VelkVoiceHelper::EnsureVoiceCapture() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!capture_) {
    VoiceCaptureOutside outside;
    outside.fire = outside_.fire;
    // The sound-server module beside the library, unless the setting names
    // the folder of another (the WAV stand-in of the sandbox and the tests).
    outside.module_dir = platform::EnvironmentOr(
        "VELK_SOUND_CAPTURE_DIR", platform::ModuleDirOf(&kCaptureModuleAnchor));
    capture_ = VelkVoiceCapture::Create(std::move(outside));
  }
  return capture_;
}

// Asks without making the object; false again after Finalize.
bool VelkVoiceHelper::HasVoiceCapture() {
  std::lock_guard<std::mutex> hold(lock_);
  return capture_ != nullptr;
}

// Reads pimpl_ directly instead of calling Implementation(), which would start the voice protocol
// on the first frame for a game that never uses voice. The completions run outside lock_, so they
// may call the helper.
void VelkVoiceHelper::ExpireOverdueReplies() {
  std::shared_ptr<Pimpl> pimpl;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pimpl = pimpl_;
  }
  if (pimpl) pimpl->ExpireOverdueReplies();
}

IVelkVoiceChannel* VelkVoiceHelper::AsyncCreateVoiceChannel(
    const CreateVoiceChannelOption& options, const VelkString& channel_name,
    const VelkString& user_data, VelkResult* result) {
  auto pimpl = Implementation();
  return pimpl ? pimpl->AsyncCreateVoiceChannel(options, channel_name,
                                                user_data, result)
               : nullptr;
}

IVelkVoiceChannel* VelkVoiceHelper::OpenVoiceChannel(
    const VelkVoiceChannelID& voice_channel_id, const VelkString& channel_name,
    VelkResult* result) {
  auto pimpl = Implementation();
  return pimpl ? pimpl->OpenVoiceChannel(voice_channel_id.id, channel_name,
                                         result)
               : nullptr;
}

VelkVoiceSpeakerState VelkVoiceHelper::GetSpeakerState() {
  auto pimpl = Implementation();
  return pimpl ? pimpl->GetSpeakerState() : kVelkVoiceSpeakerStateUnknown;
}

// Success means the request went out; the speaker state follows with the reply.
VelkResult VelkVoiceHelper::MuteSpeaker() {
  auto pimpl = Implementation();
  return pimpl ? pimpl->SetSpeakerState(kVelkVoiceSpeakerStateMuted) : kFailure;
}

VelkResult VelkVoiceHelper::ResumeSpeaker() {
  auto pimpl = Implementation();
  return pimpl ? pimpl->SetSpeakerState(kVelkVoiceSpeakerStateOn) : kFailure;
}

// Like the other capture calls, this bypasses the implementation. The temporary shared pointer
// lives until the call returns, so a Finalize on another thread cannot destroy the capture object
// in the middle of it.
VelkResult VelkVoiceHelper::SetupVoiceCapture(
    const VelkVoiceCaptureOption& options, VelkCaptureVoiceCallback callback) {
  return EnsureVoiceCapture()->SetupVoiceCapture(options.voice_data_format,
                                                 callback);
}

VelkResult VelkVoiceHelper::StartVoiceCapturing(uint32_t duration_milliseconds,
                                                bool repeat) {
  return EnsureVoiceCapture()->StartVoiceCapturing(duration_milliseconds,
                                                   repeat);
}

// Makes the capture object if there is none yet, so stopping before any setup still has an object
// to answer.
VelkResult VelkVoiceHelper::StopVoiceCapturing() {
  return EnsureVoiceCapture()->Stop(false, false);
}

VelkResult VelkVoiceHelper::GetCapturedVoiceData(
    void* buffer, uint32_t size, uint32_t* encoded_bytes_written) {
  return EnsureVoiceCapture()->GetCapturedVoiceData(buffer, size,
                                                    encoded_bytes_written);
}

VelkResult VelkVoiceHelper::DecodeVoice(const void* encoded_buffer,
                                        uint32_t encoded_length,
                                        void* pcm_buffer,
                                        uint32_t pcm_buffer_length,
                                        uint32_t* pcm_written) {
  return EnsureVoiceCapture()->DecodeVoice(encoded_buffer, encoded_length,
                                           pcm_buffer, pcm_buffer_length,
                                           pcm_written);
}

// The format is fixed: the capture object is made, as for every capture
// slot, but not asked.
VelkResult VelkVoiceHelper::GetVoiceCaptureSpecification(
    VelkVoiceCaptureSpecification* spec) {
  EnsureVoiceCapture();
  return FillVoiceCaptureSpecification(spec);
}

VelkResult VelkVoiceHelper::EnableInGameVoiceSpeaking(bool can_speak) {
  auto pimpl = Implementation();
  return pimpl ? pimpl->EnableInGameVoiceSpeaking(can_speak) : kFailure;
}

VelkResult VelkVoiceHelper::SetPlayerNicknameInVoiceChannel(
    const VelkString& nickname) {
  auto pimpl = Implementation();
  return pimpl ? pimpl->SetPlayerNicknameInVoiceChannel(nickname) : kFailure;
}

VelkResult VelkVoiceHelper::SetPushToTalkKeyInVoiceChannel(
    uint32_t push_to_talk_key) {
  auto pimpl = Implementation();
  return pimpl ? pimpl->SetPushToTalkKeyInVoiceChannel(push_to_talk_key)
               : kFailure;
}

uint32_t VelkVoiceHelper::GetPushToTalkKeyInVoiceChannel() {
  auto pimpl = Implementation();
  return pimpl ? pimpl->GetPushToTalkKeyInVoiceChannel() : 0;
}

// Repeating the current value returns success without sending anything.
VelkResult VelkVoiceHelper::ShowOverlayUI(bool show) {
  auto pimpl = Implementation();
  return pimpl ? pimpl->ShowOverlayUI(show) : kFailure;
}

}  // namespace velk
