// The process-wide voice helper (factory slot 21): a thin facade over its
// implementation (velk_voice_helper_pimpl.h), made on first use of a voice
// call or of a voice push message.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_HELPER_H_

#include <memory>
#include <mutex>

#include "sdk/modules/velk_sdk_game/voice/velk_voice_capture.h"
#include "sdk/modules/velk_sdk_game/voice/voice_outside.h"
#include "sdk/public/velk_voice.h"

namespace velk {

// Any game thread. `lock_` guards the implementation and capture pointers
// only.
class VelkVoiceHelper : public IVelkVoiceHelper {
 public:
  class Pimpl;

  static VelkVoiceHelper& GetInstance();
  explicit VelkVoiceHelper(VoiceOutside outside);
  ~VelkVoiceHelper() override;

  IVelkVoiceChannel* AsyncCreateVoiceChannel(
      const CreateVoiceChannelOption& options, const VelkString& channel_name,
      const VelkString& user_data, VelkResult* result) override;
  IVelkVoiceChannel* OpenVoiceChannel(
      const VelkVoiceChannelID& voice_channel_id,
      const VelkString& channel_name, VelkResult* result) override;
  VelkVoiceSpeakerState GetSpeakerState() override;
  VelkResult MuteSpeaker() override;
  VelkResult ResumeSpeaker() override;
  VelkResult SetupVoiceCapture(const VelkVoiceCaptureOption& options,
                               VelkCaptureVoiceCallback callback) override;
  VelkResult StartVoiceCapturing(uint32_t duration_milliseconds,
                                 bool repeat) override;
  VelkResult StopVoiceCapturing() override;
  VelkResult GetCapturedVoiceData(void* buffer, uint32_t size,
                                  uint32_t* encoded_bytes_written) override;
  VelkResult DecodeVoice(const void* encoded_buffer, uint32_t encoded_length,
                         void* pcm_buffer, uint32_t pcm_buffer_length,
                         uint32_t* pcm_written) override;
  VelkResult GetVoiceCaptureSpecification(
      VelkVoiceCaptureSpecification* spec) override;
  VelkResult EnableInGameVoiceSpeaking(bool can_speak) override;
  VelkResult SetPlayerNicknameInVoiceChannel(
      const VelkString& nickname) override;
  VelkResult SetPushToTalkKeyInVoiceChannel(uint32_t push_to_talk_key) override;
  uint32_t GetPushToTalkKeyInVoiceChannel() override;
  VelkResult ShowOverlayUI(bool show) override;

  // Makes and starts the implementation once; later calls find it.
  void EnsureVoiceProtocol();
  // Makes the game's capture object once (the capture slots call it).
  std::shared_ptr<VelkVoiceCapture> EnsureVoiceCapture();
  // Whether a capture slot has made the capture object.
  bool HasVoiceCapture();
  // The library's finalisation: stops listening, releases the invitation
  // channels, stops the capture and drops it. The implementation stays (a
  // later call finds it stopped).
  void Finalize();
  // Runs, as failures, the completions whose reply is overdue (per frame).
  void ExpireOverdueReplies();

 private:
  std::shared_ptr<Pimpl> Implementation();

  const VoiceOutside outside_;
  std::mutex lock_;
  std::shared_ptr<Pimpl> pimpl_;
  std::shared_ptr<VelkVoiceCapture> capture_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_HELPER_H_
