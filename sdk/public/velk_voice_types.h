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

enum VelkVoiceChannelSpeakingLimit : int32_t {
  kVelkVoiceChannelSpeakingLimitNone = 0,      ///< may speak
  kVelkVoiceChannelSpeakingLimitDisabled = 1,  ///< speech disabled by the owner
};

enum VelkVoiceSpeakerState : int32_t {
  kVelkVoiceSpeakerStateUnknown = 0,
  kVelkVoiceSpeakerStateMuted = 1,
  kVelkVoiceSpeakerStateOn = 2,
};

/// The `reason` of event 19004. After a removal by another member it is the
/// removal's own type as the voice client reports it.
enum VelkVoiceChannelLeaveReason : int32_t {
  kVelkVoiceChannelLeaveReasonChannelClosed = 1,
  kVelkVoiceChannelLeaveReasonRemoved = 2,
  kVelkVoiceChannelLeaveReasonLeft = 3,
};

struct VelkVoiceCaptureOption {
  uint32_t voice_data_format = 0;
};

/// The format of captured voice. channels 0 means mono.
struct VelkVoiceCaptureSpecification {
  uint32_t capture_format = 0;
  uint32_t bits_per_sample = 16;
  uint32_t samples_per_second = 11025;
  uint32_t channels = 0;
};

struct CreateVoiceChannelOption {
  bool join_channel_after_created = false;
};

struct VelkVoiceChannelUserSpeakingState {
  VelkID user_id;
  int32_t speaking_limit = 0;
};

namespace velk_event {

class CreateVoiceChannelResult
    : public VelkEvent<kVelkEventVoiceChannelCreateResult> {
 public:
  VelkVoiceChannelID voice_channel_id;
};

class JoinVoiceChannelResult
    : public VelkEvent<kVelkEventVoiceChannelJoinedResult> {
 public:
  VelkVoiceChannelID voice_channel_id;
  /// The channel the player was already in, when that refused the join.
  VelkVoiceChannelID already_joined_channel_id;
};

class LeaveVoiceChannelResult
    : public VelkEvent<kVelkEventVoiceChannelLeaveResult> {
 public:
  VelkVoiceChannelID voice_channel_id;
  int32_t reason = 0;
};

class VoiceChannelAddUsersResult
    : public VelkEvent<kVelkEventVoiceChannelAddUsersResult> {
 public:
  VelkVoiceChannelID voice_channel_id;
  VelkArray<VelkID> success_ids;
  VelkArray<VelkID> failed_ids;
};

class VoiceChannelRemoveUsersResult
    : public VelkEvent<kVelkEventVoiceChannelRemoveUsersResult> {
 public:
  VelkVoiceChannelID voice_channel_id;
  VelkArray<VelkID> success_ids;
  VelkArray<VelkID> failed_ids;
};

class VoiceChannelInviteEvent
    : public VelkEvent<kVelkEventVoiceChannelInviteEvent> {
 public:
  VelkString inviter_name;
  VelkString channel_name;
  VelkVoiceChannelID voice_channel_id;
};

/// The class name is spelled so in every binding; do not correct it.
class VoiceChannelMemeberChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelMemberChangedEvent> {
 public:
  VelkVoiceChannelID voice_channel_id;
  VelkArray<VelkID> member_ids;
};

class VoiceChannelPushToTalkKeyChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelPushToTalkKeyChangedEvent> {
 public:
  uint32_t push_to_talk_hot_key = 0;
};

class VoiceChannelUsersSpeakingStateChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelUsersSpeakingStateChangedEvent> {
 public:
  VelkVoiceChannelID voice_channel_id;
  VelkArray<VelkVoiceChannelUserSpeakingState> users_speaking_state;
};

class VoiceChannelSpeakingUsersChangedEvent
    : public VelkEvent<kVelkEventVoiceChannelSpeakingUsersChangedEvent> {
 public:
  VelkVoiceChannelID voice_channel_id;
  VelkArray<VelkID> speaking_users;
  VelkArray<VelkID> not_speaking_users;
};

class VoiceDataCapturedEvent
    : public VelkEvent<kVelkEventVoiceChannelDataCaptured> {
 public:
  bool is_last_package = false;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_VOICE_TYPES_H_
