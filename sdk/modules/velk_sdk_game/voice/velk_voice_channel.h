// A game's handle on one voice channel: a thin forwarder over the shared
// channel implementation (velk_voice_channel_pimpl.h). Several handles may
// share one implementation.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CHANNEL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CHANNEL_H_

#include <memory>
#include <vector>

#include "sdk/public/velk_voice.h"

namespace velk {

class VelkVoiceChannel : public IVelkVoiceChannel {
 public:
  class Pimpl;

  explicit VelkVoiceChannel(std::shared_ptr<Pimpl> pimpl);
  ~VelkVoiceChannel() override;

  uint64_t GetComponentVersion() override { return 0; }
  // Leaves the channel (silently when it was never joined), then deletes
  // the handle.
  int32_t Release() override;
  VelkVoiceChannelID GetVoiceChannelID() override;
  const VelkString& GetVoiceChannelName() override;
  VelkVoiceChannelJoinState GetJoinState() override;
  VelkResult AsyncJoinVoiceChannel(const VelkString& user_data) override;
  VelkResult AsyncLeaveVoiceChannel(const VelkString& user_data) override;
  VelkResult GetUsers(VelkArray<VelkID>* user_list) override;
  VelkResult AsyncAddUsers(const VelkArray<VelkID>& user_list,
                           const VelkString& user_data) override;
  VelkResult AsyncRemoveUsers(const VelkArray<VelkID>& user_list,
                              const VelkString& user_data) override;
  VelkResult CloseChannel() override;
  VelkResult SetSelfSpeaking(bool speaking) override;
  bool IsSelfSpeaking() override;
  VelkResult AsyncSetUsersSpeakingState(
      const VelkArray<VelkVoiceChannelUserSpeakingState>& states,
      const VelkString& user_data) override;
  VelkResult GetUsersSpeakingState(
      VelkArray<VelkVoiceChannelUserSpeakingState>* states) override;
  VelkResult GetSpeakingUsers(VelkArray<VelkID>* speaking_users,
                              VelkArray<VelkID>* not_speaking_users) override;
  bool IsOwner() override;

  // The channel's events (but 19008) no longer reach the game.
  void SuppressEvents();
  // The internal add-users entry of a game server: invites that join by
  // themselves, with empty user data. 1 without an implementation.
  VelkResult AsyncAddUsers(const std::vector<uint64_t>& user_list);

 private:
  std::shared_ptr<Pimpl> pimpl_;
  VelkString empty_name_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CHANNEL_H_
