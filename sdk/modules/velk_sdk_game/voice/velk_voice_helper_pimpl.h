// The voice helper's implementation: the channel registry, channel creation
// and opening, the routing of the voice client's notifications to channels,
// the player's speaker state, push-to-talk key, nickname and overlay switch,
// the in-game speaking switch (command 1031) and the invitations received as
// player push messages.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_HELPER_PIMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/cross/velk_cross_event_listener.h"
#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_channel_pimpl.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"
#include "sdk/modules/velk_sdk_game/voice/zp_voice_protocol_helper.h"

namespace velk {

// Public calls from any game thread; replies and notifications on the cross
// channel's delivery thread; push messages on the game thread. Locks, never
// two at once: the registry lock (registry and creating list), the
// invitation lock (invitation channels; a channel's own locks may be taken
// inside Release under it) and the nickname lock. None is held while a
// command is sent, except the invitation lock around a release.
class VelkVoiceHelper::Pimpl : public std::enable_shared_from_this<Pimpl>,
                               public ZPVoiceNotifyListener,
                               public VoiceChannelInnerHelper,
                               public IVelkPushMsgListener,
                               public IVelkCrossEventListener {
 public:
  explicit Pimpl(VoiceOutside outside);
  ~Pimpl() override;

  void Init();
  void Uninit();

  IVelkVoiceChannel* AsyncCreateVoiceChannel(
      const CreateVoiceChannelOption& options, const VelkString& channel_name,
      const VelkString& user_data, VelkResult* result);
  IVelkVoiceChannel* OpenVoiceChannel(uint64_t channel_id,
                                      const VelkString& channel_name,
                                      VelkResult* result);
  VelkVoiceSpeakerState GetSpeakerState() {
    return static_cast<VelkVoiceSpeakerState>(speaker_state_.load());
  }
  VelkResult SetSpeakerState(int32_t state);
  VelkResult EnableInGameVoiceSpeaking(bool can_speak);
  VelkResult SetPlayerNicknameInVoiceChannel(const VelkString& nickname);
  VelkResult SetPushToTalkKeyInVoiceChannel(uint32_t key);
  uint32_t GetPushToTalkKeyInVoiceChannel() { return push_to_talk_key_.load(); }
  VelkResult ShowOverlayUI(bool show);
  void ExpireOverdueReplies() { protocol_->ExpireOverdue(); }

  // ZPVoiceNotifyListener.
  void OnUserStatusChanged(
      const ZPVoiceUserStatusChangedNotify& notify) override;
  void OnRoomUserChanged(const ZPVoiceRoomUserChangedNotify& notify) override;
  void OnUserRemoved(const ZPVoiceUserRemovedNotify& notify) override;
  // VoiceChannelInnerHelper.
  void OnChannelCreated(
      const std::shared_ptr<VelkVoiceChannel::Pimpl>& channel) override;
  void OnChannelReleased(uint64_t channel_id) override;
  std::string GetNickname() override;
  // IVelkPushMsgListener.
  void OnPlayerPushMsg(const std::string& msg, uint32_t type) override;
  // IVelkCrossEventListener.
  void OnCrossReady() override;
  void OnCrossMessage(uint32_t app_id, const char* message_command,
                      const char* message_param) override;

  ZPVoiceProtocolHelper& Protocol() { return *protocol_; }

 private:
  void RefreshIds();
  void InitPlayerInfo();
  void OnPushToTalkKeyChanged(uint32_t key);
  std::shared_ptr<VelkVoiceChannel::Pimpl> FindChannel(uint64_t channel_id);
  std::shared_ptr<VelkVoiceChannel::Pimpl> MakeChannel(uint64_t channel_id,
                                                       const VelkString& name);
  void JoinForInvitation(const VoiceChannelInvitation& invitation);
  void AskGameAboutInvitation(const VoiceChannelInvitation& invitation);

  const std::shared_ptr<const VoiceOutside> outside_;
  const std::shared_ptr<ZPVoiceProtocolHelper> protocol_;
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> game_id_{0};
  std::atomic<uint64_t> velk_id_{0};
  std::atomic<int32_t> speaker_state_{0};
  std::atomic<uint32_t> push_to_talk_key_{0};
  std::atomic<bool> overlay_shown_{false};

  std::mutex registry_lock_;
  std::map<uint64_t, std::weak_ptr<VelkVoiceChannel::Pimpl>> registry_;
  std::vector<std::weak_ptr<VelkVoiceChannel::Pimpl>> creating_;

  std::recursive_mutex invitation_lock_;
  std::map<uint64_t, VelkVoiceChannel*> invitation_channels_;

  std::mutex nickname_lock_;
  std::string nickname_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_HELPER_PIMPL_H_
