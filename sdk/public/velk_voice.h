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
  /// Event 19003 answers. 0 sent, 20012 broken network, 20009 no voice
  /// client, 1 not sent.
  virtual VelkResult AsyncJoinVoiceChannel(const VelkString& user_data) = 0;
  /// Event 19004 (reason 3) answers. 20011 when not in the channel; 20012,
  /// 20009, 1 as above.
  virtual VelkResult AsyncLeaveVoiceChannel(const VelkString& user_data) = 0;
  /// Replaces `*user_list` with the members' ids. 2 null, 20011 not in the
  /// channel, 20010 member list not received yet, 20012.
  virtual VelkResult GetUsers(VelkArray<VelkID>* user_list) = 0;
  /// Invites players: they get event 19007 and may join. Event 19005 answers
  /// with who was reached. 2 empty list, 20011 not in the channel, 20012.
  virtual VelkResult AsyncAddUsers(const VelkArray<VelkID>& user_list,
                                   const VelkString& user_data) = 0;
  /// The owner removes members (himself too: he then leaves, event 19004
  /// reason 2). Event 19006 answers. 2 empty list (or no member among them,
  /// with 19006), 20011, 20010, 20015 not the owner, 20012.
  virtual VelkResult AsyncRemoveUsers(const VelkArray<VelkID>& user_list,
                                      const VelkString& user_data) = 0;
  /// The owner removes every member and leaves: 19006, then 19004 reason 1.
  /// 20011, 20012, 20010, 20015.
  virtual VelkResult CloseChannel() = 0;
  /// Starts or stops the player's own speaking; no event. 20011.
  virtual VelkResult SetSelfSpeaking(bool speaking) = 0;
  /// Whether the player speaks (SetSelfSpeaking).
  virtual bool IsSelfSpeaking() = 0;
  /// The owner allows or forbids members to speak; event 19009 follows when a
  /// limit changed. 20012, 20011, 2 empty list, 20010.
  virtual VelkResult AsyncSetUsersSpeakingState(
      const VelkArray<VelkVoiceChannelUserSpeakingState>& states,
      const VelkString& user_data) = 0;
  /// Replaces `*states`. 20011, 2 null, 20010.
  virtual VelkResult GetUsersSpeakingState(
      VelkArray<VelkVoiceChannelUserSpeakingState>* states) = 0;
  /// Appends (does not clear) the members who speak and who do not; either
  /// array may be null. 2 both null, 20011, 20010.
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
  /// A handle at once (whatever *result says), event 19001 when the voice
  /// client created the channel; with join_channel_after_created, 19003
  /// follows. *result: 0, 20012, 20009, 1. Null and 8 offline.
  virtual IVelkVoiceChannel* AsyncCreateVoiceChannel(
      const CreateVoiceChannelOption& options, const VelkString& channel_name,
      const VelkString& user_data, VelkResult* result) = 0;
  /// A handle on an existing channel (nothing is sent; join it next). Null
  /// with *result 2 for id 0, 8 offline.
  virtual IVelkVoiceChannel* OpenVoiceChannel(
      const VelkVoiceChannelID& voice_channel_id,
      const VelkString& channel_name, VelkResult* result) = 0;
  /// 0 until the voice client has reported it.
  virtual VelkVoiceSpeakerState GetSpeakerState() = 0;
  /// Mutes the player's speaker in the voice client.
  virtual VelkResult MuteSpeaker() = 0;
  /// Turns the player's speaker on again.
  virtual VelkResult ResumeSpeaker() = 0;
  /// The game's own microphone capture, 11025 Hz mono 16-bit, in packets of
  /// 40 to 400 ms. Setup chooses PCM (0) or Opus (1) and the callback (called
  /// on the capture thread; without one, event 19002
  /// kVelkEventVoiceChannelDataCaptured (velk_event::VoiceDataCapturedEvent)
  /// tells that data waits for GetCapturedVoiceData). 20003 while capturing, else 0; a change of
  /// format drops what waits.
  virtual VelkResult SetupVoiceCapture(
      const VelkVoiceCaptureOption& options,
      VelkCaptureVoiceCallback callback = nullptr) = 0;
  /// Starts capture (set-up comes first, on the first start and after a lost
  /// device). Without repeat it ends after one packet, which carries
  /// is_last_package. 0 started; 2 a duration not a multiple of 40 in 40 to
  /// 400; 20001 no device or set-up failed; 20002 the device would not start;
  /// 20003 already capturing. A lost device fires 19002 with 20002.
  virtual VelkResult StartVoiceCapturing(uint32_t duration_milliseconds = 120,
                                         bool repeat = true) = 0;
  /// Stops the device; the capture thread ends by itself. 0, or 20004 when
  /// not capturing.
  virtual VelkResult StopVoiceCapturing() = 0;
  /// Copies waiting data as one voice data buffer (8-byte header: length,
  /// version 0, format; then PCM, or whole Opus packets). A null buffer asks
  /// the size needed. 0 all copied; 20006 part copied, the rest waits; 4 the
  /// buffer takes nothing; 20005 nothing yet; 20002 the device was lost;
  /// 20004 capture ended; 20001 never started; 2 both pointers null.
  virtual VelkResult GetCapturedVoiceData(void* buffer, uint32_t size,
                                          uint32_t* encoded_bytes_written) = 0;
  /// Turns a voice data buffer (this player's or another's) into PCM. A null
  /// pcm_buffer asks the size to give. 0; 4 pcm_buffer too small; 20008 data
  /// that is not a voice data buffer; 2 null input.
  virtual VelkResult DecodeVoice(const void* encoded_buffer,
                                 uint32_t encoded_length, void* pcm_buffer,
                                 uint32_t pcm_buffer_length,
                                 uint32_t* pcm_written) = 0;
  /// The capture format: PCM, 16 bits, 11025 Hz, mono. 2 for a null spec.
  virtual VelkResult GetVoiceCaptureSpecification(
      VelkVoiceCaptureSpecification* spec) = 0;
  /// Tells the platform client whether the game lets the player speak
  /// (0 sent, 1 the game's pipe is not there or the send failed).
  virtual VelkResult EnableInGameVoiceSpeaking(bool can_speak) = 0;
  /// The name other members see and invitations carry. 2 for an empty name.
  virtual VelkResult SetPlayerNicknameInVoiceChannel(
      const VelkString& nickname) = 0;
  /// Event 19010 follows a change of the key. The key is a virtual-key code.
  virtual VelkResult SetPushToTalkKeyInVoiceChannel(
      uint32_t push_to_talk_key) = 0;
  /// 0 until the voice client has reported it.
  virtual uint32_t GetPushToTalkKeyInVoiceChannel() = 0;
  /// Shows or hides the voice client's overlay; 0 at once when it already
  /// is as asked.
  virtual VelkResult ShowOverlayUI(bool show) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_VOICE_H_
