/*
 * Reports one fixed capture format from constants, without asking any device. It keeps no state,
 * so calls need no order, and a null record is refused before any field is written.
 */
#include "sdk/modules/velk_sdk_game/voice/voice_capture_format.h"

namespace velk {
namespace {

constexpr uint32_t kCaptureFormat = 0;
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kSamplesPerSecond = 11025;
constexpr uint32_t kMono = 0;

}  // namespace

VelkResult FillVoiceCaptureSpecification(
    VelkVoiceCaptureSpecification* format) {
  if (format == nullptr) return kErrorInvalidParam;
  format->capture_format = kCaptureFormat;
  format->bits_per_sample = kBitsPerSample;
  format->samples_per_second = kSamplesPerSecond;
  format->channels = kMono;
  return kSuccess;
}

}  // namespace velk
