// The sound-capture service of the platform, as far as the voice capture uses
// it: the four entry points of the "dsound" module and the small object
// interfaces they hand out. Linux has no such module; sandbox/dsound builds
// one over these declarations, and the SDK loads whichever libdsound.so sits
// in its own folder. Both sides include this header only.
#ifndef VELK_PLATFORM_DIRECT_SOUND_H_
#define VELK_PLATFORM_DIRECT_SOUND_H_

#include <cstdint>

namespace velk::platform {

using DsResult = int32_t;
inline constexpr DsResult kDsOk = 0;
inline constexpr DsResult kDsErrGeneric = static_cast<int32_t>(0x80004005u);
inline constexpr DsResult kDsErrNoInterface = static_cast<int32_t>(0x80004002u);
inline constexpr DsResult kDsErrInvalidParam =
    static_cast<int32_t>(0x80070057u);
// The driver is gone: the device was unplugged or disabled.
inline constexpr DsResult kDsErrNoDriver = static_cast<int32_t>(0x88780078u);
inline bool DsSucceeded(DsResult result) { return result >= 0; }

struct DsGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

struct DsWaveFormat {
  uint16_t format_tag = 0;  // 1: PCM
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;
};

// Capture effects: echo cancellation and noise suppression, in software.
inline constexpr uint32_t kDsCfxLocSoftware = 0x2;
inline constexpr DsGuid kDsCfxClassAec = {
    0xBF963D80,
    0xC559,
    0x11D0,
    {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr DsGuid kDsCfxMsAec = {
    0xCDEBB919,
    0x379A,
    0x488A,
    {0x87, 0x65, 0xF5, 0x3C, 0xFD, 0x36, 0xDE, 0x40}};
inline constexpr DsGuid kDsCfxClassNs = {
    0xE07F903F,
    0x62FD,
    0x4E60,
    {0x8C, 0xDD, 0xDE, 0xA7, 0x23, 0x66, 0x65, 0xB5}};
inline constexpr DsGuid kDsCfxMsNs = {
    0x11C5C73B,
    0x66E9,
    0x4BA1,
    {0xA0, 0xBA, 0xE8, 0x14, 0xC6, 0xEE, 0xD9, 0x2D}};

struct DsCaptureEffectDesc {
  uint32_t flags = 0;
  DsGuid effect_class;
  DsGuid effect_instance;
};

inline constexpr uint32_t kDscbCtrlFx = 0x200;
struct DsCaptureBufferDesc {
  uint32_t flags = 0;
  uint32_t buffer_bytes = 0;
  const DsWaveFormat* format = nullptr;
  uint32_t effect_count = 0;
  const DsCaptureEffectDesc* effects = nullptr;
};

inline constexpr uint32_t kDsbCapsCtrlFrequency = 0x20;
struct DsBufferDesc {
  uint32_t flags = 0;
  uint32_t buffer_bytes = 0;
  const DsWaveFormat* format = nullptr;
};

struct DsCaptureCaps {
  uint32_t flags = 0;
  uint32_t formats = 0;
  uint32_t channels = 0;
};

// What a notification position signals; the module calls Set from its own
// threads or from the caller's.
class DsEvent {
 public:
  virtual void Set() = 0;

 protected:
  ~DsEvent() = default;
};

// The offset of the position signalled when the buffer stops.
inline constexpr uint32_t kDsbPnOffsetStop = 0xFFFFFFFF;
struct DsPositionNotify {
  uint32_t offset = 0;
  DsEvent* event = nullptr;
};

inline constexpr uint32_t kDscbStatusCapturing = 0x1;
inline constexpr uint32_t kDscbStatusLooping = 0x2;
inline constexpr uint32_t kDscbStartLooping = 0x1;

// Echo-cancellation mode of a full-duplex pair.
inline constexpr uint32_t kDsAecModeFullDuplex = 2;

// One capture buffer. Any thread; the module guards its own state. Lock
// hands out up to two pieces of the looping buffer, valid until Unlock.
class DsCaptureBuffer {
 public:
  virtual DsResult GetCurrentPosition(uint32_t* capture_position,
                                      uint32_t* read_position) = 0;
  virtual DsResult GetStatus(uint32_t* status) = 0;
  virtual DsResult Start(uint32_t flags) = 0;
  virtual DsResult Stop() = 0;
  virtual DsResult Lock(uint32_t offset, uint32_t bytes, const void** piece1,
                        uint32_t* bytes1, const void** piece2,
                        uint32_t* bytes2) = 0;
  virtual DsResult Unlock() = 0;
  // The notification interface of the buffer.
  virtual DsResult SetNotificationPositions(
      uint32_t count, const DsPositionNotify* positions) = 0;
  // The echo-cancellation effect; kDsErrNoInterface when the buffer was made
  // without it.
  virtual DsResult SetEchoCancellation(bool enable, bool noise_fill,
                                       uint32_t mode) = 0;
  virtual void Release() = 0;

 protected:
  ~DsCaptureBuffer() = default;
};

class DsRenderBuffer {
 public:
  virtual void Release() = 0;

 protected:
  ~DsRenderBuffer() = default;
};

class DsFullDuplex {
 public:
  virtual void Release() = 0;

 protected:
  ~DsFullDuplex() = default;
};

class DsCapture {
 public:
  virtual DsResult GetCaps(DsCaptureCaps* caps) = 0;
  virtual DsResult CreateCaptureBuffer(const DsCaptureBufferDesc* desc,
                                       DsCaptureBuffer** buffer) = 0;
  virtual void Release() = 0;

 protected:
  ~DsCapture() = default;
};

// Answers true to go on enumerating. `guid` is null for the primary entry.
using DsEnumCallback = bool (*)(const DsGuid* guid, const char16_t* description,
                                const char16_t* module, void* context);

// The exports, by these names.
inline constexpr char kDsEnumerateName[] = "DirectSoundEnumerateW";
inline constexpr char kDsCaptureEnumerateName[] =
    "DirectSoundCaptureEnumerateW";
inline constexpr char kDsFullDuplexCreateName[] = "DirectSoundFullDuplexCreate";
inline constexpr char kDsCaptureCreate8Name[] = "DirectSoundCaptureCreate8";

using DsEnumerateFn = DsResult (*)(DsEnumCallback callback, void* context);
using DsFullDuplexCreateFn = DsResult (*)(
    const DsGuid* capture_device, const DsGuid* render_device,
    const DsCaptureBufferDesc* capture_desc, const DsBufferDesc* render_desc,
    void* window, uint32_t cooperative_level, DsFullDuplex** full_duplex,
    DsCaptureBuffer** capture_buffer, DsRenderBuffer** render_buffer);
using DsCaptureCreate8Fn = DsResult (*)(const DsGuid* device,
                                        DsCapture** capture);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_DIRECT_SOUND_H_
