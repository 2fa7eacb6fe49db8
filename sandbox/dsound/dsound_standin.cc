// libdsound.so: the stand-in for the platform's sound-capture module. One
// render and one capture device; capture buffers loop over a WAV file on a
// clock that the test advances (dsound_control.h), signal their notification
// positions as it passes them, and fail on the switches the settings give.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/direct_sound.h"
#include "platform/direct_sound_loop.h"
#include "sandbox/dsound/dsound_control.h"

// Offers capture devices and buffers whose sound moves on only through AdvanceAll, called by the
// exported advance function or by an optional clock thread. The create functions check their
// arguments and make a StandinCaptureBuffer, which enters itself in the one shared Module.
// AdvanceAll walks the buffers registered there and lets each looping one take the sound due for
// the time. The module's lock guards that set, the counters and the clock's stop mark; it is taken
// before a buffer's own lock and is not recursive, so nothing called from Advance may take it
// again.
#define DSOUND_EXPORT extern "C" __attribute__((visibility("default")))

namespace velk::sandbox {
namespace {

using namespace velk::platform;

// With 2 bytes a sample this makes 22050 bytes a second.
constexpr uint32_t kSamplesPerSecond = 11025;
// 882 bytes are 441 samples, or 40 ms at 11025 Hz. It is the smallest buffer accepted and the unit
// in which the loss of the driver is counted.
constexpr uint32_t kBlockBytes = 882;
// Must differ from all zeros, which CaptureDeviceExists takes for the default device.
constexpr DsGuid kCaptureDevice = {
    0x5A1D0001,
    0x0001,
    0x4C61,
    {0x80, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr DsGuid kRenderDevice = {
    0x5A1D0002,
    0x0002,
    0x4C61,
    {0x80, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

// Only the exact text "1" switches a setting on; "true" or "01" leave it off. The environment is
// read at every call, so a change counts from the next one.
bool Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// An unset variable and a text without a leading number both give 0, which the caller treats as
// "off".
uint32_t NumberSetting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr
             ? 0
             : static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

// Compares raw bytes, which works as long as the struct has no padding.
bool IsZero(const DsGuid& guid) {
  static const DsGuid kZero{};
  return std::memcmp(&guid, &kZero, sizeof guid) == 0;
}

bool SameGuid(const DsGuid& a, const DsGuid& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Put together byte by byte, so neither the machine's byte order nor alignment matters. The top
// byte is widened to unsigned first, because shifting 0x80 or more by 24 would not fit a signed
// int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The samples of the WAV file the settings name; empty when it is missing or
// not 11025 Hz mono 16-bit PCM.
std::vector<uint8_t> ReadWav() {
  const char* path = std::getenv("VELK_DSOUND_WAV");
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  // A file that could not be opened has left the vector empty and ends here as well.
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  bool format_ok = false;
  // Walks the chunks after the 12-byte header. Each has a 4-byte name and a 4-byte size before its
  // body, so fewer than 8 bytes left means the end.
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = Le32(&file[at + 4]);
    const size_t body = at + 8;
    // Compared with what is left instead of adding size to the position; the loop condition
    // guarantees that body is not past the end.
    if (size > file.size() - body) break;
    // The size of at least 16 covers the last field read below, bytes 14 and 15.
    if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16) {
      // The fields are the format tag, where 1 means PCM, the channel count, the sample rate and
      // the bits per sample.
      format_ok = Le16(&file[body]) == 1 && Le16(&file[body + 2]) == 1 &&
                  Le32(&file[body + 4]) == kSamplesPerSecond &&
                  Le16(&file[body + 14]) == 16;
    } else if (std::memcmp(&file[at], "data", 4) == 0) {
      // The format chunk has to come before the data, as RIFF WAVE requires; without an accepted
      // one the data is not used.
      if (!format_ok) return {};
      // Rounded down to whole 16-bit samples: 4411 bytes give 4410.
      return std::vector<uint8_t>(file.begin() + body,
                                  file.begin() + body + (size & ~1u));
    }
    // RIFF pads a chunk of odd size with one byte that its size leaves out, so a body of 5 bytes
    // takes 6.
    at = body + size + (size & 1);
  }
  return {};
}

class StandinCaptureBuffer;

// One for the whole library. The lock guards the counters, the buffer set, clock_stopping and the
// starting of the clock thread.
struct Module {
  std::mutex lock;
  DsStandinCounters counters;
  // Does not own them: a buffer enters itself when it is made and leaves in Release before it is
  // deleted.
  std::set<StandinCaptureBuffer*> buffers;
  // The wall clock that moves the buffers when the settings ask for it.
  std::thread clock;
  // Ends the clock's wait at once when the library goes, without waiting for the next tick.
  std::condition_variable clock_wake;
  bool clock_stopping = false;
};

// Kept through the exit handlers, as a capture thread of the game may still
// call in; freed when the library is unloaded, which comes after them, so a
// test that loads and unloads the stand-in leaves nothing behind.
Module* g_module = nullptr;

// Made at the first use by whichever thread comes first. It must not be called after
// FreeTheModule, as call_once does not run a second time.
Module& TheModule() {
  static std::once_flag made;
  std::call_once(made, [] { g_module = new Module; });
  return *g_module;
}

// Declared ahead because the clock thread calls it, while its body needs the complete buffer
// class.
void AdvanceAll(uint32_t milliseconds);

// VELK_DSOUND_CLOCK=realtime: the capture clock follows the wall clock from
// the first start on, for a game that runs against the stand-in with nobody
// to advance it (the sandbox).
void StartWallClockOnce() {
  const char* clock = std::getenv("VELK_DSOUND_CLOCK");
  if (clock == nullptr || std::strcmp(clock, "realtime") != 0) return;
  Module& module = TheModule();
  std::lock_guard<std::mutex> hold(module.lock);
  // A joinable thread is one already started. Testing it under the lock means that two buffers
  // starting together get a single clock.
  if (module.clock.joinable()) return;
  module.clock = std::thread([&module] {
    auto last = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(module.lock);
    // wait_for answers true only when the clock is to stop, so the body runs after each 20 ms
    // timeout.
    while (!module.clock_wake.wait_for(hold, std::chrono::milliseconds(20),
                                       [&] { return module.clock_stopping; })) {
      const auto now = std::chrono::steady_clock::now();
      const auto passed =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
      if (passed.count() <= 0) continue;
      // Moves by the whole milliseconds handed out and not to now, so fractions add up: of 20.7
      // ms, 20 are used and 0.7 count towards the next tick.
      last += passed;
      // AdvanceAll takes this same lock, so holding it here would block the thread on itself.
      hold.unlock();
      AdvanceAll(static_cast<uint32_t>(passed.count()));
      hold.lock();
    }
  });
}

// Stops the clock thread before freeing the module it works on; destroying a std::thread that is
// still joinable would end the process.
__attribute__((destructor)) void FreeTheModule() {
  if (g_module != nullptr && g_module->clock.joinable()) {
    {
      // Set under the lock, so that the clock cannot test the mark, miss the change and then sleep
      // through the notification.
      std::lock_guard<std::mutex> hold(g_module->lock);
      g_module->clock_stopping = true;
    }
    g_module->clock_wake.notify_all();
    g_module->clock.join();
  }
  delete g_module;
  g_module = nullptr;
}

// A capture buffer fed by Advance. The base class keeps the loop, and this class decides how many
// bytes are due, where they come from and when the driver counts as lost. The WAV file, the block
// limit and the capturing report are read once at construction, so later changes of those settings
// reach new buffers only.
class StandinCaptureBuffer final : public DsLoopingBuffer {
 public:
  StandinCaptureBuffer(uint32_t bytes, bool with_aec)
      : DsLoopingBuffer(bytes),
        with_aec_(with_aec),
        wav_(ReadWav()),
        lost_after_blocks_(NumberSetting("VELK_DSOUND_NODRIVER_AFTER_BLOCKS")),
        reports_capturing_(Setting("VELK_DSOUND_ALREADY_CAPTURING")) {
    // Registered last, when all members are ready, because AdvanceAll may reach the buffer as soon
    // as the lock is free.
    std::lock_guard<std::mutex> hold(TheModule().lock);
    TheModule().buffers.insert(this);
    ++TheModule().counters.buffers_created;
  }

  // Counts before it can fail, so refused starts show up in the counter too. The failure switch is
  // read anew at each start. The inner block gives the lock back before StartWallClockOnce needs
  // it.
  DsResult Start(uint32_t) override {
    {
      std::lock_guard<std::mutex> hold(TheModule().lock);
      ++TheModule().counters.starts;
    }
    if (Setting("VELK_DSOUND_FAIL_START")) return kDsErrGeneric;
    // Nothing clears the loss again, so a buffer that lost its driver refuses every later start.
    if (DeviceLost()) return kDsErrNoDriver;
    StartLooping();
    StartWallClockOnce();
    return kDsOk;
  }

  DsResult Stop() override {
    {
      std::lock_guard<std::mutex> hold(TheModule().lock);
      ++TheModule().counters.stops;
    }
    // The position in the WAV and the time counted so far stay, so a new start goes on from there.
    StopLooping();
    return kDsOk;
  }

  DsResult SetEchoCancellation(bool, bool, uint32_t) override {
    // Succeeds only for a buffer created with the echo-cancelling effect in its description.
    return with_aec_ ? kDsOk : kDsErrNoInterface;
  }

  void Release() override {
    {
      // Leaves the set before the delete, and waits while AdvanceAll is walking it. The block ends
      // first, so the module lock is not held during the delete.
      std::lock_guard<std::mutex> hold(TheModule().lock);
      TheModule().buffers.erase(this);
    }
    delete this;
  }

  // Called under the module lock: the samples of that time go in, the WAV
  // looped (silence without one).
  void Advance(uint32_t milliseconds) {
    // Time that passes while the buffer is stopped is not counted at all.
    if (!Looping()) return;
    std::lock_guard<std::mutex> hold(lock_);
    elapsed_ms_ += milliseconds;
    // Worked out from the total time, so rounding does not pile up: 1 ms gives 11 samples or 22
    // bytes, and 40 ms give 441 samples or 882 bytes, where forty separate steps would give 880.
    // Doubling after the division keeps to whole samples.
    const uint64_t due = elapsed_ms_ * kSamplesPerSecond / 1000 * 2;
    while (produced_ < due) {
      size_t piece = static_cast<size_t>(due - produced_);
      if (wav_.empty()) {
        WriteLoop(nullptr, piece);
      } else {
        // Stops at the end of the WAV, and the next turn goes on from its start. With 1000 bytes,
        // position 990 and 22 due, it writes 10, then 12, and ends at position 12.
        piece = std::min(piece, wav_.size() - wav_at_);
        WriteLoop(wav_.data() + wav_at_, piece);
        wav_at_ = (wav_at_ + piece) % wav_.size();
      }
      produced_ += piece;
    }
    // Checked after writing, so the sound of this step still goes in. With a limit of 2 the driver
    // is lost at 1764 bytes, after 80 ms. A limit of 0 means it is not lost.
    if (lost_after_blocks_ != 0 &&
        produced_ / kBlockBytes >= lost_after_blocks_) {
      lost_ = true;
    }
  }

 private:
  // Private, so that outside code has to go through Release, which also takes the buffer out of
  // the module's set.
  ~StandinCaptureBuffer() = default;

  bool DeviceLost() override {
    std::lock_guard<std::mutex> hold(lock_);
    return lost_;
  }
  bool ReportsCapturing() override { return reports_capturing_; }

  const bool with_aec_;
  const std::vector<uint8_t> wav_;
  const uint32_t lost_after_blocks_;
  const bool reports_capturing_;
  std::mutex lock_;  // guards what follows
  bool lost_ = false;
  size_t wav_at_ = 0;
  uint64_t elapsed_ms_ = 0;
  uint64_t produced_ = 0;
};

class StandinRenderBuffer final : public DsRenderBuffer {
 public:
  void Release() override { delete this; }
};

class StandinFullDuplex final : public DsFullDuplex {
 public:
  void Release() override { delete this; }
};

// Needs the effects flag, a list and the echo-cancelling class in it; a list without the flag does
// not count.
bool WantsAec(const DsCaptureBufferDesc& desc) {
  if ((desc.flags & kDscbCtrlFx) == 0 || desc.effects == nullptr) return false;
  for (uint32_t i = 0; i < desc.effect_count; ++i) {
    if (SameGuid(desc.effects[i].effect_class, kDsCfxClassAec)) return true;
  }
  return false;
}

// The device a caller names: null or all zeros is the default one.
bool CaptureDeviceExists(const DsGuid* device) {
  if (Setting("VELK_DSOUND_NO_CAPTURE_DEVICE")) return false;
  return device == nullptr || IsZero(*device) ||
         SameGuid(*device, kCaptureDevice);
}

// Accepts just the one format that ReadWav and Advance work with. A missing effect list is fine as
// long as the effect count is 0.
bool ValidCaptureDesc(const DsCaptureBufferDesc* desc) {
  return desc != nullptr && desc->format != nullptr &&
         desc->buffer_bytes >= kBlockBytes &&
         desc->format->samples_per_sec == kSamplesPerSecond &&
         desc->format->channels == 1 && desc->format->bits_per_sample == 16 &&
         (desc->effect_count == 0 || desc->effects != nullptr);
}

// Adds one for each creation, however many effects it lists. Takes the module lock itself, so the
// caller must not hold it.
void CountEffects(const DsCaptureBufferDesc& desc) {
  if (desc.effect_count == 0) return;
  std::lock_guard<std::mutex> hold(TheModule().lock);
  ++TheModule().counters.effects_requested;
}

class StandinCapture final : public DsCapture {
 public:
  DsResult GetCaps(DsCaptureCaps* caps) override {
    if (caps == nullptr) return kDsErrInvalidParam;
    caps->flags = 0;
    caps->formats = 0x2;  // 11.025 kHz mono 16-bit
    caps->channels = 1;
    return kDsOk;
  }
  DsResult CreateCaptureBuffer(const DsCaptureBufferDesc* desc,
                               DsCaptureBuffer** buffer) override {
    // A refused call leaves the caller's pointer as it was and counts no effects.
    if (buffer == nullptr || !ValidCaptureDesc(desc)) return kDsErrInvalidParam;
    CountEffects(*desc);
    *buffer = new StandinCaptureBuffer(desc->buffer_bytes, WantsAec(*desc));
    return kDsOk;
  }
  void Release() override { delete this; }
};

// Reports the primary entry, then the one device if it is listed. A callback that answers false
// after the first entry ends the listing, which still counts as success.
DsResult Enumerate(DsEnumCallback callback, void* context, const DsGuid& guid,
                   const char16_t* description, bool listed) {
  if (callback == nullptr) return kDsErrInvalidParam;
  // The primary entry comes first and names no device.
  if (!callback(nullptr, u"Primary Sound Driver", u"", context)) return kDsOk;
  if (listed) callback(&guid, description, u"velk-standin.so", context);
  return kDsOk;
}

}  // namespace
}  // namespace velk::sandbox

using namespace velk::platform;
using velk::sandbox::TheModule;

DSOUND_EXPORT DsResult DirectSoundEnumerateW(DsEnumCallback callback,
                                             void* context) {
  return velk::sandbox::Enumerate(callback, context,
                                  velk::sandbox::kRenderDevice,
                                  u"Stand-in speakers", true);
}

DSOUND_EXPORT DsResult DirectSoundCaptureEnumerateW(DsEnumCallback callback,
                                                    void* context) {
  {
    // The lock is given back before the callback runs, so the callback may call into this library.
    // The call is counted even if the callback turns out to be null.
    std::lock_guard<std::mutex> hold(TheModule().lock);
    ++TheModule().counters.capture_enumerations;
  }
  return velk::sandbox::Enumerate(
      callback, context, velk::sandbox::kCaptureDevice, u"Stand-in microphone",
      !velk::sandbox::Setting("VELK_DSOUND_NO_CAPTURE_DEVICE"));
}

DSOUND_EXPORT DsResult DirectSoundCaptureCreate8(const DsGuid* device,
                                                 DsCapture** capture) {
  if (capture == nullptr) return kDsErrInvalidParam;
  *capture = nullptr;
  // The caller's pointer is already null here, so it holds no stale value when the device is
  // refused.
  if (!velk::sandbox::CaptureDeviceExists(device)) return kDsErrNoDriver;
  *capture = new velk::sandbox::StandinCapture;
  return kDsOk;
}

#ifndef VELK_DSOUND_NO_FULL_DUPLEX
// Checks everything before it makes any object, so a refused call leaves all three outputs
// untouched. The three objects are independent, and each has to be released on its own.
DSOUND_EXPORT DsResult DirectSoundFullDuplexCreate(
    const DsGuid* capture_device, const DsGuid*,
    const DsCaptureBufferDesc* capture_desc, const DsBufferDesc* render_desc,
    void*, uint32_t, DsFullDuplex** full_duplex,
    DsCaptureBuffer** capture_buffer, DsRenderBuffer** render_buffer) {
  {
    // Counted ahead of the checks, so refused calls are included.
    std::lock_guard<std::mutex> hold(TheModule().lock);
    ++TheModule().counters.full_duplex_calls;
  }
  if (full_duplex == nullptr || capture_buffer == nullptr ||
      render_buffer == nullptr || render_desc == nullptr ||
      !velk::sandbox::ValidCaptureDesc(capture_desc)) {
    return kDsErrInvalidParam;
  }
  if (!velk::sandbox::CaptureDeviceExists(capture_device)) {
    return kDsErrNoDriver;
  }
  // Effects are accepted and do nothing: the stand-in has no echo to cancel.
  velk::sandbox::CountEffects(*capture_desc);
  *full_duplex = new velk::sandbox::StandinFullDuplex;
  *capture_buffer = new velk::sandbox::StandinCaptureBuffer(
      capture_desc->buffer_bytes, velk::sandbox::WantsAec(*capture_desc));
  *render_buffer = new velk::sandbox::StandinRenderBuffer;
  return kDsOk;
}
#endif

namespace velk::sandbox {
namespace {
// Holds the lock for the whole walk, so no buffer can be added or released in the middle of it.
void AdvanceAll(uint32_t milliseconds) {
  std::lock_guard<std::mutex> hold(TheModule().lock);
  for (StandinCaptureBuffer* buffer : TheModule().buffers) {
    buffer->Advance(milliseconds);
  }
}
}  // namespace
}  // namespace velk::sandbox

// Works on the caller's thread and returns when every running buffer has taken its share, so a
// test can look at the result right away.
DSOUND_EXPORT void VelkDsStandinAdvance(uint32_t milliseconds) {
  velk::sandbox::AdvanceAll(milliseconds);
}

DSOUND_EXPORT void VelkDsStandinCounters(
    velk::sandbox::DsStandinCounters* counters) {
  // Copies all counters under one lock, so they belong to the same moment.
  std::lock_guard<std::mutex> hold(TheModule().lock);
  if (counters != nullptr) *counters = TheModule().counters;
}

DSOUND_EXPORT void VelkDsStandinReset() {
  std::lock_guard<std::mutex> hold(TheModule().lock);
  // Clears the counters alone; buffers, their positions and a running clock go on as before.
  TheModule().counters = {};
}
