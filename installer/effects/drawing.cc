/*
 * Wraps the kit's raster objects in free functions that tolerate null, so that effects can chain
 * them without testing each result. A picture that does not decode gives no bitmap, hence no brush
 * or graphics, and the draw at the end of the chain returns false and changes nothing. The last
 * two functions link an effect to the kit: one creates its element with a paint callback, the
 * other unpacks what that callback receives.
 */
#include "installer/effects/drawing.h"

#include "installer/kit/drawn_elements.h"
#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"
#include "installer/kit/picture_decoder.h"

namespace setup {

uintptr_t StartGdiplus() {
  // A function's static is initialized once, on the first call, so the journal gets a single entry
  // however many effects ask for the token.
  static const uintptr_t token = [] {
    kit::Journal::Get().Record("StartGdiplus", {{"token", 1}});
    return uintptr_t{1};
  }();
  return token;
}

std::unique_ptr<kit::Bitmap> DecodeImageBytes(std::span<const uint8_t> bytes) {
  // The pixel bound is read from the settings at each call, so a changed setting applies from the
  // next picture on.
  return kit::DecodePicture(bytes, kit::Settings().max_picture_pixels);
}

bool DrawImageWithTransparency(kit::Graphics* graphics,
                               const kit::Bitmap* image, int x, int y,
                               int width, int height, int source_x,
                               int source_y, std::optional<int> source_width,
                               std::optional<int> source_height,
                               std::optional<int> transparency) {
  if (graphics == nullptr || image == nullptr) return false;
  std::optional<float> alpha_scale;
  // A missing transparency counts as 0 and leaves alpha_scale empty, which is a plain draw and not
  // a scale of 1. A value of 25 gives 0.75, and 100 gives 0, which is invisible.
  if (transparency.value_or(0) > 0)
    alpha_scale = static_cast<float>(100 - *transparency) / 100.0f;
  return graphics->DrawImage(
      *image, {x, y, width, height},
      {source_x, source_y, source_width.value_or(image->width()),
       source_height.value_or(image->height())},
      alpha_scale);
}

bool DrawImageRegion(kit::Graphics* graphics, const kit::Bitmap* image,
                     const DrawRegion& region) {
  if (graphics == nullptr || image == nullptr) return false;
  // The source is settled first because the destination's size falls back on it. A 10 by 8 source
  // with no destination size is drawn 10 by 8; with only a width of 20 given, it is stretched to
  // double width at the same height.
  kit::Rect source{region.source_x.value_or(0), region.source_y.value_or(0),
                   region.source_width.value_or(image->width()),
                   region.source_height.value_or(image->height())};
  kit::Rect destination{region.x.value_or(0), region.y.value_or(0),
                        region.width.value_or(source.width),
                        region.height.value_or(source.height)};
  return graphics->DrawImage(*image, destination, source, region.alpha_scale);
}

void SetSmoothingMode(kit::Graphics* graphics, int mode) {
  if (graphics != nullptr) graphics->SetSmoothingMode(mode);
}

void SetInterpolationMode(kit::Graphics* graphics, int mode) {
  if (graphics != nullptr) graphics->SetInterpolationMode(mode);
}

int ImageWidth(const kit::Bitmap* image) {
  return image != nullptr ? image->width() : 0;
}

int ImageHeight(const kit::Bitmap* image) {
  return image != nullptr ? image->height() : 0;
}

// The graphics draws straight into the caller's bitmap and does not own it, so the bitmap must
// outlive it.
std::unique_ptr<kit::Graphics> ImageGraphics(kit::Bitmap* image) {
  if (image == nullptr) return nullptr;
  return std::make_unique<kit::Graphics>(image);
}

std::unique_ptr<kit::Brush> CreateTextureBrush(const kit::Bitmap* image,
                                               int wrap_mode) {
  if (image == nullptr) return nullptr;
  return std::make_unique<kit::Brush>(kit::Brush::Texture(*image, wrap_mode));
}

std::unique_ptr<kit::Brush> CreateSolidBrush(kit::Argb color) {
  return std::make_unique<kit::Brush>(kit::Brush::Solid(color));
}

bool FillRectangle(kit::Graphics* graphics, const kit::Brush* brush, int x,
                   int y, int width, int height) {
  if (graphics == nullptr || brush == nullptr) return false;
  graphics->FillRectangle(*brush, {x, y, width, height});
  return true;
}

// The color carries its own alpha, so clearing to 0 leaves the surface fully transparent, not
// black.
bool ClearGraphics(kit::Graphics* graphics, kit::Argb color) {
  if (graphics == nullptr) return false;
  graphics->Clear(color);
  return true;
}

std::unique_ptr<kit::Path> CreatePath(int fill_mode) {
  return std::make_unique<kit::Path>(fill_mode);
}

bool AddPathLine(kit::Path* path, float x1, float y1, float x2, float y2) {
  if (path == nullptr) return false;
  path->AddLine(x1, y1, x2, y2);
  return true;
}

// True means that the fill was issued, not that pixels changed: a path lying outside the surface
// also gives true.
bool FillPath(kit::Graphics* graphics, const kit::Brush* brush,
              const kit::Path* path) {
  if (graphics == nullptr || brush == nullptr || path == nullptr) return false;
  graphics->FillPath(*brush, *path);
  return true;
}

// This and the two functions after it need the address of an owner; the owner itself may be empty.
// DisposeImage also accepts a null address.
void DeletePath(std::unique_ptr<kit::Path>* path) { path->reset(); }

void DeleteBrush(std::unique_ptr<kit::Brush>* brush) { brush->reset(); }

void DeleteGraphics(std::unique_ptr<kit::Graphics>* graphics) {
  graphics->reset();
}

bool DisposeImage(std::unique_ptr<kit::Bitmap>* image) {
  if (image == nullptr || *image == nullptr) return false;
  image->reset();
  return true;
}

// The size word holds the height in its upper 16 bits and the width in the lower 16: 1048600 is 16
// × 65536 + 24, so height 16 and width 24. Other events return before any output is written, so a
// caller can pass its fields directly and keep the last surface. The graphics is only borrowed
// from the kit.
bool TakePaintSurface(intptr_t event, intptr_t graphics, intptr_t packed_size,
                      kit::Graphics** surface, int32_t* width,
                      int32_t* height) {
  if (event != kit::kPaintEvent) return false;
  *height = static_cast<int32_t>((packed_size >> 16) & 0xFFFF);
  *width = static_cast<int32_t>(packed_size & 0xFFFF);
  *surface = reinterpret_cast<kit::Graphics*>(graphics);
  // Set at each paint event, so the modes hold for whichever graphics the kit hands over this
  // time.
  SetSmoothingMode(*surface, 2);
  SetInterpolationMode(*surface, 7);
  return true;
}

// The place is in the parent's coordinates: at left 5 and top 7, the element's own (0, 0) shows at
// the window's (5, 7). The fixed values are shared by all elements created here, so changing one
// changes every effect that uses this function.
int32_t CreateCustomElement(velk::platform::WindowHandle parent,
                            const kit::Rect& place, uintptr_t paint,
                            bool visible, int32_t cell, int32_t opacity) {
  kit::DrawnElementCreation creation;
  creation.parent = parent;
  creation.place = place;
  creation.paint = paint;
  creation.visible = visible;
  creation.flag1 = false;
  creation.value1 = 0;
  creation.cell = cell;
  creation.value2 = 1000;
  creation.opacity = opacity;
  creation.flag2 = false;
  creation.value3 = 1;
  creation.cursor = creation.hover_cursor = 0;
  return kit::CreateDrawnElement(creation);
}

}  // namespace setup
