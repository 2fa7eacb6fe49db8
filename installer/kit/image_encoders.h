// The raster's picture encoders in a fixed table, each known by a class
// identifier and the identifier of its file format, as a program picks an
// encoder by format. A kit bitmap's own format is the in-memory one, for
// which there is no encoder.
#ifndef VELK_INSTALLER_KIT_IMAGE_ENCODERS_H_
#define VELK_INSTALLER_KIT_IMAGE_ENCODERS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "installer/kit/raster.h"

namespace setup::kit {

// A 16-byte identifier as the system lays it out: a little-endian 32-bit
// number, two little-endian 16-bit numbers, then eight bytes.
using Guid = std::array<uint8_t, 16>;

struct ImageEncoderInfo {
  Guid clsid;
  Guid format;
  std::string codec_name, library_name, format_description, extension,
      mime_type;
  uint32_t flags, version, signature_count, signature_size;
  std::vector<uint8_t> signature_pattern, signature_mask;
};

// The encoders in table order: BMP, then PNG.
std::span<const ImageEncoderInfo> ImageEncoders();

// The format of every kit bitmap (memory bitmap).
const Guid& MemoryBitmapFormat();

// Encodes `image` with the encoder of class `clsid` into `out`. False, with
// `out` emptied, when there is no such encoder or the encoding fails.
bool SaveImage(const Bitmap& image, const Guid& clsid,
               std::vector<uint8_t>* out);

// A 32-bit BMP file of `image`: rows bottom-up, each pixel blue, green, red,
// alpha. Empty when the file would pass 4 GiB.
std::vector<uint8_t> EncodeBmp(const Bitmap& image);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_IMAGE_ENCODERS_H_
