// The sizes the web-render module gives with its paints (a picture's width,
// height and row stride; a part paint's full and changed rectangles), read
// as the browser helper reads them: the module is a library of someone
// else's that draws pages from anywhere.
//
// Input: eleven little-endian 32-bit numbers: width, height, stride, then
// the full rectangle and the changed one (left, top, right, bottom each).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/modules/velk_sdk/browser/paint_sizes.h"

namespace {

// The most pixel bytes the target hands over: a module's picture is that
// large, its rows and stride as it says.
constexpr int64_t kMaxBytes = int64_t{1} << 22;

int32_t Read(const uint8_t* data, int index) {
  int32_t value = 0;
  std::memcpy(&value, data + 4 * index, 4);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 44) return 0;
  const int32_t width = Read(data, 0);
  const int32_t height = Read(data, 1);
  const int32_t stride = Read(data, 2);
  const velk::FlarexRect full{Read(data, 3), Read(data, 4), Read(data, 5),
                              Read(data, 6)};
  const velk::FlarexRect updated{Read(data, 7), Read(data, 8), Read(data, 9),
                                 Read(data, 10)};

  std::vector<char> out;
  if (width > 0 && height > 0 && width <= kMaxBytes / 4 &&
      stride <= kMaxBytes) {
    const int64_t row = std::max<int64_t>(int64_t{width} * 4, stride);
    const int64_t bytes = row * height;  // both below 2^31: no overflow
    if (bytes <= kMaxBytes) {
      std::vector<char> pixels(static_cast<size_t>(bytes), 'p');
      if (velk::CopyPaintPixels(pixels.data(), width, height, stride, &out) &&
          out.size() != static_cast<size_t>(width) * 4 * height) {
        std::abort();
      }
    }
  }

  const velk::PaintPart sized = velk::SizePaintPart(full, updated);
  if (sized.width < 0 || sized.height < 0 ||
      int64_t{sized.width} * sized.height > velk::kMaxPaintPixels) {
    std::abort();
  }
  const velk::FlarexRect& part = sized.part;
  const bool some = part.right > part.left && part.bottom > part.top;
  if (some &&
      (sized.width == 0 || part.left < full.left || part.top < full.top ||
       part.right > full.right || part.bottom > full.bottom)) {
    std::abort();
  }
  if (!some && (part.left | part.top | part.right | part.bottom) != 0) {
    std::abort();
  }
  // The union the helper makes of two paints' parts stays inside the
  // picture once clipped again.
  const velk::PaintPart merged =
      velk::SizePaintPart(full, velk::PaintUnion(part, updated));
  if (merged.part.right - merged.part.left > sized.width) std::abort();
  return 0;
}
