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
#include "platform/message_window.h"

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

// What a kit paint callback receives, for the effects that keep it: on the
// paint event (113) the surface's graphics and its size unpacked from
// height × 65536 + width, with high-quality smoothing (2) and bicubic
// interpolation (7) set. False, with nothing written, for any other event.
bool TakePaintSurface(intptr_t event, intptr_t graphics, intptr_t packed_size,
                      kit::Graphics** surface, int32_t* width, int32_t* height);

// A custom-drawn element of the kit as the effects create theirs: parent,
// place, paint callback, visible, false, 0, `cell`, 1000, opacity, false, 1
// and the default cursors. Gives its handle, 0 when the kit made none.
int32_t CreateCustomElement(velk::platform::WindowHandle parent,
                            const kit::Rect& place, uintptr_t paint,
                            bool visible, int32_t cell, int32_t opacity);

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_DRAWING_H_
