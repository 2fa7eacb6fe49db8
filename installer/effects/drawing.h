// The drawing operations the effects share, over the kit's raster: the one
// start of the drawing system, pictures decoded from memory, and images drawn
// with a transparency or by region. Window thread only.
#ifndef VELK_INSTALLER_EFFECTS_DRAWING_H_
#define VELK_INSTALLER_EFFECTS_DRAWING_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "installer/kit/raster.h"

namespace setup {

// Starts the drawing system on the first call and gives its token; later
// calls give the same token. It is never shut down.
uintptr_t StartGdiplus();

// A new 32-bit ARGB bitmap of the picture in `bytes` (PNG, JPEG or BMP);
// none for an empty or undecodable picture or one over the settings' size
// bound. The caller owns it.
std::unique_ptr<kit::Bitmap> DecodeImageBytes(std::span<const uint8_t> bytes);

// Draws the source area (x, y, and the width and height given, else the
// image's) of `image` into the destination rectangle. A transparency above
// 0 scales the image's alpha by (100 - transparency) / 100; 0 or below draws
// it as it is, without attributes. False when the draw fails, a null image
// included.
bool DrawImageWithTransparency(kit::Graphics* graphics,
                               const kit::Bitmap* image, int x, int y,
                               int width, int height, int source_x,
                               int source_y,
                               std::optional<int> source_width = std::nullopt,
                               std::optional<int> source_height = std::nullopt,
                               std::optional<int> transparency = std::nullopt);

// Optional positions and sizes of DrawImageRegion: missing positions are 0, a
// missing source size is the image's, a missing destination size the
// source's.
struct DrawRegion {
  std::optional<int> x, y, width, height;
  std::optional<int> source_x, source_y, source_width, source_height;
  std::optional<float> alpha_scale;  // the image attributes, when given
};

// One scaled draw of a region of `image`; false when it fails.
bool DrawImageRegion(kit::Graphics* graphics, const kit::Bitmap* image,
                     const DrawRegion& region = {});

// Thin wrappers the effects draw through, one kit call each. Objects come
// back owned; the Delete and Dispose calls take null quietly.
void SetSmoothingMode(kit::Graphics* graphics, int mode);
void SetInterpolationMode(kit::Graphics* graphics, int mode);
int ImageWidth(const kit::Bitmap* image);   // 0 for null
int ImageHeight(const kit::Bitmap* image);  // 0 for null
// A graphics drawing on `image`; none for null.
std::unique_ptr<kit::Graphics> ImageGraphics(kit::Bitmap* image);
// None for a null image.
std::unique_ptr<kit::Brush> CreateTextureBrush(const kit::Bitmap* image,
                                               int wrap_mode = kit::kWrapTile);
std::unique_ptr<kit::Brush> CreateSolidBrush(kit::Argb color);
// False for a null graphics or brush.
bool FillRectangle(kit::Graphics* graphics, const kit::Brush* brush, int x,
                   int y, int width, int height);
bool ClearGraphics(kit::Graphics* graphics, kit::Argb color);
std::unique_ptr<kit::Path> CreatePath(int fill_mode = kit::kFillAlternate);
bool AddPathLine(kit::Path* path, float x1, float y1, float x2, float y2);
bool FillPath(kit::Graphics* graphics, const kit::Brush* brush,
              const kit::Path* path);
void DeletePath(std::unique_ptr<kit::Path>* path);
void DeleteBrush(std::unique_ptr<kit::Brush>* brush);
void DeleteGraphics(std::unique_ptr<kit::Graphics>* graphics);
// True when there was an image to dispose.
bool DisposeImage(std::unique_ptr<kit::Bitmap>* image);

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_DRAWING_H_
