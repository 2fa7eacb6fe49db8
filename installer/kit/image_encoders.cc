/*
 * Turns a Bitmap into the bytes of a BMP or PNG file in memory. SaveImage picks the encoder by its
 * identifier, and ImageEncoders lists the two identifiers it accepts along with their formats,
 * names and signatures. Both encoders report failure as an empty vector, which SaveImage turns
 * into false.
 */
#include "installer/kit/image_encoders.h"

#include <png.h>

#include <limits>

namespace setup::kit {
namespace {

// The first three parts are stored low byte first and the last eight bytes as given: 0x557CF400
// becomes 00 F4 7C 55. Comparing identifiers relies on this one layout.
constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3,
                        std::array<uint8_t, 8> d4) {
  return {static_cast<uint8_t>(d1),
          static_cast<uint8_t>(d1 >> 8),
          static_cast<uint8_t>(d1 >> 16),
          static_cast<uint8_t>(d1 >> 24),
          static_cast<uint8_t>(d2),
          static_cast<uint8_t>(d2 >> 8),
          static_cast<uint8_t>(d3),
          static_cast<uint8_t>(d3 >> 8),
          d4[0],
          d4[1],
          d4[2],
          d4[3],
          d4[4],
          d4[5],
          d4[6],
          d4[7]};
}

constexpr std::array<uint8_t, 8> kFormatTail = {0x9D, 0x7B, 0x00, 0x00,
                                                0xF8, 0x1E, 0xF3, 0x2E};
constexpr std::array<uint8_t, 8> kEncoderTail = {0x9A, 0x73, 0x00, 0x00,
                                                 0xF8, 0x1E, 0xF3, 0x2E};
constexpr Guid kMemoryBmp = MakeGuid(0xB96B3CAA, 0x0728, 0x11D3, kFormatTail);
constexpr Guid kBmpFormat = MakeGuid(0xB96B3CAB, 0x0728, 0x11D3, kFormatTail);
constexpr Guid kPngFormat = MakeGuid(0xB96B3CAF, 0x0728, 0x11D3, kFormatTail);
constexpr Guid kBmpEncoder = MakeGuid(0x557CF400, 0x1A04, 0x11D3, kEncoderTail);
constexpr Guid kPngEncoder = MakeGuid(0x557CF406, 0x1A04, 0x11D3, kEncoderTail);

// Encoder flags: an encoder, built in, supports bitmaps.
constexpr uint32_t kEncoderFlags = 0x1 | 0x4 | 0x10000;

void Put16(std::vector<uint8_t>* out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<uint8_t>(v);
  (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Writes low byte first over bytes that must already exist: `at` + 4 may not pass the end, as the
// vector is neither grown nor checked.
void Put32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> EncodePng(const Bitmap& image) {
  // Zeroed because libpng requires the structure's opaque pointer to be null before use.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width());
  png.height = static_cast<png_uint_32>(image.height());
  // The word 0xFF336699 lies in memory as 99 66 33 FF, which is blue, green, red, alpha.
  png.format = PNG_FORMAT_BGRA;  // little-endian ARGB words
  png_alloc_size_t size = 0;
  // With no buffer, libpng just works out the size needed; the second call writes into a buffer of
  // that size. The row stride of 0 means rows packed without gaps.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels().data(),
                                 0, nullptr))
    return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0,
                                 image.pixels().data(), 0, nullptr))
    return {};
  // The second call sets `size` to the bytes it wrote, so any excess is cut off.
  out.resize(size);
  return out;
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Bitmap& image) {
  // A version-5 header with bit masks, so the alpha bytes are read back as
  // alpha rather than dropped.
  constexpr size_t kFileHeader = 14, kInfoHeader = 124;
  // 138 bytes. A 4 × 3 image adds 48 bytes of pixels, which makes a file of 186.
  constexpr size_t kOffset = kFileHeader + kInfoHeader;
  // Multiplied in 64 bits so that a large image cannot wrap round before the check; the header's
  // size fields hold just 32 bits.
  uint64_t pixel_bytes = uint64_t{4} * static_cast<uint64_t>(image.width()) *
                         static_cast<uint64_t>(image.height());
  if (pixel_bytes + kOffset > std::numeric_limits<uint32_t>::max()) return {};
  // The vector starts zeroed, so header fields not written below are 0.
  std::vector<uint8_t> out(kOffset + pixel_bytes);
  out[0] = 'B';
  out[1] = 'M';
  Put32(&out, 2, static_cast<uint32_t>(out.size()));
  Put32(&out, 10, kOffset);
  Put32(&out, 14, kInfoHeader);
  Put32(&out, 18, static_cast<uint32_t>(image.width()));
  Put32(&out, 22, static_cast<uint32_t>(image.height()));  // bottom-up
  Put16(&out, 26, 1);                                      // planes
  Put16(&out, 28, 32);                                     // bits per pixel
  Put32(&out, 30, 3);                                      // bit fields
  Put32(&out, 34, static_cast<uint32_t>(pixel_bytes));
  Put32(&out, 38, 2835);  // 72 dots per inch
  Put32(&out, 42, 2835);
  // Put32 stores a pixel as the same 32-bit word that At returns, so these masks match the
  // bitmap's own ARGB layout.
  Put32(&out, 54, 0x00FF0000u);  // red, green, blue, alpha masks
  Put32(&out, 58, 0x0000FF00u);
  Put32(&out, 62, 0x000000FFu);
  Put32(&out, 66, 0xFF000000u);
  Put32(&out, 70, 0x73524742u);  // sRGB colour space
  Put32(&out, 122, 4);           // rendering intent: pictures
  size_t at = kOffset;
  // A positive height in the header means that the bottom row comes first, hence the loop from the
  // last row up. Pixels of 4 bytes keep rows on the 4-byte boundary BMP requires, so no padding is
  // needed.
  for (int y = image.height() - 1; y >= 0; --y) {
    for (int x = 0; x < image.width(); ++x, at += 4)
      Put32(&out, at, image.At(x, y));
  }
  return out;
}

std::span<const ImageEncoderInfo> ImageEncoders() {
  // Static, so the returned span stays valid after the call. The number before each signature is
  // its length, 2 and 8, and the mask has as many bytes. The PNG mask needs the round brackets: in
  // braces, 8 and 0xFF would be two elements.
  static const ImageEncoderInfo kTable[] = {
      {kBmpEncoder,
       kBmpFormat,
       "Built-in BMP Codec",
       "",
       "BMP",
       "*.BMP;*.DIB;*.RLE",
       "image/bmp",
       kEncoderFlags,
       1,
       1,
       2,
       {'B', 'M'},
       {0xFF, 0xFF}},
      {kPngEncoder,
       kPngFormat,
       "Built-in PNG Codec",
       "",
       "PNG",
       "*.PNG",
       "image/png",
       kEncoderFlags,
       1,
       1,
       8,
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
       std::vector<uint8_t>(8, 0xFF)},
  };
  return kTable;
}

const Guid& MemoryBitmapFormat() { return kMemoryBmp; }

bool SaveImage(const Bitmap& image, const Guid& clsid,
               std::vector<uint8_t>* out) {
  // Emptied first, so an unknown identifier leaves no old bytes and gives false. A format
  // identifier such as kPngFormat counts as unknown here, since just the encoders' own are
  // compared.
  out->clear();
  if (clsid == kBmpEncoder) {
    *out = EncodeBmp(image);
  } else if (clsid == kPngEncoder) {
    *out = EncodePng(image);
  }
  return !out->empty();
}

}  // namespace setup::kit
