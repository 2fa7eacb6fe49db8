/*
 * Turns the sizes and rectangles reported with a paint into values that fit together before pixels
 * are copied or used. Sizes are checked in 64 bits against one pixel limit, and what fails gives
 * an empty result.
 */
#include "sdk/modules/velk_sdk/browser/paint_sizes.h"

#include <algorithm>
#include <cstring>

namespace velk {

bool CopyPaintPixels(const void* bits, int32_t width, int32_t height,
                     int64_t stride, std::vector<char>* out) {
  if (bits == nullptr || width <= 0 || height <= 0 ||
      int64_t{width} * height > kMaxPaintPixels) {
    out->clear();
    return false;
  }
  const size_t row = static_cast<size_t>(width) * 4;
  // A stride below one row, zero and negative included, counts as packed. For width 3 a row is 12
  // bytes; a stride of 16 leaves 4 bytes to skip.
  if (stride < static_cast<int64_t>(row)) stride = static_cast<int64_t>(row);
  out->resize(row * static_cast<size_t>(height));
  const char* from = static_cast<const char*>(bits);
  if (stride == static_cast<int64_t>(row)) {
    std::memcpy(out->data(), from, out->size());
    return true;
  }
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(out->data() + row * static_cast<size_t>(y), from + stride * y,
                row);
  }
  return true;
}

PaintPart SizePaintPart(const FlarexRect& full, const FlarexRect& updated) {
  PaintPart sized;
  // In 64 bits: the module's rectangles may reach across the whole range.
  const int64_t width = int64_t{full.right} - full.left;
  const int64_t height = int64_t{full.bottom} - full.top;
  // Each side is limited before multiplying: two sides of up to 2^26 give at most 2^52, while
  // unchecked ones could overflow.
  if (width <= 0 || height <= 0 || width > kMaxPaintPixels ||
      height > kMaxPaintPixels || width * height > kMaxPaintPixels) {
    return sized;
  }
  sized.width = static_cast<int32_t>(width);
  sized.height = static_cast<int32_t>(height);
  // std::clamp needs ordered bounds, which the size check ensures. A rectangle wholly outside
  // collapses to zero width or height.
  const FlarexRect part{std::clamp(updated.left, full.left, full.right),
                        std::clamp(updated.top, full.top, full.bottom),
                        std::clamp(updated.right, full.left, full.right),
                        std::clamp(updated.bottom, full.top, full.bottom)};
  if (part.right > part.left && part.bottom > part.top) sized.part = part;
  return sized;
}

FlarexRect PaintUnion(const FlarexRect& a, const FlarexRect& b) {
  if (a.right <= a.left || a.bottom <= a.top) return b;
  if (b.right <= b.left || b.bottom <= b.top) return a;
  return FlarexRect{std::min(a.left, b.left), std::min(a.top, b.top),
                    std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace velk
