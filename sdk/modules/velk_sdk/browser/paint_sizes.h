// What the web-render module's paints say of their pixels, read as outside
// input: the picture's sizes and row stride (OnBitmapUpdate), the full and
// the changed rectangle (OnBitmapUpdatePart). The page's paint events carry
// only what holds together: a packed copy of a plausible picture, and a
// changed part inside it.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_PAINT_SIZES_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_PAINT_SIZES_H_

#include <cstdint>
#include <vector>

#include "sdk/modules/velk_sdk/browser/web_render_api.h"

namespace velk {

// A picture larger than this (a quarter of a gigabyte of pixels) is no page.
inline constexpr int64_t kMaxPaintPixels = int64_t{1} << 26;

// Copies `height` rows of `width` BGRA pixels, `stride` bytes apart (packed
// when less), into `out`, packed; false, with `out` empty, when there are no
// pixels or implausibly many. `bits` holds the rows the sizes say.
bool CopyPaintPixels(const void* bits, int32_t width, int32_t height,
                     int64_t stride, std::vector<char>* out);

// The picture of a part paint: its width and height from `full` (both 0,
// and no part, when it holds no plausible picture), and the changed part
// `updated` clipped to it, in the rectangles' own coordinates (empty when
// nothing of it lies inside).
struct PaintPart {
  int32_t width = 0;
  int32_t height = 0;
  FlarexRect part;
};
PaintPart SizePaintPart(const FlarexRect& full, const FlarexRect& updated);

// The smallest rectangle holding both (an empty one holds nothing).
FlarexRect PaintUnion(const FlarexRect& a, const FlarexRect& b);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_PAINT_SIZES_H_
