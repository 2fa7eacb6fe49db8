// One voice channel as the voice client runs it: its join state machine,
// member list, speaking states and owner, the commands every channel
// operation sends and the completions that turn the replies into events
// 19001, 19003 to 19006, 19008, 19009 and 19011.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CHANNEL_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CHANNEL_PIMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/voice/velk_voice_channel.h"
#include "sdk/modules/velk_sdk_game/voice/velk_zp_voice_protocol.h"
#include "sdk/modules/velk_sdk_game/voice/voice_outside.h"
#include "sdk/modules/velk_sdk_game/voice/zp_voice_protocol_helper.h"

namespace velk {

// The invitation kinds: 0 asks the invitee's game (event 19007), 1 joins by
// itself.
inline constexpr int32_t kZPVoiceInviteKindAsk = 0;
inline constexpr int32_t kZPVoiceInviteKindAutoJoin = 1;

// What a channel asks of the voice helper. Implemented by the helper's
// implementation; called from any thread.
class VoiceChannelInnerHelper {
 public:
  virtual ~VoiceChannelInnerHelper() = default;
  virtual void OnChannelCreated(
      const std::shared_ptr<VelkVoiceChannel::Pimpl>& channel) = 0;
  virtual void OnChannelReleased(uint64_t channel_id) = 0;
  virtual std::string GetNickname() = 0;
};

// Operations come from game threads, completions and notifications on the
// cross channel's delivery thread, the invitation task on a pool worker.
// Three locks, never two at once and none while a command is sent: the
// state lock (join state), the member lock (members) and the speaking lock
// (self speaking). Events are built under the member lock and fired after.
class VelkVoiceChannel::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  Pimpl(std::shared_ptr<ZPVoiceProtocolHelper> protocol,
        std::shared_ptr<VoiceChannelInnerHelper> inner,
        std::shared_ptr<const VoiceOutside> outside, uint64_t game_id,
        uint64_t velk_id, uint64_t channel_id, const VelkString& name);
  ~Pimpl();

  VelkResult Create(const CreateVoiceChannelOption& options,
                    const VelkString& user_data);
  uint64_t ChannelId() const { return channel_id_.load(); }
  const VelkString& Name() const { return name_; }
  VelkVoiceChannelJoinState GetJoinState();
  VelkResult AsyncJoinVoiceChannel(const VelkString& user_data);
  // `release_mode`: from Release, whose refusal 20011 fires nothing.
  VelkResult AsyncLeaveVoiceChannel(const VelkString& user_data,
                                    bool release_mode);
  VelkResult GetUsers(VelkArray<VelkID>* user_list);
  VelkResult AsyncAddUsers(const std::vector<uint64_t>& user_list, int32_t kind,
                           const VelkString& user_data);
  VelkResult AsyncRemoveUsers(const std::vector<uint64_t>& user_list,
                              int32_t reason, const VelkString& user_data);
  VelkResult CloseChannel();
  VelkResult SetSelfSpeaking(bool speaking);
  bool IsSelfSpeaking();
  VelkResult AsyncSetUsersSpeakingState(
      const VelkArray<VelkVoiceChannelUserSpeakingState>& states,
      const VelkString& user_data);
  VelkResult GetUsersSpeakingState(
      VelkArray<VelkVoiceChannelUserSpeakingState>* states);
  VelkResult GetSpeakingUsers(VelkArray<VelkID>* speaking,
                              VelkArray<VelkID>* not_speaking);
  bool IsOwner();
  void SuppressEvents() { events_suppressed_ = true; }

  // Notifications the voice helper routes here by channel id.
  void OnMembersChanged(const ZPVoiceRoomUserChangedNotify& notify);
  void OnMemberSpeakingChanged(const ZPVoiceUserStatusChangedNotify& notify);
  void OnRemovedFromChannel(const ZPVoiceUserRemovedNotify& notify);

  // Pool worker: the invitations of AsyncAddUsers.
  void InviteUsers(const std::vector<uint64_t>& ids,
                   const VelkString& user_data, int32_t kind);

 private:
  void SetJoinState(VelkVoiceChannelJoinState state);
  // The state a send moves to, set before the send; UndoState puts the old
  // one back when the send failed and no reply has moved it since.
  VelkVoiceChannelJoinState EnterState(VelkVoiceChannelJoinState state);
  void UndoState(VelkVoiceChannelJoinState entered,
                 VelkVoiceChannelJoinState before);
  bool IsInChannel();
  bool IsBroken() const { return protocol_->IsNetworkBroken(); }
  bool HasReceivedMember();
  void ResetMembers();
  // Fills the base fields and fires, unless suppressed (19008 always goes).
  void Fire(EventBase* event, int32_t result, const VelkString& user_data);
  VelkResult LeaveAndReport(std::vector<uint64_t> success,
                            std::vector<uint64_t> failed,
                            const VelkString& user_data, int32_t reason);
  void FireRemoveResult(int32_t result, const VelkString& user_data,
                        const std::vector<uint64_t>& success,
                        const std::vector<uint64_t>& failed);

  const std::shared_ptr<ZPVoiceProtocolHelper> protocol_;
  const std::shared_ptr<VoiceChannelInnerHelper> inner_;
  const std::shared_ptr<const VoiceOutside> outside_;
  const uint64_t game_id_;
  const uint64_t velk_id_;
  std::atomic<uint64_t> channel_id_;
  const VelkString name_;
  std::mutex state_lock_;
  VelkVoiceChannelJoinState join_state_ = kVelkVoiceChannelJoinStateNone;
  std::atomic<bool> join_after_create_{false};
  std::mutex member_lock_;
  std::vector<ZPVoiceMember> members_;
  std::atomic<bool> events_suppressed_{false};
  std::mutex speaking_lock_;
  bool self_speaking_ = false;
  std::atomic<uint64_t> owner_id_{0};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CHANNEL_PIMPL_H_
