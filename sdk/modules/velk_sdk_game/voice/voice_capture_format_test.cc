/*
 * Checks that a null record is refused and that a successful call overwrites all four fields.
 */
#include "sdk/modules/velk_sdk_game/voice/voice_capture_format.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(VoiceCaptureSpecificationTest, NullRecordIsAnInvalidParameter) {
  EXPECT_EQ(FillVoiceCaptureSpecification(nullptr), kErrorInvalidParam);
}

TEST(VoiceCaptureSpecificationTest, EveryFieldIsWrittenWhateverItHeld) {
  // The zeroed row alone could not show that capture_format and channels are written, since both
  // are expected to be 0; the stale 3 and 2 do.
  struct Case {
    const char* name;
    VelkVoiceCaptureSpecification before;
  } const kCases[] = {
      {"zeroed", {}},
      {"stale values", {3, 8, 48000, 2}},
  };
  for (const Case& c : kCases) {
    VelkVoiceCaptureSpecification spec = c.before;
    ASSERT_EQ(FillVoiceCaptureSpecification(&spec), kSuccess) << c.name;
    EXPECT_EQ(spec.capture_format, 0u) << c.name;
    EXPECT_EQ(spec.bits_per_sample, 16u) << c.name;
    EXPECT_EQ(spec.samples_per_second, 11025u) << c.name;
    EXPECT_EQ(spec.channels, 0u) << c.name;
  }
}

}  // namespace
}  // namespace velk
