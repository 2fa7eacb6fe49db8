// Pictures held in memory decoded into new bitmaps: PNG (libpng), JPEG
// (libjpeg) and uncompressed BMP (our own reader). The bytes are outside
// input: anything short, damaged or over the size bound decodes to none.
#ifndef VELK_INSTALLER_KIT_PICTURE_DECODER_H_
#define VELK_INSTALLER_KIT_PICTURE_DECODER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "installer/kit/raster.h"

namespace setup::kit {

// The picture as a new bitmap, or none for an empty, unknown, damaged or
// truncated picture and for one of more than `max_pixels` pixels (checked
// before its pixels are allocated).
std::unique_ptr<Bitmap> DecodePicture(std::span<const uint8_t> bytes,
                                      uint64_t max_pixels);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_PICTURE_DECODER_H_
