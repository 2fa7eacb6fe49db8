/*
 * Checks ReadKitSettings() by setting one real environment variable per test, reading afresh and
 * unsetting it at the end. Settings() would not serve here, as it keeps its first reading.
 */
#include "installer/kit/kit_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace setup::kit {
namespace {

TEST(KitSettingsTest, ThePictureBoundTakesOnlyAPositiveWholeNumber) {
  // The row of nines does not fit 64 bits, so it stands for the overflow error.
  struct Case {
    const char* value;
    uint64_t bound;
  } kCases[] = {
      {"", KitSettings::kDefaultMaxPicturePixels},
      {"abc", KitSettings::kDefaultMaxPicturePixels},
      {"0", KitSettings::kDefaultMaxPicturePixels},
      {"-5", KitSettings::kDefaultMaxPicturePixels},
      {"12x", KitSettings::kDefaultMaxPicturePixels},
      {"99999999999999999999999", KitSettings::kDefaultMaxPicturePixels},
      {"4096", 4096},
  };
  for (const Case& c : kCases) {
    setenv("SETUP_KIT_MAX_PICTURE_PIXELS", c.value, 1);
    EXPECT_EQ(ReadKitSettings().max_picture_pixels, c.bound) << c.value;
  }
  unsetenv("SETUP_KIT_MAX_PICTURE_PIXELS");
}

TEST(KitSettingsTest, OnlyVirtualPicksTheVirtualClock) {
  // The match is exact, so "VIRTUAL" in capitals counts as unknown and leaves the real clock.
  for (const char* value : {"real", "VIRTUAL", "", "fast"}) {
    setenv("SETUP_KIT_CLOCK", value, 1);
    EXPECT_EQ(ReadKitSettings().clock, ClockMode::kReal) << value;
  }
  setenv("SETUP_KIT_CLOCK", "virtual", 1);
  EXPECT_EQ(ReadKitSettings().clock, ClockMode::kVirtual);
  unsetenv("SETUP_KIT_CLOCK");
}

}  // namespace
}  // namespace setup::kit
