// Voice records that a game reads.
#ifndef VELK_SDK_PUBLIC_VELK_VOICE_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_VOICE_TYPES_H_

#include <cstdint>

namespace velk {

// The format of captured voice. channels 0 means mono.
struct VelkVoiceCaptureSpecification {
  uint32_t capture_format = 0;
  uint32_t bits_per_sample = 0;
  uint32_t samples_per_second = 0;
  uint32_t channels = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_VOICE_TYPES_H_
