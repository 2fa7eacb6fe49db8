/// \file
/// Voice records and events: what a game passes to the voice calls and what
/// they report. Both SDK libraries and the game declare these alike: members in
/// this order, defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_VOICE_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_VOICE_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// Where a channel stands. 10 is never stored: GetJoinState reports it while
/// the voice client's network is broken.
enum VelkVoiceChannelJoinState : int32_t {
  kVelkVoiceChannelJoinStateNone = 0,
  kVelkVoiceChannelJoinStateCreating = 1,
  kVelkVoiceChannelJoinStateCreated = 2,
  kVelkVoiceChannelJoinStateCreateFailed = 3,
  kVelkVoiceChannelJoinStateJoining = 4,
  kVelkVoiceChannelJoinStateJoined = 5,
  kVelkVoiceChannelJoinStateJoinFailed = 6,
  kVelkVoiceChannelJoinStateLeaving = 7,
  kVelkVoiceChannelJoinStateLeft = 8,
  kVelkVoiceChannelJoinStateLeaveFailed = 9,
  kVelkVoiceChannelJoinStateNetworkBroken = 10,
};

/// Whether a member may speak (VelkVoiceChannelUserSpeakingState).
enum VelkVoiceChannelSpeakingLimit : int32_t {
  kVelkVoiceChannelSpeakingLimitNone = 0,      ///< may speak
  kVelkVoiceChannelSpeakingLimitDisabled = 1,  ///< speech disabled by the owner
};

/// The player's speaker (IVelkVoiceHelper::GetSpeakerState).
enum VelkVoiceSpeakerState : int32_t {
  kVelkVoiceSpeakerStateUnknown = 0,  ///< not reported yet
  kVelkVoiceSpeakerStateMuted = 1,    ///< muted
  kVelkVoiceSpeakerStateOn = 2,       ///< on
};

/// The `reason` of event 19004. After a removal by another member it is the
/// removal's own type as the voice client reports it.
enum VelkVoiceChannelLeaveReason : int32_t {
  kVelkVoiceChannelLeaveReasonChannelClosed = 1,
  kVelkVoiceChannelLeaveReasonRemoved = 2,
  kVelkVoiceChannelLeaveReasonLeft = 3,
};

/// How the game's own capture delivers voice.
struct VelkVoiceCaptureOption {
  uint32_t voice_data_format = 0;  ///< 0 PCM, 1 Opus
};

/// The format of captured voice. channels 0 means mono.
struct VelkVoiceCaptureSpecification {
  uint32_t capture_format = 0;          ///< 0 PCM, 1 Opus
  uint32_t bits_per_sample = 16;        ///< bits of one sample
  uint32_t samples_per_second = 11025;  ///< the sample rate
  uint32_t channels = 0;                ///< 0 mono
};

/// How IVelkVoiceHelper::AsyncCreateVoiceChannel makes a channel.
struct CreateVoiceChannelOption {
  bool join_channel_after_created = false;  ///< join it once created (19003)
};

/// Whether one member may speak.
struct VelkVoiceChannelUserSpeakingState {
  VelkID user_id;              ///< the member
  int32_t speaking_limit = 0;  ///< a VelkVoiceChannelSpeakingLimit
};

