// The running-sum blur against the triangle kernel written out plainly.
#include "sandbox/stackblur/stack_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace stackblur {
namespace {

// Takes the picture by value, so the caller's pixels remain the untouched input for StackBlur.
std::vector<uint32_t> NaiveBlur(std::vector<uint32_t> pixels, int width,
                                int height, int radius) {
  auto pass = [&](bool rows) {
    // Results go to a separate buffer, because a pixel already blurred must not feed its
    // neighbours in the same pass.
    std::vector<uint32_t> out(pixels.size());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          uint64_t sum = 0;
          for (int i = -radius; i <= radius; ++i) {
            // Clamping repeats the edge pixel: at x = 0 with i = -40 the sample is column 0.
            int sx = rows ? std::clamp(x + i, 0, width - 1) : x;
            int sy = rows ? y : std::clamp(y + i, 0, height - 1);
            uint64_t p = (pixels[sy * width + sx] >> shift) & 0xFF;
            sum += p * (radius + 1 - std::abs(i));
          }
          // The weights add up to (radius + 1) squared, for radius 1 that is 1 + 2 + 1 = 4. The
          // division drops the remainder, as StackBlur does.
          uint64_t value = sum / ((radius + 1) * (radius + 1));
          result |= static_cast<uint32_t>(value) << shift;
        }
        out[y * width + x] = result;
      }
    }
    pixels = out;
  };
  // Rows go first as in StackBlur; each pass rounds down, so the other order could give different
  // values.
  pass(true);
  pass(false);
  return pixels;
}

TEST(StackBlurTest, MatchesTheTriangleKernel) {
  struct Case {
    int width, height, radius;
  } kCases[] = {{1, 1, 3}, {7, 5, 1}, {16, 9, 4}, {5, 12, 40}, {33, 2, 10}};
  // A fixed seed gives the same pictures on every run.
  std::mt19937 random(7);
  for (const Case& c : kCases) {
    std::vector<uint32_t> pixels(static_cast<size_t>(c.width * c.height));
    for (uint32_t& p : pixels) p = random();
    std::vector<uint32_t> expected =
        NaiveBlur(pixels, c.width, c.height, c.radius);
    StackBlur(pixels.data(), c.width, c.height, c.radius);
    EXPECT_EQ(pixels, expected)
        << c.width << "x" << c.height << " r" << c.radius;
  }
}

TEST(StackBlurTest, ZeroRadiusAndEmptyPicturesAreLeftAlone) {
  std::vector<uint32_t> pixels = {1, 2, 3, 4};
  StackBlur(pixels.data(), 2, 2, 0);
  StackBlur(pixels.data(), 0, 2, 5);
  StackBlur(nullptr, 2, 2, 5);
  EXPECT_EQ(pixels, (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(StackBlurTest, AnEvenPictureStaysEven) {
  // Four different channel values would reveal mixing between channels. Equal pixels lose nothing
  // to rounding: 128 * 49 / 49 is 128 again for radius 6.
  std::vector<uint32_t> pixels(20 * 10, 0x80FF2010u);
  StackBlur(pixels.data(), 20, 10, 6);
  for (uint32_t p : pixels) EXPECT_EQ(p, 0x80FF2010u);
}

}  // namespace
}  // namespace stackblur
