// LoadStackBlur with the carried libraries and with broken ones. A run time
// stays in the process once loaded, so each case without one runs in a fresh
// process of its own.
#include "installer/effects/image_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "installer/carried_images.h"
#include "installer/test_support.h"

namespace setup {
namespace {

using testing::Bytes;

TEST(LoadStackBlurTest, TheCarriedLibraryBlursInPlace) {
  ImageCodec codec;
  ASSERT_NE(codec.runtimeModule, 0u);
  ASSERT_NE(codec.blurEntry, 0u);
  EXPECT_FALSE(codec.blurLibraryPath.empty());
  EXPECT_FALSE(codec.runtimePath.empty());
  std::vector<uint32_t> pixels(5 * 5, 0);
  pixels[12] = 0xFFFFFFFFu;
  auto blur =
      reinterpret_cast<int32_t (*)(uint32_t*, int32_t, int32_t, int32_t)>(
          codec.blurEntry);
  blur(pixels.data(), 5, 5, 1);
  EXPECT_NE(pixels[11], 0u);
  EXPECT_NE(pixels[7], 0u);
  EXPECT_LT(pixels[12] >> 24, 0xFFu);
}

// Runs one LoadStackBlur in this fresh process and exits 0 when it left the
// codec without a blur entry.
void ExpectNoBlurEntry(const BlurImages& images) {
  ImageCodec codec(images);
  std::exit(codec.blurEntry == 0 ? 0 : 1);
}

TEST(LoadStackBlurDeathTest, FailuresLeaveNoBlurEntrySilently) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const std::vector<uint8_t> garbage = Bytes(
      "\x7f"
      "ELF and no more");
  EXPECT_EXIT(ExpectNoBlurEntry({{}, CarriedBlurImage()}),
              ::testing::ExitedWithCode(0), "")
      << "no run time";
  EXPECT_EXIT(ExpectNoBlurEntry({garbage, CarriedBlurImage()}),
              ::testing::ExitedWithCode(0), "")
      << "a run time that does not load";
  EXPECT_EXIT(ExpectNoBlurEntry({CarriedBlurRuntimeImage(), {}}),
              ::testing::ExitedWithCode(0), "")
      << "a blur library that cannot be written";
  EXPECT_EXIT(
      ExpectNoBlurEntry({CarriedBlurRuntimeImage(), CarriedBlurRuntimeImage()}),
      ::testing::ExitedWithCode(0), "")
      << "a library without the export";
}

}  // namespace
}  // namespace setup