namespace velk_event {

/// Event 19001, the answer of IVelkVoiceHelper::AsyncCreateVoiceChannel. The
/// library owns it; it lives until the handler returns.
class CreateVoiceChannelResult
    : public VelkEvent<kVelkEventVoiceChannelCreateResult> {
 public:
  VelkVoiceChannelID voice_channel_id;  ///< the new channel
};

/// Event 19003, the answer of IVelkVoiceChannel::AsyncJoinVoiceChannel (and
/// of a creation that joins). The library owns it; it lives until the handler
/// returns.
class JoinVoiceChannelResult
    : public VelkEvent<kVelkEventVoiceChannelJoinedResult> {
 public:
  VelkVoiceChannelID voice_channel_id;  ///< the channel
  /// The channel the player was already in, when that refused the join.
  VelkVoiceChannelID already_joined_channel_id;
};

/// Event 19004: the player left the channel
/// (IVelkVoiceChannel::AsyncLeaveVoiceChannel, CloseChannel, or a removal by
/// the owner). The library owns it; it lives until the handler returns.
class LeaveVoiceChannelResult
    : public VelkEvent<kVelkEventVoiceChannelLeaveResult> {
 public:
  VelkVoiceChannelID voice_channel_id;  ///< the channel
  int32_t reason = 0;                   ///< a VelkVoiceChannelLeaveReason
};

/// Event 19005, the answer of IVelkVoiceChannel::AsyncAddUsers. The library
/// owns it; it lives until the handler returns.
class VoiceChannelAddUsersResult
    : public VelkEvent<kVelkEventVoiceChannelAddUsersResult> {
 public:
  VelkVoiceChannelID voice_channel_id;  ///< the channel
  VelkArray<VelkID> success_ids;        ///< the players reached
  VelkArray<VelkID> failed_ids;         ///< the players not reached
};

/// Event 19006, the answer of IVelkVoiceChannel::AsyncRemoveUsers and
/// CloseChannel. The library owns it; it lives until the handler returns.
class VoiceChannelRemoveUsersResult
    : public VelkEvent<kVelkEventVoiceChannelRemoveUsersResult> {
 public:
  VelkVoiceChannelID voice_channel_id;  ///< the channel
  VelkArray<VelkID> success_ids;        ///< the members removed
  VelkArray<VelkID> failed_ids;         ///< the members not removed
};

/// Event 19007, raised by another player's invitation (their
/// IVelkVoiceChannel::AsyncAddUsers; no call of this game asks for it): the
/// game may open the channel and join. The library owns it; it lives until the
/// handler returns.
class VoiceChannelInviteEvent
    : public VelkEvent<kVelkEventVoiceChannelInviteEvent> {
 public:
  VelkString inviter_name;              ///< the inviter's nickname
  VelkString channel_name;              ///< the channel's name
  VelkVoiceChannelID voice_channel_id;  ///< the channel
};

/// Event 19008, raised by the voice client (no call asks for it): the
/// channel's members changed. The class name is spelled so in every binding;
/// do not correct it. The library owns it; it lives until the handler returns.
class VoiceChannelMemeberChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelMemberChangedEvent> {
 public:
  VelkVoiceChannelID voice_channel_id;  ///< the channel
  VelkArray<VelkID> member_ids;         ///< the members now
};

/// Event 19010, after IVelkVoiceHelper::SetPushToTalkKeyInVoiceChannel or
/// the voice client's own change: the push-to-talk key changed. The library
/// owns it; it lives until the handler returns.
class VoiceChannelPushToTalkKeyChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelPushToTalkKeyChangedEvent> {
 public:
  uint32_t push_to_talk_hot_key = 0;  ///< the key, a virtual-key code
};

/// Event 19009, after IVelkVoiceChannel::AsyncSetUsersSpeakingState or the
/// owner's change: members' speaking limits changed. The library owns it; it
/// lives until the handler returns.
class VoiceChannelUsersSpeakingStateChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelUsersSpeakingStateChangedEvent> {
 public:
  VelkVoiceChannelID voice_channel_id;  ///< the channel
  /// The members' limits now.
  VelkArray<VelkVoiceChannelUserSpeakingState> users_speaking_state;
};

/// Event 19011, raised by the voice client (no call asks for it): who speaks
/// changed. The library owns it; it lives until the handler returns.
class VoiceChannelSpeakingUsersChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelSpeakingUsersChangedEvent> {
 public:
  VelkVoiceChannelID voice_channel_id;   ///< the channel
  VelkArray<VelkID> speaking_users;      ///< the members speaking now
  VelkArray<VelkID> not_speaking_users;  ///< the members silent now
};

/// Event 19002, raised by the game's own voice capture
/// (IVelkVoiceHelper::StartVoiceCapturing) when captured voice waits for
/// GetCapturedVoiceData. The library owns it; it lives until the handler
/// returns.
class VoiceDataCapturedEvent
    : public VelkEvent<kVelkEventVoiceChannelDataCaptured> {
 public:
  bool is_last_package = false;  ///< the capture ended with this package
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_VOICE_TYPES_H_
