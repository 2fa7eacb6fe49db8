/*
 * Records the microphone through DirectSound and hands it out as PCM or Opus packets. A looping
 * device buffer signals each finished block; the capture thread copies whole blocks into a staging
 * area until a packet is full, then passes it to the callback or writes it to a ring that
 * GetCapturedVoiceData empties. Control calls are serialized by `control_lock_`, while
 * `device_lock_` covers the device objects, `position_lock_` the rings and the mode, and
 * `codec_lock_` the decoder. Each run has a generation number, and a thread whose number is no
 * longer current leaves without touching the shared state.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_voice_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/paths.h"
#include "platform/thread_id.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace velk {
namespace {

// Notices: captured voice, a stream's pieces.
const NoticeIds kNotices{kVelkEventVoiceChannelDataCaptured};

using platform::DsResult;
using platform::DsSucceeded;

// Marks a byte budget without limit. The capture loop tests for this value and then counts nothing
// down.
constexpr uint32_t kUnlimited = 0xFFFFFFFF;
// A wait this long without any event makes the capture thread ask the device whether it is still
// there.
constexpr uint32_t kWaitMs = 1000;
// How long a stop waits for the capture thread before leaving it alone.
constexpr uint32_t kThreadWaitMs = 5000;
constexpr uint32_t kOutputBytes = VoiceCaptureRing::kSize;
constexpr uint32_t kStagingBytes = VoiceCaptureRing::kSize + 882;
constexpr uint32_t kFullDuplexLevel = 3;
constexpr uint32_t kRenderFlags = 0x18128;

// 16-bit mono PCM. The byte rate has to agree with the other fields: 11025 samples of 2 bytes make
// 22050 bytes a second.
platform::DsWaveFormat CaptureFormat() {
  platform::DsWaveFormat format;
  format.format_tag = 1;
  format.channels = 1;
  format.samples_per_sec = 11025;
  format.avg_bytes_per_sec = VelkVoiceCapture::kBytesPerSecond;
  format.block_align = 2;
  format.bits_per_sample = 16;
  return format;
}

// The enumeration reports the default device with a null GUID. Such an entry names no particular
// device, so it is left out of the lists.
bool Listable(const platform::DsGuid* guid) {
  static const platform::DsGuid kZero{};
  return guid != nullptr && std::memcmp(guid, &kZero, sizeof kZero) != 0;
}

// `context` is the device list that InitDevice passes to the enumeration. Returning true asks for
// the next device.
bool AddDevice(const platform::DsGuid* guid, const char16_t*, const char16_t*,
               void* context) {
  if (Listable(guid)) {
    static_cast<std::vector<platform::DsGuid>*>(context)->push_back(*guid);
  }
  return true;
}

}  // namespace

// The block event and the stop-position event (automatic reset) and the
// stop request (manual reset), waited on together as the capture thread
// needs them.
class VelkVoiceCapture::Wakeups {
 public:
  // The first three values index `set_`, which has exactly three entries. The last two are results
  // of Wait and must not be passed to Signal or Reset.
  enum Kind {
    kBlock = 0,
    kStopPosition = 1,
    kStopRequest = 2,
    kTimeout = 3,
    kStale = 4  // a newer run exists: leave, consuming nothing
  };

  // Lets the device signal through its own event interface. The notification list holds raw
  // pointers to these objects, so the Wakeups must outlive the capture buffer.
  class Event : public platform::DsEvent {
   public:
    Event(Wakeups* owner, Kind kind) : owner_(owner), kind_(kind) {}
    void Set() override { owner_->Signal(kind_); }

   private:
    Wakeups* const owner_;
    const Kind kind_;
  };

  // The flag stays set until it is consumed or reset, so a signal given while nobody waits is not
  // lost. Several signals before the next Wait count as one, which is why the capture loop reads
  // all finished blocks it finds rather than one per event.
  void Signal(Kind kind) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      set_[kind] = true;
    }
    changed_.notify_all();
  }
  void Reset(Kind kind) {
    std::lock_guard<std::mutex> hold(lock_);
    set_[kind] = false;
  }
  // The first event set in the order above, consuming an automatic one,
  // for the run `generation`.
  Kind Wait(uint32_t timeout_ms, const std::atomic<uint64_t>& current,
            uint64_t generation) {
    std::unique_lock<std::mutex> hold(lock_);
    const bool woke =
        changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
          // Changing the generation wakes nobody by itself. A superseded thread notices it at the
          // next signal or, at the latest, when the timeout runs out.
          return current.load() != generation || set_[kBlock] ||
                 set_[kStopPosition] || set_[kStopRequest];
        });
    // Tested before the flags, so that an old thread does not swallow an event meant for the newer
    // run.
    if (current.load() != generation) return kStale;
    if (!woke) return kTimeout;
    // A block comes before a stop: if both are set, the first Wait returns kBlock and the next one
    // kStopPosition, so a finished block is still read. These two are cleared when handed out,
    // whereas the stop request stays set until StartThread resets it.
    for (Kind kind : {kBlock, kStopPosition}) {
      if (set_[kind]) {
        set_[kind] = false;
        return kind;
      }
    }
    return kStopRequest;
  }

  Event block{this, kBlock};
  Event stop_position{this, kStopPosition};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_[3] = {false, false, false};
};

// The object has to be owned by a shared_ptr, because StartThread calls shared_from_this to keep
// it alive for the capture thread.
std::shared_ptr<VelkVoiceCapture> VelkVoiceCapture::Create(
    VoiceCaptureOutside outside) {
  return std::shared_ptr<VelkVoiceCapture>(
      new VelkVoiceCapture(std::move(outside)));
}

// A codec that cannot be created is only logged and left null; InitDevice tries again before the
// first capture.
VelkVoiceCapture::VelkVoiceCapture(VoiceCaptureOutside outside)
    : outside_(std::move(outside)), wakeups_(std::make_unique<Wakeups>()) {
  int err = 0;
  encoder_ = opus_encoder_create(kVoiceOpusSampleRate, 1,
                                 OPUS_APPLICATION_AUDIO, &err);
  if (encoder_ == nullptr) {
    VELK_LOG_ERROR(
        "[VelkVoiceCapture]create encoder failed{{(err >= 0) = 0}}"
        "{{(err) = {}}}",
        err);
  }
  decoder_ = opus_decoder_create(kVoiceOpusSampleRate, 1, &err);
  if (decoder_ == nullptr) {
    VELK_LOG_ERROR(
        "[VelkVoiceCapture]create decoder failed{{(err >= 0) = 0}}"
        "{{(err) = {}}}",
        err);
  }
}

// The capture thread's function holds a reference to the object, so no Run is active here, though
// this may execute on that very thread. The encoder goes after the thread has been dealt with, and
// the module goes last because the device objects' code lives in it.
VelkVoiceCapture::~VelkVoiceCapture() {
  ReleaseDevice();
  StopThread();
  if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
  if (decoder_ != nullptr) opus_decoder_destroy(decoder_);
  platform::FreeModule(module_);
}

// Refused during a run, since the capture thread copies the mode and the callback once at its
// start. A null callback selects delivery through the rings, and any format other than Opus means
// PCM.
VelkResult VelkVoiceCapture::SetupVoiceCapture(
    uint32_t voice_data_format, VelkCaptureVoiceCallback callback) {
  std::lock_guard<std::recursive_mutex> control(control_lock_);
  EndStoppedRun();
  if (capturing_.load()) return kErrorVoiceCaptureIsRecording;
  const bool opus = voice_data_format == kVoiceFormatOpus;
  std::lock_guard<VoicePositionLock> hold(position_lock_);
  // Only a change of format throws unread data away; setting the same format again keeps it.
  if (opus != opus_mode_) {
    pcm_ring_.Reset();
    opus_ring_.Reset();
  }
  opus_mode_ = opus;
  callback_ = callback;
  return kSuccess;
}

// `duration_ms` is the packet length and, without `repeat`, also the length of the whole run. 200
// without repeat yields one packet of 200 ms marked as last; with repeat, packets of 200 ms follow
// until a stop.
VelkResult VelkVoiceCapture::StartVoiceCapturing(uint32_t duration_ms,
                                                 bool repeat) {
  std::lock_guard<std::recursive_mutex> control(control_lock_);
  const uint32_t limit_ms = repeat ? 0 : duration_ms;
  VelkResult result = Start(duration_ms, limit_ms);
  // Only these two results mean that the device must be set up. It is set up once and the start
  // tried a second time; any other result, such as a bad duration, goes straight back.
  if (result != kErrorVoiceCaptureInitFailed &&
      result != kErrorVoiceCaptureDeviceLost) {
    return result;
  }
  if (!InitDevice()) return kErrorVoiceCaptureInitFailed;
  return Start(duration_ms, limit_ms);
}

// The module stays loaded across device set-ups, until the destructor. An entry it does not export
// is left null and is no failure here: the users of these pointers test them first.
bool VelkVoiceCapture::LoadModuleEntries() {
  if (module_ == nullptr) {
    const std::string path =
        outside_.module_dir + "/" + platform::ModuleFileName("dsound");
    std::string why;
    module_ = platform::LoadModule(path, &why);
    if (module_ == nullptr) {
      VELK_LOG_ERROR("[VelkVoiceCapture]cannot load dsond.dll{{(error) = {}}}",
                     why);
      return false;
    }
  }
  enumerate_ = reinterpret_cast<platform::DsEnumerateFn>(
      platform::GetModuleExport(module_, platform::kDsEnumerateName));
  capture_enumerate_ = reinterpret_cast<platform::DsEnumerateFn>(
      platform::GetModuleExport(module_, platform::kDsCaptureEnumerateName));
  full_duplex_create_ = reinterpret_cast<platform::DsFullDuplexCreateFn>(
      platform::GetModuleExport(module_, platform::kDsFullDuplexCreateName));
  capture_create_ = reinterpret_cast<platform::DsCaptureCreate8Fn>(
      platform::GetModuleExport(module_, platform::kDsCaptureCreate8Name));
  return true;
}

// Prefers a full-duplex device, whose render side gives echo cancellation its reference, and falls
// back to a capture-only device. On failure it may leave some objects behind; InitDevice then
// releases them.
bool VelkVoiceCapture::CreateBuffers() {
  const platform::DsWaveFormat format = CaptureFormat();
  const platform::DsCaptureEffectDesc effects[2] = {
      {platform::kDsCfxLocSoftware, platform::kDsCfxClassAec,
       platform::kDsCfxMsAec},
      {platform::kDsCfxLocSoftware, platform::kDsCfxClassNs,
       platform::kDsCfxMsNs}};
  platform::DsCaptureBufferDesc capture_desc{
      platform::kDscbCtrlFx, kCaptureBufferBytes, &format, 2, effects};
  platform::DsBufferDesc render_desc{kRenderFlags, kCaptureBufferBytes,
                                     &format};
  const platform::DsGuid capture_device =
      capture_devices_.empty() ? platform::DsGuid{} : capture_devices_.front();
  const platform::DsGuid render_device =
      render_devices_.empty() ? platform::DsGuid{} : render_devices_.front();

  std::lock_guard<std::mutex> device(device_lock_);
  DsResult hr = platform::kDsErrGeneric;
  if (full_duplex_create_ != nullptr) {
    // With effects, then without, then without frequency control: older
    // drivers refuse one or the other.
    for (int attempt = 0; attempt < 3 && full_duplex_ == nullptr; ++attempt) {
      // The changes add up: the third attempt has neither effects nor frequency control. The
      // capture-only fallback below also uses the description as the last attempt left it.
      if (attempt == 1)
        capture_desc = {0, kCaptureBufferBytes, &format, 0, nullptr};
      if (attempt == 2) render_desc.flags &= ~platform::kDsbCapsCtrlFrequency;
      hr = full_duplex_create_(
          &capture_device, &render_device, &capture_desc, &render_desc, nullptr,
          kFullDuplexLevel, &full_duplex_, &capture_buffer_, &render_buffer_);
      // The loop condition and the fallback both take a non-null pointer as the sign of success,
      // so a failed attempt must clear it.
      if (!DsSucceeded(hr)) full_duplex_ = nullptr;
    }
  }
  if (full_duplex_ == nullptr) {
    if (capture_create_ == nullptr) return false;
    VELK_LOG_WARNING(
        "[VelkVoiceCapture]DirectSoundFullDuplexCreate8 Failed try "
        "DirectSoundCaptureCreate8{{(hr) = {}}}",
        hr);
    hr = capture_create_(&capture_device, &capture_);
    if (!DsSucceeded(hr) || capture_ == nullptr) {
      capture_ = nullptr;
      VELK_LOG_ERROR(
          "[VelkVoiceCapture]DirectSoundCaptureCreate8 Failed"
          "{{(hr) = {}}}",
          hr);
      return false;
    }
    platform::DsCaptureCaps caps;
    capture_->GetCaps(&caps);
    hr = capture_->CreateCaptureBuffer(&capture_desc, &capture_buffer_);
    if (!DsSucceeded(hr) || capture_buffer_ == nullptr) {
      capture_buffer_ = nullptr;
      VELK_LOG_ERROR(
          "[VelkVoiceCapture]CreateCaptureBuffer failed{{(hr) = {}}}", hr);
      return false;
    }
  }
  // Present only when the buffer was made with effects.
  capture_buffer_->SetEchoCancellation(true, true,
                                       platform::kDsAecModeFullDuplex);
  notify_positions_.clear();
  // One notification on the last byte of each block: the first at kBlockBytes - 1, the second at 2
  // * kBlockBytes - 1. The remaining place of kNotifyCount goes to the stop notification below.
  for (uint32_t i = 0; i + 1 < kNotifyCount; ++i) {
    notify_positions_.push_back(
        {kBlockBytes - 1 + kBlockBytes * i, &wakeups_->block});
  }
  notify_positions_.push_back(
      {platform::kDsbPnOffsetStop, &wakeups_->stop_position});
  hr = capture_buffer_->SetNotificationPositions(
      static_cast<uint32_t>(notify_positions_.size()),
      notify_positions_.data());
  if (!DsSucceeded(hr)) {
    VELK_LOG_ERROR(
        "[VelkVoiceCapture]SetNotificationPositions failed"
        "{{(hr) = {}}}",
        hr);
    return false;
  }
  return true;
}

// Does nothing when the device is ready. A step that fails releases everything set up so far, so
// the next call starts from the beginning. ReleaseDevice takes `control_lock_` again while
// StartVoiceCapturing holds it, which is one reason that mutex is recursive.
bool VelkVoiceCapture::InitDevice() {
  if (device_ready_.load()) return true;
  // The module needs no apartment here; the flag still marks "set up once".
  com_initialised_.store(true);
  if (!LoadModuleEntries()) {
    ReleaseDevice();
    return false;
  }
  // The module takes no window on this platform: capture focus is global.
  render_devices_.clear();
  if (enumerate_ != nullptr) {
    // A failed enumeration is not fatal: with an empty list CreateBuffers passes an all-zero GUID
    // instead of a listed device.
    const DsResult hr = enumerate_(&AddDevice, &render_devices_);
    if (!DsSucceeded(hr)) {
      VELK_LOG_ERROR(
          "[VelkVoiceCapture]DirectSoundEnumerate Failed"
          "{{(hr) = {}}}",
          hr);
    }
  }
  capture_devices_.clear();
  if (capture_enumerate_ != nullptr) {
    const DsResult hr = capture_enumerate_(&AddDevice, &capture_devices_);
    if (!DsSucceeded(hr)) {
      VELK_LOG_ERROR(
          "[VelkVoiceCapture]DirectSoundCaptureEnumerate Failed"
          "{{(hr) = {}}}",
          hr);
    }
  }
  if (!CreateBuffers()) {
    ReleaseDevice();
    return false;
  }
  bool allocated;
  {
    // The staging area is shared because Run keeps a reference of its own. ReleaseDevice can drop
    // the member while a thread left behind still writes to the memory.
    std::lock_guard<VoicePositionLock> hold(position_lock_);
    if (!staging_) {
      staging_ = std::shared_ptr<std::vector<uint8_t>>(
          new (std::nothrow) std::vector<uint8_t>(kStagingBytes));
    }
    allocated = pcm_ring_.Allocate() && opus_ring_.Allocate() && staging_;
  }
  if (!allocated) {
    VELK_LOG_ERROR("[VelkVoiceCapture]not enough memory");
    ReleaseDevice();
    return false;
  }
  int err = 0;
  if (encoder_ == nullptr) {
    encoder_ = opus_encoder_create(kVoiceOpusSampleRate, 1,
                                   OPUS_APPLICATION_AUDIO, &err);
    if (encoder_ == nullptr) {
      VELK_LOG_ERROR("[VelkVoiceCapture]create encoder failed{{(err) = {}}}",
                     err);
      ReleaseDevice();
      return false;
    }
  }
  {
    // DecodeVoice may use the decoder from another thread, hence the lock. The encoder needs none
    // here, as no capture runs during set-up.
    std::lock_guard<std::mutex> codec(codec_lock_);
    if (decoder_ == nullptr) {
      decoder_ = opus_decoder_create(kVoiceOpusSampleRate, 1, &err);
    }
  }
  if (decoder_ == nullptr) {
    VELK_LOG_ERROR("[VelkVoiceCapture]create decoder failed{{(err) = {}}}",
                   err);
    ReleaseDevice();
    return false;
  }
  // Applied at each set-up, because an encoder made by the constructor has not been configured
  // yet.
  ApplyVoiceEncoderSettings(encoder_);
  device_ready_.store(true);
  return true;
}

// Holding `control_lock_` keeps a capture from being started between the check and the last query.
// When it returns false, `*settings` is unchanged.
bool VelkVoiceCapture::ReadEncoderSettings(VoiceEncoderSettings* settings) {
  std::lock_guard<std::recursive_mutex> control(control_lock_);
  // The capture thread owns the encoder while it runs.
  if (encoder_ == nullptr || settings == nullptr || capturing_.load()) {
    return false;
  }
  opus_encoder_ctl(encoder_, OPUS_GET_BITRATE(&settings->bitrate));
  opus_encoder_ctl(encoder_, OPUS_GET_VBR(&settings->vbr));
  opus_encoder_ctl(encoder_,
                   OPUS_GET_VBR_CONSTRAINT(&settings->vbr_constraint));
  opus_encoder_ctl(encoder_, OPUS_GET_COMPLEXITY(&settings->complexity));
  opus_encoder_ctl(encoder_, OPUS_GET_INBAND_FEC(&settings->inband_fec));
  opus_encoder_ctl(encoder_, OPUS_GET_DTX(&settings->dtx));
  opus_encoder_ctl(encoder_,
                   OPUS_GET_PACKET_LOSS_PERC(&settings->packet_loss_perc));
  opus_encoder_ctl(encoder_, OPUS_GET_LSB_DEPTH(&settings->lsb_depth));
  return true;
}

// Accepts multiples of 40 from 40 to 400, so 120 passes and 100 does not. This is checked before
// the device is looked at, so a bad duration does not cause a new set-up.
VelkResult VelkVoiceCapture::Start(uint32_t duration_ms, uint32_t limit_ms) {
  if (duration_ms < 40 || duration_ms > 400 || duration_ms % 40 != 0) {
    return kErrorInvalidParam;
  }
  {
    std::lock_guard<std::mutex> device(device_lock_);
    if (capture_buffer_ == nullptr) return kErrorVoiceCaptureInitFailed;
  }
  EndStoppedRun();
  if (capturing_.load()) return kErrorVoiceCaptureIsRecording;
  DsResult hr;
  uint32_t status = 0;
  {
    std::lock_guard<std::mutex> device(device_lock_);
    hr = capture_buffer_->GetStatus(&status);
  }
  // A buffer that says it runs already (or cannot say) belongs to a device
  // in a state we did not leave it in: set it up afresh.
  if (!DsSucceeded(hr) || (status & platform::kDscbStatusCapturing) != 0) {
    ReleaseDevice();
    return kErrorVoiceCaptureDeviceLost;
  }
  {
    std::lock_guard<std::mutex> device(device_lock_);
    hr = capture_buffer_->Start(platform::kDscbStartLooping);
  }
  if (!DsSucceeded(hr)) {
    ReleaseDevice();
    VELK_LOG_ERROR("[VelkVoiceCapture]Start Capture failed{{(hr) = {}}}", hr);
    return kErrorVoiceCaptureDeviceLost;
  }
  // Both flags are set before the thread exists, so that a Stop arriving right after the start
  // finds a running capture and not the last run's stop.
  stop_asked_.store(false);
  capturing_.store(true);
  // One block stands for 40 ms: a 200 ms packet is 5 blocks.
  packet_bytes_.store(duration_ms / 40 * kBlockBytes);
  uint32_t budget = kUnlimited;
  if (limit_ms != 0) {
    // Computed in 64 bits so the product cannot wrap. At 22050 bytes a second a limit of 200 ms
    // gives a budget of 4410 bytes.
    const uint64_t bytes =
        static_cast<uint64_t>(limit_ms) * kBytesPerSecond / 1000;
    if (bytes < kUnlimited) budget = static_cast<uint32_t>(bytes);
  }
  remaining_budget_.store(budget);
  StartThread();
  return kSuccess;
}

void VelkVoiceCapture::StartThread() {
  // The old thread has to end first: it could otherwise consume the new run's events or write into
  // the rings emptied below. StopThread also leaves the stop request set, which would end the new
  // run at its first wait if it were not reset after this call.
  StopThread();
  wakeups_->Reset(Wakeups::kStopRequest);
  wakeups_->Reset(Wakeups::kStopPosition);
  wakeups_->Reset(Wakeups::kBlock);
  {
    std::lock_guard<VoicePositionLock> hold(position_lock_);
    pcm_ring_.Reset();
    opus_ring_.Reset();
  }
  // Reset here, not on the new thread: a stop right after the start must
  // not find the last run's "finished".
  thread_finished_.Reset();
  // fetch_add returns the old value, so the sum is the number this run now owns.
  const uint64_t generation = generation_.fetch_add(1) + 1;
  thread_ = std::make_unique<platform::Thread>();
  // The thread holds this reference until Run has returned, so the object cannot be destroyed
  // under it.
  std::shared_ptr<VelkVoiceCapture> self = shared_from_this();
  if (!thread_->Start([self, generation] { self->Run(generation); })) {
    VELK_LOG_ERROR("[VelkVoiceCapture]capture thread not started");
    // No Run will clear the flag or report its end, so both are done here; otherwise later calls
    // would see a capture running and wait in vain.
    capturing_.store(false);
    thread_finished_.Set();
  }
}

void VelkVoiceCapture::EndStoppedRun() {
  // The game stopped this run (and was told so) but its thread has not yet
  // seen the stop: the run is over for the game, so its thread ends now
  // rather than refuse the call as a capture still running.
  if (stop_asked_.load() && capturing_.load()) StopThread();
}

// Ends the capture thread by joining it, by detaching it when called on that thread itself, or by
// abandoning it when it does not finish in time. The stop request is signalled in each case, even
// without a thread.
void VelkVoiceCapture::StopThread() {
  wakeups_->Signal(Wakeups::kStopRequest);
  if (!thread_ || !thread_->started()) return;
  if (thread_->id() == platform::CurrentThreadId()) {
    // The last owner let go on the capture thread itself.
    thread_->Detach();
    return;
  }
  // Run reports "finished" shortly before it returns, and the join covers what is left. Each of
  // the two waits has its own limit, so this can take close to twice kThreadWaitMs.
  if (thread_finished_.Wait(kThreadWaitMs) && thread_->Join(kThreadWaitMs)) {
    thread_.reset();
    return;
  }
  VELK_LOG_ERROR(
      "[VelkVoiceCapture]capture thread did not end, left to end "
      "alone");
  // A newer run makes this one leave at its next wake-up, touching nothing
  // of the object's state on its way out.
  generation_.fetch_add(1);
  thread_->Detach();
  thread_.reset();
  // The abandoned thread returns before the line that would clear this flag, so it is cleared on
  // its behalf.
  capturing_.store(false);
}

// Succeeds only for the first stop of a running capture; a repeated call reports that nothing is
// recording. `signal` also sets the stop request instead of relying on the device's stop
// notification alone, and `wait` blocks until Run has finished, with a timeout that is logged but
// does not change the result. The thread is not joined here.
VelkResult VelkVoiceCapture::Stop(bool signal, bool wait) {
  std::lock_guard<std::recursive_mutex> control(control_lock_);
  DsResult hr;
  bool thread_running;
  bool stopped_before;
  {
    std::lock_guard<std::mutex> device(device_lock_);
    if (capture_buffer_ == nullptr) return kErrorVoiceCaptureNotRecording;
    // Read before the stop: the stop position ends the thread, which may
    // clear the flag before this call looks at it.
    thread_running = capturing_.load();
    stopped_before = stop_asked_.load();
    hr = capture_buffer_->Stop();
  }
  if (thread_running && DsSucceeded(hr)) {
    stop_asked_.store(true);
    if (signal) wakeups_->Signal(Wakeups::kStopRequest);
    if (wait && !thread_finished_.Wait(kThreadWaitMs)) {
      VELK_LOG_ERROR("[VelkVoiceCapture]capture thread still running");
    }
    // A run already stopped is no capture to stop, however far its thread
    // has got.
    if (!stopped_before) return kSuccess;
  }
  VELK_LOG_ERROR(
      "[VelkVoiceCapture]Stop Capture failed{{(SUCCEEDED(hr)) = 0}}"
      "{{(hr) = {}}}",
      hr);
  return kErrorVoiceCaptureNotRecording;
}

// Taken under `device_lock_` because Run uses the buffer under the same lock. It finds either a
// live buffer or null, and treats null as a lost device. The buffers are released before the
// objects that made them.
void VelkVoiceCapture::ReleaseDeviceObjects() {
  std::lock_guard<std::mutex> device(device_lock_);
  if (render_buffer_ != nullptr) render_buffer_->Release();
  if (capture_buffer_ != nullptr) capture_buffer_->Release();
  if (full_duplex_ != nullptr) full_duplex_->Release();
  if (capture_ != nullptr) capture_->Release();
  render_buffer_ = nullptr;
  capture_buffer_ = nullptr;
  full_duplex_ = nullptr;
  capture_ = nullptr;
}

// The order matters: the run is stopped and waited for, then the device objects go, then the
// memory the thread writes to. The result of Stop is ignored, as having no capture to stop is
// normal here.
void VelkVoiceCapture::ReleaseDevice() {
  std::lock_guard<std::recursive_mutex> control(control_lock_);
  device_ready_.store(false);
  Stop(true, true);
  ReleaseDeviceObjects();
  std::lock_guard<VoicePositionLock> hold(position_lock_);
  pcm_ring_.Free();
  opus_ring_.Free();
  staging_.reset();
}

void VelkVoiceCapture::Shutdown() {
  std::lock_guard<std::recursive_mutex> control(control_lock_);
  ReleaseDevice();
  // ReleaseDevice waits for the run to end but keeps the thread object. Joining it also makes sure
  // the thread has given up its reference to this object.
  StopThread();
}

void VelkVoiceCapture::FireCaptured(VelkResult result, bool last) {
  // Checked before the event is allocated: the receiver gets a raw pointer and nothing here
  // deletes it, so without a receiver the event would leak.
  if (!outside_.fire) return;
  auto* event = new velk_event::VoiceDataCapturedEvent;
  event->result = result;
  event->is_last_package = last;
  outside_.fire(kVelkEventVoiceChannelDataCaptured, event);
}

// Raises at most one notice each time the reader empties the ring: if three packets arrive before
// the next read, only the first is announced. The lock is released before the event is fired, so a
// handler may call GetCapturedVoiceData, which takes the same lock.
void VelkVoiceCapture::NotifyData(bool last) {
  bool without_callback;
  {
    std::lock_guard<VoicePositionLock> hold(position_lock_);
    without_callback = callback_ == nullptr;
  }
  if (drained_.exchange(false) && without_callback) {
    FireCaptured(kSuccess, last);
  }
}

void VelkVoiceCapture::WriteRing(bool opus, const uint8_t* data, uint32_t bytes,
                                 bool last) {
  {
    std::lock_guard<VoicePositionLock> hold(position_lock_);
    if (opus) {
      opus_ring_.WriteOpus(data, bytes);
    } else {
      pcm_ring_.WritePcm(data, bytes);
    }
  }
  // Called outside the block above because it takes `position_lock_` itself.
  NotifyData(last);
}

// Body of the capture thread. Each round waits for an event, reads the finished blocks up to the
// end of the current packet, and delivers the packet once it is full.
// kErrorVoiceCaptureNotRecording is the ordinary way out, used for a stop and for a used-up budget
// alike.
void VelkVoiceCapture::Run(uint64_t generation) {
  VelkCaptureVoiceCallback callback;
  bool opus;
  std::shared_ptr<std::vector<uint8_t>> staging;
  {
    // Taken once for the whole run. The copy of `staging_` keeps the memory valid even if
    // ReleaseDevice drops the member meanwhile.
    std::lock_guard<VoicePositionLock> hold(position_lock_);
    callback = callback_;
    opus = opus_mode_;
    staging = staging_;
  }
  uint32_t next_read = 0;
  thread_result_.store(kSuccess);
  const uint32_t packet = packet_bytes_.load();
  // If this allocation fails the writer is told it has no room. A run in PCM mode does not use the
  // writer and goes on regardless.
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[kOutputBytes]);
  VoicePacketWriter writer(encoder_, output.get(), output ? kOutputBytes : 0,
                           OpusFrameSamplesForPacket(packet));
  VelkResult result = kSuccess;
  uint32_t staged = 0;
  const auto device_lost = [&] {
    VELK_LOG_ERROR("[VelkVoiceCapture]DeviceLost");
    device_ready_.store(false);
    result = kErrorVoiceCaptureDeviceLost;
  };
  for (;;) {
    const Wakeups::Kind woke = wakeups_->Wait(kWaitMs, generation_, generation);
    if (woke == Wakeups::kStale || !staging) {
      result = kErrorVoiceCaptureNotRecording;
      break;
    }
    if (woke == Wakeups::kStopPosition || woke == Wakeups::kStopRequest) {
      VELK_LOG_INFO("[VelkVoiceCapture]capture finished{{(wait_result) = {}}}",
                    static_cast<int>(woke));
      result = kErrorVoiceCaptureNotRecording;
      break;
    }
    uint32_t capture_pos = 0;
    uint32_t read_pos = 0;
    DsResult hr;
    {
      std::lock_guard<std::mutex> device(device_lock_);
      hr = capture_buffer_ == nullptr
               ? platform::kDsErrNoDriver
               : capture_buffer_->GetCurrentPosition(&capture_pos, &read_pos);
    }
    // Nothing was signalled, so the position serves only as a sign of life: a missing device ends
    // the run, any other answer leads back to waiting.
    if (woke == Wakeups::kTimeout) {
      if (hr == platform::kDsErrNoDriver) {
        device_lost();
        break;
      }
      continue;
    }
    if (!DsSucceeded(hr)) {
      VELK_LOG_ERROR("[VelkVoiceCapture]GetCurrentPosition{{(hr) = {}}}", hr);
      if (hr == platform::kDsErrNoDriver) {
        device_lost();
        break;
      }
      continue;
    }
    // Distance from the last byte taken to the device's read position, round the end of the buffer
    // if need be: with `next_read` 1000 and `read_pos` 200 the difference is -800, and adding the
    // buffer size gives the bytes ahead. The signed type is what makes the negative case visible.
    int64_t available = static_cast<int64_t>(read_pos) - next_read;
    if (available < 0) available += kCaptureBufferBytes;
    // Rounds down to whole blocks: two and a half blocks give two, and the half is left for a
    // later round.
    uint32_t bytes =
        static_cast<uint32_t>(available) / kBlockBytes * kBlockBytes;
    if (bytes == 0) continue;
    // Takes no more than the packet still needs. With 5 blocks to a packet, 4 staged and 3
    // available, one is read and two stay behind. Their events may be spent already, so the block
    // event is set again to come back for them.
    if (staged + bytes > packet) {
      wakeups_->Signal(Wakeups::kBlock);
      bytes = packet - staged;
    }
    const uint32_t before = staged;
    staged += bytes;
    const bool complete = staged == packet;
    bool last = false;
    if (complete) {
      // The budget counts whole packets: a run of N ms yields N ms.
      const uint32_t budget = remaining_budget_.load();
      if (budget != kUnlimited) {
        // A packet that uses up the budget is the last one. With a budget of three packets the
        // first leaves two, the second leaves one, and the third ends the run.
        if (budget > packet) {
          remaining_budget_.store(budget - packet);
        } else {
          remaining_budget_.store(0);
          last = true;
        }
      }
    }
    // Samples start behind a gap for the header, so the callback can get header and samples as one
    // piece without another copy.
    uint8_t* stage = staging->data() + kVoiceHeaderBytes;
    {
      // Held from Lock to Unlock, so that ReleaseDeviceObjects cannot free the buffer in the
      // middle of the copy.
      std::lock_guard<std::mutex> device(device_lock_);
      const void* piece1 = nullptr;
      const void* piece2 = nullptr;
      uint32_t bytes1 = 0;
      uint32_t bytes2 = 0;
      if (capture_buffer_ == nullptr ||
          !DsSucceeded(capture_buffer_->Lock(next_read, bytes, &piece1, &bytes1,
                                             &piece2, &bytes2))) {
        device_lost();
        break;
      }
      VELK_LOG_TRACE(
          "[VelkVoiceCapture]raw read{{(next_capture_pos_) = {}}}"
          "{{(data_bytes) = {}}}{{(read_pos) = {}}}"
          "{{(capture_pos) = {}}}",
          next_read, bytes, read_pos, capture_pos);
      std::memcpy(stage + before, piece1, bytes1);
      // The second piece exists when the range runs past the end of the looping buffer; its bytes
      // follow those of the first.
      if (piece2 != nullptr)
        std::memcpy(stage + before + bytes1, piece2, bytes2);
      capture_buffer_->Unlock();
    }
    next_read = (next_read + bytes) % kCaptureBufferBytes;
    if (complete) {
      // No lock is held during the callback, which runs on this thread. In Opus mode it is called
      // twice for each packet, with the PCM data here and with the encoded data below.
      if (callback != nullptr) {
        WriteVoiceHeader(staging->data(), packet + kVoiceHeaderBytes,
                         kVoiceFormatPcm);
        callback(kVoiceFormatPcm, last, staging->data(),
                 packet + kVoiceHeaderBytes);
      } else if (!opus) {
        // In Opus mode the reader drains the Opus ring only; announcing PCM
        // here would tell the game of data it cannot read yet.
        WriteRing(false, stage, packet, last);
      }
    }
    if (opus) {
      if (encoder_ == nullptr) {
        VELK_LOG_ERROR("[VelkVoiceCapture]!encoder");
        result = kErrorVoiceCaptureInitFailed;
        break;
      }
      // Each packet is begun once, when its first block arrives; later blocks of the same packet
      // have `before` above 0.
      if (before == 0 && !writer.Begin()) {
        VELK_LOG_ERROR("[VelkVoiceCapture]EncodeBegin");
        result = kErrorVoiceCaptureInitFailed;
        break;
      }
      if (complete) {
        const int bytes_or_err = writer.Encode(stage, packet);
        if (bytes_or_err < 0) {
          VELK_LOG_ERROR(
              "[VelkVoiceCapture]encode error"
              "{{(bytes_or_err) = {}}}",
              bytes_or_err);
          result = OpusResultToVelk(bytes_or_err);
          break;
        }
        const uint32_t total = writer.Finish();
        if (callback != nullptr) {
          callback(kVoiceFormatOpus, last, output.get(), total);
        } else {
          // The header is cut off because GetCapturedVoiceData writes one of its own in front of
          // whatever it copies, possibly several packets at once.
          WriteRing(true, output.get() + kVoiceHeaderBytes,
                    total - kVoiceHeaderBytes, last);
        }
      }
    }
    // Not earlier: the PCM delivery and the encoder both read the staged packet in this round.
    if (complete) staged = 0;
    if (last) {
      VELK_LOG_TRACE("[VelkVoiceCapture]last_package");
      result = kErrorVoiceCaptureNotRecording;
      break;
    }
  }
  VELK_LOG_INFO("[VelkVoiceCapture]quit recording{{(thread_error_) = {}}}",
                static_cast<int32_t>(result));
  // Left to end alone: a newer run owns the state now.
  if (generation_.load() != generation) return;
  // The result is stored before `capturing_` is cleared, so a reader that sees the run over also
  // finds its outcome. "Finished" comes last, because a caller waiting for it goes on to reset or
  // release the state used above.
  thread_result_.store(result);
  if (result != kErrorVoiceCaptureNotRecording) FireCaptured(result, true);
  capturing_.store(false);
  thread_finished_.Set();
}

// Copies unread data behind a fresh header and consumes it. kSuccess means the ring was emptied,
// kErrorVoiceCaptureMoreData that a part did not fit. Without a buffer it only reports the size
// needed, which can grow before the real read if a capture is running.
VelkResult VelkVoiceCapture::GetCapturedVoiceData(void* buffer, uint32_t size,
                                                  uint32_t* written) {
  if (!com_initialised_.load()) return kErrorVoiceCaptureInitFailed;
  if (buffer == nullptr && written == nullptr) return kErrorInvalidParam;
  std::lock_guard<VoicePositionLock> hold(position_lock_);
  const bool opus = opus_mode_;
  VoiceCaptureRing& ring = opus ? opus_ring_ : pcm_ring_;
  const bool running = capturing_.load();
  if (ring.empty()) {
    // A lost device is reported only once the ring is empty, so data recorded before the loss can
    // still be fetched.
    const bool lost = thread_result_.load() == kErrorVoiceCaptureDeviceLost &&
                      (!opus || !running);
    return lost ? kErrorVoiceCaptureDeviceLost : kErrorVoiceCaptureNoData;
  }
  const uint32_t available = ring.available();
  if (!running && ring.read_offset() == ring.end_marker()) {
    return kErrorVoiceCaptureNotRecording;
  }
  if (buffer == nullptr) {
    *written = available + kVoiceHeaderBytes;
    return kSuccess;
  }
  uint32_t copy = 0;
  VelkResult result = kSuccess;
  // The sum is made in 64 bits so that it cannot wrap.
  if (size >= static_cast<uint64_t>(available) + kVoiceHeaderBytes) {
    copy = available;
  } else if (!opus) {
    // Whole samples only: half a sample would shift every later one.
    copy = size <= kVoiceHeaderBytes ? 0 : (size - kVoiceHeaderBytes) & ~1u;
    if (copy == 0) return kErrorBufferTooSmall;
    result = kErrorVoiceCaptureMoreData;
  } else {
    // Opus data is handed out in whole packets, as a piece of one could not be decoded. With three
    // stored packets of 60 bytes and room for 150 behind the header, two are taken and 120 bytes
    // copied.
    uint32_t at = ring.read_offset();
    while (copy < available) {
      const uint32_t length = ring.StoredLength(at);
      // A stored length counts its own head, so a smaller one is impossible, and zero would keep
      // this loop from advancing. After a length that cannot be right the next packet's start is
      // unknown, so the whole ring is given up.
      if (length < kVoicePacketHeadBytes || length >= kOpusFrameBytesMax ||
          length > available - copy) {
        VELK_LOG_ERROR(
            "[VelkVoiceCapture]opus ring emptied"
            "{{(pkg_bytes < OPUS_FRAME_BYTES_MAX) = 0}}"
            "{{(pkg_bytes) = {}}}",
            length);
        ring.Drain();
        drained_.store(true);
        return kErrorVoiceCaptureNoData;
      }
      if (static_cast<uint64_t>(kVoiceHeaderBytes) + copy + length > size) {
        break;
      }
      copy += length;
      at = (at + length) % VoiceCaptureRing::kSize;
    }
    // Not even the first packet fits. Nothing is consumed, so the caller can retry with a larger
    // buffer.
    if (copy == 0) return kErrorBufferTooSmall;
    result = kErrorVoiceCaptureMoreData;
  }
  const uint32_t old_start = ring.read_offset();
  auto* out = static_cast<uint8_t*>(buffer);
  ring.Peek(old_start, out + kVoiceHeaderBytes, copy);
  ring.Consume(copy);
  // Set only when everything was taken, which makes the next written packet raise a notice. After
  // a partial read the caller already knows from the result that more is waiting.
  if (result == kSuccess) drained_.store(true);
  VELK_LOG_TRACE(
      "[VelkVoiceCapture]{} read{{(old_start_pos) = {}}}"
      "{{(start_pos) = {}}}{{(data_to_copy) = {}}}"
      "{{(dst_bytes) = {}}}",
      opus ? "opus" : "pcm", old_start, ring.read_offset(), copy, size);
  if (written != nullptr) *written = copy + kVoiceHeaderBytes;
  WriteVoiceHeader(out, copy + kVoiceHeaderBytes,
                   opus ? kVoiceFormatOpus : kVoiceFormatPcm);
  return result;
}

VelkResult VelkVoiceCapture::DecodeVoice(const void* encoded_buffer,
                                         uint32_t encoded_length,
                                         void* pcm_buffer,
                                         uint32_t pcm_buffer_length,
                                         uint32_t* pcm_written) {
  // Calls are serialized because an Opus decoder carries state from one packet to the next. The
  // capture locks are not involved, so decoding does not hold up a recording.
  std::lock_guard<std::mutex> codec(codec_lock_);
  return DecodeVoiceData(decoder_, encoded_buffer, encoded_length, pcm_buffer,
                         pcm_buffer_length, pcm_written);
}

}  // namespace velk
