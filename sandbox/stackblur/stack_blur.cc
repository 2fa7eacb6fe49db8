#include "sandbox/stackblur/stack_blur.h"

#include <cstddef>
#include <vector>

namespace stackblur {
namespace {

// One line of `count` pixels `step` apart. The weighted sum is kept as two
// running sums (the rising and the falling half of the triangle), so each
// pixel costs the same whatever the radius.
void BlurLine(uint32_t* first, int count, int step, int radius,
              std::vector<uint32_t>& line) {
  line.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    line[i] = first[static_cast<std::ptrdiff_t>(i) * step];
  auto at = [&](int i) {
    return line[i < 0 ? 0 : (i >= count ? count - 1 : i)];
  };
  const uint64_t divisor = static_cast<uint64_t>(radius + 1) * (radius + 1);
  for (int shift = 0; shift < 32; shift += 8) {
    auto channel = [&](int i) -> uint64_t { return (at(i) >> shift) & 0xFF; };
    // sum = Σ weight(i) · p(x+i); in = Σ p over [x-r, x]; out = Σ p over (x,
    // x+r].
    uint64_t sum = 0, in = 0, out = 0;
    for (int i = -radius; i <= radius; ++i) {
      uint64_t p = channel(i);
      sum += p * static_cast<uint64_t>(radius + 1 - (i < 0 ? -i : i));
      (i <= 0 ? in : out) += p;
    }
    for (int x = 0; x < count; ++x) {
      uint32_t value = static_cast<uint32_t>(sum / divisor);
      uint32_t& target = first[static_cast<std::ptrdiff_t>(x) * step];
      target = (target & ~(0xFFu << shift)) | (value << shift);
      // Moving to x+1: the rising half loses p(x-r) and gains p(x+1), the
      // falling half loses p(x+1) and gains p(x+r+1).
      uint64_t leaving = channel(x - radius);
      uint64_t crossing = channel(x + 1);
      uint64_t entering = channel(x + radius + 1);
      sum += out + entering - in;
      in += crossing - leaving;
      out += entering - crossing;
    }
  }
}

}  // namespace

void StackBlur(uint32_t* pixels, int width, int height, int radius) {
  if (pixels == nullptr || width <= 0 || height <= 0 || radius < 1) return;
  std::vector<uint32_t> line;
  for (int y = 0; y < height; ++y)
    BlurLine(pixels + static_cast<std::ptrdiff_t>(y) * width, width, 1, radius,
             line);
  for (int x = 0; x < width; ++x)
    BlurLine(pixels + x, height, width, radius, line);
}

}  // namespace stackblur
