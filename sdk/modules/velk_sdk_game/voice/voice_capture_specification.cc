/*
 * Fills the caller's structure with fixed capture parameters, refusing a null pointer before
 * anything is written.
 */
#include "sdk/modules/velk_sdk_game/voice/voice_capture_specification.h"

namespace velk {
namespace {

constexpr uint32_t kCaptureFormat = 0;
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kSamplesPerSecond = 11025;
// Mono is reported as 0, so the channels field cannot serve as a multiplier in size calculations.
constexpr uint32_t kMono = 0;

}  // namespace

VelkResult FillVoiceCaptureSpecification(
    VelkVoiceCaptureSpecification* specification) {
  if (specification == nullptr) return kErrorInvalidParam;
  specification->capture_format = kCaptureFormat;
  specification->bits_per_sample = kBitsPerSample;
  specification->samples_per_second = kSamplesPerSecond;
  specification->channels = kMono;
  return kSuccess;
}

}  // namespace velk
