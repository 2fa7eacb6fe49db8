// The capture format the voice helper reports to a game: what the voice
// client records, whatever the device offers.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_FORMAT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_FORMAT_H_

#include "sdk/common/velk_result.h"
#include "sdk/public/velk_voice_types.h"

namespace velk {

// Writes format 0, 16 bits per sample, 11025 samples per second and mono
// (channels 0) and answers 0; a null record answers 2 (kErrorInvalidParam).
// Any thread.
VelkResult FillVoiceCaptureSpecification(VelkVoiceCaptureSpecification* format);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_FORMAT_H_
