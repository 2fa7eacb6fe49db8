/// \file
/// Voice channels for the game: the voice helper (factory slot 21) creates and
/// opens channels that the platform's voice client runs, and sets the player's
/// speaker, nickname, push-to-talk key and voice overlay; a channel handle
/// joins, leaves, lists members and speaking states and invites players.
#ifndef VELK_SDK_PUBLIC_VELK_VOICE_H_
#define VELK_SDK_PUBLIC_VELK_VOICE_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_voice_types.h"

namespace velk {

/// The game's own capture callback: format 0 PCM or 1 Opus, the buffer valid
/// only during the call, on the capture thread.
typedef void (*VelkCaptureVoiceCallback)(uint32_t format, bool is_last_package,
                                         const void* data, uint32_t length);

/// One voice channel, from AsyncCreateVoiceChannel or OpenVoiceChannel. Calls
/// come from any game thread; results arrive as events in VelkFireEvents.
/// Release leaves the channel (when joined) and frees the handle; several
/// handles may share one channel. Every call answers 20012 while the voice
/// client reports a broken network, where noted. The order of the operations
/// is the binary interface; do not reorder.
class IVelkVoiceChannel : public IVelkComponent {
 public:
  /// 0 until the voice client has created the channel (event 19001).
  virtual VelkVoiceChannelID GetVoiceChannelID() = 0;
  /// The channel's name; valid while the handle lives.
  virtual const VelkString& GetVoiceChannelName() = 0;
  /// 10 while the voice client's network is broken.
  virtual VelkVoiceChannelJoinState GetJoinState() = 0;
  /// Joins the channel in the voice client.
  /// Answered by event 19003 kVelkEventVoiceChannelJoinedResult
  /// (velk_event::JoinVoiceChannelResult).
  /// Results: 0 sent; kErrorVoiceNetworkBroken (20012) while the network is
  /// broken; kResultVoiceCrossMissing (20009) without a voice client;
  /// kFailure (1) when the command was not sent.
  virtual VelkResult AsyncJoinVoiceChannel(const VelkString& user_data) = 0;
  /// Leaves the channel.
  /// Answered by event 19004 kVelkEventVoiceChannelLeaveResult
  /// (velk_event::LeaveVoiceChannelResult, reason 3).
  /// Results: 0 sent; kErrorVoiceChannelNotJoined (20011) when not in the
  /// channel; kErrorVoiceNetworkBroken (20012); kResultVoiceCrossMissing
  /// (20009); kFailure (1) when not sent.
  virtual VelkResult AsyncLeaveVoiceChannel(const VelkString& user_data) = 0;
  /// Replaces `*user_list` with the members' ids. Results: 0;
  /// kErrorInvalidParam (2) for a null output; kErrorVoiceChannelNotJoined
  /// (20011) when not in the channel; kErrorVoiceMemberListNotReceived
  /// (20010) before the member list came; kErrorVoiceNetworkBroken (20012).
  virtual VelkResult GetUsers(VelkArray<VelkID>* user_list) = 0;
  /// Invites players: they get event 19007 and may join.
  /// Answered by event 19005 kVelkEventVoiceChannelAddUsersResult
  /// (velk_event::VoiceChannelAddUsersResult: who was reached).
  /// Results: 0 sent; kErrorInvalidParam (2) for an empty list;
  /// kErrorVoiceChannelNotJoined (20011) when not in the channel;
  /// kErrorVoiceNetworkBroken (20012).
  virtual VelkResult AsyncAddUsers(const VelkArray<VelkID>& user_list,
                                   const VelkString& user_data) = 0;
  /// The owner removes members (himself too: he then leaves, event 19004
  /// reason 2).
  /// Answered by event 19006 kVelkEventVoiceChannelRemoveUsersResult
  /// (velk_event::VoiceChannelRemoveUsersResult).
  /// Results: 0 sent; kErrorInvalidParam (2) for an empty list (or for no
  /// member among them, with event 19006); kErrorVoiceChannelNotJoined
  /// (20011); kErrorVoiceMemberListNotReceived (20010);
  /// kErrorVoiceNotChannelOwner (20015) when not the owner;
  /// kErrorVoiceNetworkBroken (20012).
  virtual VelkResult AsyncRemoveUsers(const VelkArray<VelkID>& user_list,
                                      const VelkString& user_data) = 0;
  /// The owner removes every member and leaves: events 19006 and 19004
  /// reason 1, fired in that order; a frame pass hands out waiting events
  /// by ascending id, so the game sees 19004 first when both wait.
  /// Results: 0 sent; kErrorVoiceChannelNotJoined (20011);
  /// kErrorVoiceNetworkBroken (20012); kErrorVoiceMemberListNotReceived
  /// (20010); kErrorVoiceNotChannelOwner (20015).
  virtual VelkResult CloseChannel() = 0;
  /// Starts or stops the player's own speaking; no event. Results: 0;
  /// kErrorVoiceChannelNotJoined (20011) when not in the channel.
  virtual VelkResult SetSelfSpeaking(bool speaking) = 0;
  /// Whether the player speaks (SetSelfSpeaking).
  virtual bool IsSelfSpeaking() = 0;
  /// The owner allows or forbids members to speak; event 19009
  /// kVelkEventVoiceChannelUsersSpeakingStateChangedEvent
  /// (velk_event::VoiceChannelUsersSpeakingStateChangedEvent) follows when a
  /// limit changed. Results: 0 sent; kErrorVoiceNetworkBroken (20012);
  /// kErrorVoiceChannelNotJoined (20011); kErrorInvalidParam (2) for an
  /// empty list; kErrorVoiceMemberListNotReceived (20010).
  virtual VelkResult AsyncSetUsersSpeakingState(
      const VelkArray<VelkVoiceChannelUserSpeakingState>& states,
      const VelkString& user_data) = 0;
  /// Replaces `*states` with the members' speaking limits. Results: 0;
  /// kErrorVoiceChannelNotJoined (20011); kErrorInvalidParam (2) for a null
  /// output; kErrorVoiceMemberListNotReceived (20010).
  virtual VelkResult GetUsersSpeakingState(
      VelkArray<VelkVoiceChannelUserSpeakingState>* states) = 0;
  /// Appends (does not clear) the members who speak and who do not; either
  /// array may be null. Results: 0; kErrorInvalidParam (2) when both are
  /// null; kErrorVoiceChannelNotJoined (20011);
  /// kErrorVoiceMemberListNotReceived (20010).
  virtual VelkResult GetSpeakingUsers(
      VelkArray<VelkID>* speaking_users,
      VelkArray<VelkID>* not_speaking_users) = 0;
  /// False until the member list has named the player as owner.
  virtual bool IsOwner() = 0;
};

/// The voice helper: IVelkFactory::VelkVoiceHelper (slot 21) answers it. The
/// process-wide voice helper; the game never deletes it. Calls come from
/// any game thread. Commands go to the voice client, which answers later; a
/// result of 0 means only that the command was handed over (20009: no voice
/// client, 1: not sent). The order of the operations is the binary interface;
/// do not reorder.
class IVelkVoiceHelper {
 public:
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkVoiceHelper() = default;
  /// Creates a channel in the voice client and hands its handle, owned by
  /// the caller, out at once (whatever `result` says).
  /// Answered by event 19001 kVelkEventVoiceChannelCreateResult
  /// (velk_event::CreateVoiceChannelResult) when the voice client created
  /// the channel; with `join_channel_after_created`, event 19003 follows.
  /// `result`, when given, receives: 0 sent; kErrorVoiceNetworkBroken
  /// (20012); kResultVoiceCrossMissing (20009) without a voice client;
  /// kFailure (1) when not sent; kResultOfflineMode (8) offline, where the
  /// answer is null.
  virtual IVelkVoiceChannel* AsyncCreateVoiceChannel(
      const CreateVoiceChannelOption& options, const VelkString& channel_name,
      const VelkString& user_data, VelkResult* result) = 0;
  /// A handle, owned by the caller, on an existing channel (nothing is
  /// sent; join it next). Null, with `result` kErrorInvalidParam (2) for id
  /// 0 or kResultOfflineMode (8) offline.
  virtual IVelkVoiceChannel* OpenVoiceChannel(
      const VelkVoiceChannelID& voice_channel_id,
      const VelkString& channel_name, VelkResult* result) = 0;
  /// 0 until the voice client has reported it.
  virtual VelkVoiceSpeakerState GetSpeakerState() = 0;
  /// Mutes the player's speaker in the voice client; GetSpeakerState tells
  /// once the client agreed. Results: 0 sent; kResultVoiceCrossMissing
  /// (20009) without a voice client; kFailure (1) when the command was not
  /// sent.
  virtual VelkResult MuteSpeaker() = 0;
  /// Turns the player's speaker on again. Results as MuteSpeaker.
  virtual VelkResult ResumeSpeaker() = 0;
  /// Sets up the game's own microphone capture (11025 Hz mono 16-bit, in
  /// packets of 40 to 400 ms): PCM (0) or Opus (1), and the callback, called
  /// on the capture thread. Without a callback, event 19002
  /// kVelkEventVoiceChannelDataCaptured (velk_event::VoiceDataCapturedEvent)
  /// tells that data waits for GetCapturedVoiceData. A change of format
  /// drops what waits. Results: 0; kErrorVoiceCaptureIsRecording (20003)
  /// while capturing.
  virtual VelkResult SetupVoiceCapture(
      const VelkVoiceCaptureOption& options,
      VelkCaptureVoiceCallback callback = nullptr) = 0;
  /// Starts capture; without `repeat` it ends after one packet, which
  /// carries `is_last_package`. A lost device fires event 19002 with
  /// kErrorVoiceCaptureDeviceLost (20002).
  /// First: SetupVoiceCapture, on the first start and after a lost device.
  /// Results: 0 started; kErrorInvalidParam (2) for a duration not a
  /// multiple of 40 in 40 to 400; kErrorVoiceCaptureInitFailed (20001)
  /// without a device or set-up; kErrorVoiceCaptureDeviceLost (20002) when
  /// the device would not start; kErrorVoiceCaptureIsRecording (20003) when
  /// already capturing.
  virtual VelkResult StartVoiceCapturing(uint32_t duration_milliseconds = 120,
                                         bool repeat = true) = 0;
  /// Stops the device; the capture thread ends by itself. Results: 0;
  /// kErrorVoiceCaptureNotRecording (20004) when not capturing.
  virtual VelkResult StopVoiceCapturing() = 0;
  /// Copies waiting data as one voice data buffer (8-byte header: length,
  /// version 0, format; then PCM, or whole Opus packets); a null buffer asks
  /// the size needed. Results: 0 all copied; kErrorVoiceCaptureMoreData
  /// (20006) part copied, the rest waits; kErrorBufferTooSmall (4) the
  /// buffer takes nothing; kErrorVoiceCaptureNoData (20005) nothing yet,
  /// also after a StartVoiceCapturing that failed (its 20001 already told
  /// the failure); kErrorVoiceCaptureDeviceLost (20002) the device was lost;
  /// kErrorVoiceCaptureNotRecording (20004) capture ended;
  /// kErrorVoiceCaptureInitFailed (20001) before the first
  /// StartVoiceCapturing that set up a device, before any other test;
  /// kErrorInvalidParam (2) both pointers null.
  virtual VelkResult GetCapturedVoiceData(void* buffer, uint32_t size,
                                          uint32_t* encoded_bytes_written) = 0;
  /// Turns a voice data buffer (this player's or another's) into PCM; a null
  /// `pcm_buffer` asks the size to give. The PCM is 16-bit mono at 11025 Hz
  /// (GetVoiceCaptureSpecification): play it at that rate, or resample it to
  /// the output's rate first. The Opus frames inside are not a standard
  /// stream: the 11025 Hz samples went into a codec set up for 48000 Hz as
  /// they are (each packet's last frame padded with silence), so a standard
  /// Opus decoder played at 48000 Hz sounds 4.35 times too high and too
  /// short: 1 s of capture in 200 ms packets plays as 0.4 s. Players of this
  /// format rely on it, so it stays: decode with DecodeVoice, or take a
  /// decoder's samples, keep as many as the packet head's PCM byte count
  /// (after its lookahead), and play them at 11025 Hz. Results: 0;
  /// kErrorBufferTooSmall
  /// (4) for a `pcm_buffer` too small; kErrorVoiceCaptureInvalidData (20008)
  /// for data that is not a voice data buffer; kErrorInvalidParam (2) for a
  /// null input.
  virtual VelkResult DecodeVoice(const void* encoded_buffer,
                                 uint32_t encoded_length, void* pcm_buffer,
                                 uint32_t pcm_buffer_length,
                                 uint32_t* pcm_written) = 0;
  /// The capture format: PCM, 16 bits, 11025 Hz, mono. Results: 0;
  /// kErrorInvalidParam (2) for a null `spec`.
  virtual VelkResult GetVoiceCaptureSpecification(
      VelkVoiceCaptureSpecification* spec) = 0;
  /// Tells the platform client whether the game lets the player speak.
  /// Results: 0 sent; kFailure (1) when the game's pipe is not there or the
  /// send failed.
  virtual VelkResult EnableInGameVoiceSpeaking(bool can_speak) = 0;
  /// The name other members see and invitations carry. Results: 0 sent;
  /// kErrorInvalidParam (2) for an empty name.
  virtual VelkResult SetPlayerNicknameInVoiceChannel(
      const VelkString& nickname) = 0;
  /// Sets the push-to-talk key, a virtual-key code; event 19010
  /// kVelkEventVoiceChannelPushToTalkKeyChangedEvent
  /// (velk_event::VoiceChannelPushToTalkKeyChangedEvent) follows a change of
  /// the key. Results as MuteSpeaker.
  virtual VelkResult SetPushToTalkKeyInVoiceChannel(
      uint32_t push_to_talk_key) = 0;
  /// 0 until the voice client has reported it.
  virtual uint32_t GetPushToTalkKeyInVoiceChannel() = 0;
  /// Shows or hides the voice client's overlay. Results: 0 sent, or at once
  /// when it already is as asked; kResultVoiceCrossMissing (20009) without a
  /// voice client; kFailure (1) when the command was not sent.
  virtual VelkResult ShowOverlayUI(bool show) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_VOICE_H_
