#include "installer/effects/drawing.h"

#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"
#include "installer/kit/picture_decoder.h"

namespace setup {

uintptr_t StartGdiplus() {
  static const uintptr_t token = [] {
    kit::Journal::Get().Record("StartGdiplus", {{"token", 1}});
    return uintptr_t{1};
  }();
  return token;
}

std::unique_ptr<kit::Bitmap> DecodeImageBytes(std::span<const uint8_t> bytes) {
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
  kit::Rect source{region.source_x.value_or(0), region.source_y.value_or(0),
                   region.source_width.value_or(image->width()),
                   region.source_height.value_or(image->height())};
  kit::Rect destination{region.x.value_or(0), region.y.value_or(0),
                        region.width.value_or(source.width),
                        region.height.value_or(source.height)};
  return graphics->DrawImage(*image, destination, source, region.alpha_scale);
}

}  // namespace setup
