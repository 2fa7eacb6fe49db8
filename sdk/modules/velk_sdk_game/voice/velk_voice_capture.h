// The game's own microphone capture: records 11025 Hz mono PCM from the
// platform's sound-capture module (libdsound.so in the library's folder),
// cuts it into packets of 40 to 400 ms, optionally encodes each with Opus,
// and hands the packets to the game through its callback or through a ring
// that GetCapturedVoiceData drains, announced by event 19002. The voice
// helper (velk_voice_helper.h) makes one and forwards its capture slots here.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CAPTURE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CAPTURE_H_

#include <opus/opus.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/direct_sound.h"
#include "platform/module.h"
#include "platform/sync_event.h"
#include "platform/thread.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_sdk_game/voice/voice_capture_ring.h"
#include "sdk/public/velk_voice.h"

namespace velk {

// What the capture reaches outside itself.
struct VoiceCaptureOutside {
  // Takes ownership of the event; called on the capture thread.
  std::function<void(int32_t event_id, EventBase* event)> fire;
  // The folder that holds libdsound.so (the library's own folder).
  std::string module_dir;
};

// The encoder's settings as libopus reports them back.
struct VoiceEncoderSettings {
  int32_t bitrate = 0;
  int32_t vbr = 0;
  int32_t vbr_constraint = 0;
  int32_t complexity = 0;
  int32_t inband_fec = 0;
  int32_t dtx = 0;
  int32_t packet_loss_perc = 0;
  int32_t lsb_depth = 0;
};

// The public calls come from any game thread and are serialised by
// `control_lock_`; the capture thread (one per start) reads the device,
// writes the rings, calls the game's callback and fires events. Lock order:
// control_lock_, then device_lock_ (the module's objects), then
// position_lock_ (ring offsets and the data format). No lock is held while
// the game's callback runs or an event is fired.
class VelkVoiceCapture : public std::enable_shared_from_this<VelkVoiceCapture> {
 public:
  static constexpr uint32_t kBlockBytes = 882;
  static constexpr uint32_t kCaptureBufferBytes = 21168;
  static constexpr uint32_t kNotifyCount = 25;
  static constexpr uint32_t kBytesPerSecond = 22050;

  // Makes the codecs and events; nothing touches the device yet.
  static std::shared_ptr<VelkVoiceCapture> Create(VoiceCaptureOutside outside);
  ~VelkVoiceCapture();
  VelkVoiceCapture(const VelkVoiceCapture&) = delete;
  VelkVoiceCapture& operator=(const VelkVoiceCapture&) = delete;

  // Chooses PCM (any value but 1) or Opus (1) and the callback (null: the
  // ring and event 19002). A change of format empties both rings. 20003
  // while capturing, else 0.
  VelkResult SetupVoiceCapture(uint32_t voice_data_format,
                               VelkCaptureVoiceCallback callback);
  // Starts packets of `duration_ms` (40 to 400, a multiple of 40; else 2),
  // for good (repeat) or for one packet's worth. Sets the device up on first
  // use and again after it was lost. 0 started; 20001 no device or set-up
  // failed; 20002 the device would not start; 20003 already capturing.
  // Data follows as callbacks or event 19002.
  VelkResult StartVoiceCapturing(uint32_t duration_ms, bool repeat);
  // Stops the device; `signal` also asks the thread to end, `wait` waits a
  // bounded time for it. The thread ends through the stop position ("capture
  // finished") otherwise. 0 stopped; 20004 not capturing or stop failed.
  VelkResult Stop(bool signal, bool wait);
  // Copies waiting data into `buffer` as one voice data buffer (8-byte
  // header, then PCM or whole Opus packets). A null `buffer` answers in
  // `written` the size needed. 20001 never set up; 2 both null; 20005
  // nothing waiting (20002 when the device was lost); 20004 capture ended
  // and nothing new; 4 `size` takes nothing; 20006 part copied, the rest
  // waits; 0 everything copied.
  VelkResult GetCapturedVoiceData(void* buffer, uint32_t size,
                                  uint32_t* written);
  // See DecodeVoiceData (voice_opus_codec.h).
  VelkResult DecodeVoice(const void* encoded_buffer, uint32_t encoded_length,
                         void* pcm_buffer, uint32_t pcm_buffer_length,
                         uint32_t* pcm_written);
  // Tears the device down and ends the capture thread (bounded wait; a
  // thread that does not end is left to end alone, and logged).
  void Shutdown();

  // Diagnostics: false without an encoder or while capturing.
  bool ReadEncoderSettings(VoiceEncoderSettings* settings);

 private:
  class Wakeups;
  struct RunState;

  explicit VelkVoiceCapture(VoiceCaptureOutside outside);

  bool InitDevice();
  bool LoadModuleEntries();
  bool CreateBuffers();
  VelkResult Start(uint32_t duration_ms, uint32_t limit_ms);
  void StartThread();
  void EndStoppedRun();
  void StopThread();
  void ReleaseDevice();
  void ReleaseDeviceObjects();
  void Run(uint64_t generation);
  void WriteRing(bool opus, const uint8_t* data, uint32_t bytes, bool last);
  void NotifyData(bool last);
  void FireCaptured(VelkResult result, bool last);

  const VoiceCaptureOutside outside_;
  std::recursive_mutex control_lock_;

  std::atomic<bool> com_initialised_{false};
  platform::ModuleHandle module_ = nullptr;
  platform::DsEnumerateFn enumerate_ = nullptr;
  platform::DsEnumerateFn capture_enumerate_ = nullptr;
  platform::DsFullDuplexCreateFn full_duplex_create_ = nullptr;
  platform::DsCaptureCreate8Fn capture_create_ = nullptr;
  std::vector<platform::DsGuid> render_devices_;
  std::vector<platform::DsGuid> capture_devices_;

  // Guards the module's objects, which a thread left to end alone may still
  // ask for positions.
  std::mutex device_lock_;
  platform::DsFullDuplex* full_duplex_ = nullptr;
  platform::DsCapture* capture_ = nullptr;
  platform::DsCaptureBuffer* capture_buffer_ = nullptr;
  platform::DsRenderBuffer* render_buffer_ = nullptr;
  std::vector<platform::DsPositionNotify> notify_positions_;

  std::mutex codec_lock_;  // the decoder, for DecodeVoice
  OpusEncoder* encoder_ = nullptr;
  OpusDecoder* decoder_ = nullptr;

  std::unique_ptr<Wakeups> wakeups_;
  platform::SyncEvent thread_finished_{true, false};
  std::unique_ptr<platform::Thread> thread_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<int32_t> thread_result_{0};

  // capturing_ holds from a start until the capture thread ends;
  // stop_asked_, from a stop that answered 0 until the next start.
  std::atomic<bool> capturing_{false};
  std::atomic<bool> stop_asked_{false};
  std::atomic<bool> device_ready_{false};
  std::atomic<bool> drained_{true};

  VoicePositionLock position_lock_;
  bool opus_mode_ = false;
  VelkCaptureVoiceCallback callback_ = nullptr;
  VoiceCaptureRing pcm_ring_;
  VoiceCaptureRing opus_ring_;
  // Shared with the running thread, so a thread left to end alone never
  // writes into freed memory.
  std::shared_ptr<std::vector<uint8_t>> staging_;

  std::atomic<uint32_t> remaining_budget_{0xFFFFFFFF};
  std::atomic<uint32_t> packet_bytes_{0};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_VOICE_CAPTURE_H_
