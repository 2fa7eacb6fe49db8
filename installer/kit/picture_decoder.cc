/*
 * Turns PNG, JPEG or BMP bytes into a new bitmap of ARGB pixels, choosing the reader by the
 * leading bytes. Each reader takes the size from the header and checks it against the pixel bound
 * before it allocates pixels. PNG is written straight into the bitmap, JPEG goes through an RGB
 * buffer, and BMP is read field by field at fixed offsets. A failure at any stage gives null
 * instead of a partly filled bitmap.
 */
#include "installer/kit/picture_decoder.h"

// clang-format off
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace setup::kit {
namespace {

// Both sides are held to the int range first, as Bitmap takes ints; their product then stays below
// 2^62 and cannot overflow 64 bits.
bool Fits(uint64_t width, uint64_t height, uint64_t max_pixels) {
  return width >= 1 && height >= 1 && width <= INT32_MAX &&
         height <= INT32_MAX && width * height <= max_pixels;
}

// The end chunk closes every whole PNG; the reader would not miss it.
bool HasPngEnd(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kEnd[] = {0,   0,   0,    0,    'I',  'E',
                                     'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // The chunk is searched for anywhere, so bytes that follow it do not make the picture fail.
  return std::search(bytes.begin(), bytes.end(), std::begin(kEnd),
                     std::end(kEnd)) != bytes.end();
}

std::unique_ptr<Bitmap> DecodePng(std::span<const uint8_t> bytes,
                                  uint64_t max_pixels) {
  if (!HasPngEnd(bytes)) return nullptr;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This reads the header only, so the size can be checked before any pixel is decoded.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return nullptr;
  if (!Fits(image.width, image.height, max_pixels)) {
    // Leaving between the begin and finish calls means freeing libpng's state here; the finish
    // call frees it by itself, even when it fails.
    png_image_free(&image);
    return nullptr;
  }
  image.format = PNG_FORMAT_BGRA;  // little-endian ARGB words
  auto bitmap = Bitmap::Create(static_cast<int>(image.width),
                               static_cast<int>(image.height));
  if (bitmap == nullptr) {
    png_image_free(&image);
    return nullptr;
  }
  // The whole area of an existing bitmap always locks, so `bits` holds a value. The stride is in
  // bytes, which is what libpng counts in for 8-bit channels.
  std::optional<LockedBits> bits =
      bitmap->LockBits({0, 0, bitmap->width(), bitmap->height()});
  if (!png_image_finish_read(&image, nullptr, bits->scan0, bits->stride,
                             nullptr))
    return nullptr;
  return bitmap;
}

// `manager` must stay the first member: JpegFailed casts the library's pointer to it back to the
// whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf escape;
};

// libjpeg's error_exit must not return, and its default ends the process; this jumps back into
// ReadJpeg instead.
void JpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// Keeps messages off stderr; the library still counts its warnings, which ReadJpeg looks at.
void JpegSilent(j_common_ptr) {}

// Reads into `rows` only: nothing with a destructor lives between the
// setjmp and a longjmp out of the library.
bool ReadJpeg(std::span<const uint8_t> bytes, uint64_t max_pixels,
              std::vector<uint8_t>* rgb, int* width, int* height) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegFailed;
  errors.manager.output_message = JpegSilent;
  // An error in any library call below comes back here with a nonzero value.
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      !Fits(info.image_width, info.image_height, max_pixels)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Must lie between reading the header, which sets a default, and the start of decompression,
  // which uses it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  rgb->resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
  while (info.output_scanline < info.output_height) {
    // The library advances output_scanline with each row read, so the row's place follows from it.
    // At a width of 100, row 2 starts at byte 600.
    JSAMPROW row = rgb->data() + static_cast<size_t>(info.output_scanline) *
                                     static_cast<size_t>(*width) * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // A picture cut short is an error, not a grey lower half.
  bool whole = info.err->num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return whole;
}

std::unique_ptr<Bitmap> DecodeJpeg(std::span<const uint8_t> bytes,
                                   uint64_t max_pixels) {
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  if (!ReadJpeg(bytes, max_pixels, &rgb, &width, &height)) return nullptr;
  auto bitmap = Bitmap::Create(width, height);
  if (bitmap == nullptr) return nullptr;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The cast makes the index arithmetic run in size_t, as a large picture's byte offset can
      // exceed an int.
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      bitmap->Set(x, y, MakeArgb(255, p[0], p[1], p[2]));
    }
  }
  return bitmap;
}

// Callers check that four bytes lie at `at`. The top byte is widened to unsigned before its shift,
// so a value of 128 or more does not reach an int's sign bit.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Uncompressed BMP of 8 (palette), 24 or 32 bits per pixel, bottom-up or
// top-down; 32-bit pixels carry alpha only under an explicit alpha mask.
std::unique_ptr<Bitmap> DecodeBmp(std::span<const uint8_t> bytes,
                                  uint64_t max_pixels) {
  constexpr uint32_t kRgb = 0, kBitfields = 3;
  // 14 bytes of file header and the 40 of the smallest info header taken; the fixed fields up to
  // offset 54 can be read after this.
  if (bytes.size() < 54) return nullptr;
  uint32_t pixel_offset = Le32(bytes, 10);
  uint32_t header_size = Le32(bytes, 14);
  if (header_size < 40 || header_size > bytes.size() - 14) return nullptr;
  int32_t width = static_cast<int32_t>(Le32(bytes, 18));
  int32_t raw_height = static_cast<int32_t>(Le32(bytes, 22));
  uint16_t bits = Le16(bytes, 28);
  uint32_t compression = Le32(bytes, 30);
  // INT32_MIN has no positive counterpart, so the negation below would overflow.
  if (width < 1 || raw_height == 0 || raw_height == INT32_MIN) return nullptr;
  bool top_down = raw_height < 0;
  int32_t height = top_down ? -raw_height : raw_height;
  if (!Fits(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
            max_pixels))
    return nullptr;
  bool alpha = false;
  if (compression == kBitfields && bits == 32) {
    // The three colour masks of 4 bytes each end at offset 66.
    if (bytes.size() < 66) return nullptr;
    uint32_t r = Le32(bytes, 54), g = Le32(bytes, 58), b = Le32(bytes, 62);
    // Only the byte order blue, green, red is read below, so other masks are refused.
    if (r != 0xFF0000 || g != 0xFF00 || b != 0xFF) return nullptr;
    // An alpha mask belongs to the header only from 56 bytes on: 40 and four masks of 4.
    alpha = header_size >= 56 && bytes.size() >= 70 &&
            Le32(bytes, 66) == 0xFF000000u;
  } else if (compression != kRgb || (bits != 8 && bits != 24 && bits != 32)) {
    return nullptr;
  }
  std::vector<Argb> palette;
  if (bits == 8) {
    uint32_t colours = Le32(bytes, 46);
    // A count of 0 stands for the full 256, and a larger one is cut to what an 8-bit index can
    // reach.
    if (colours == 0 || colours > 256) colours = 256;
    size_t at = 14 + header_size;
    if (colours * 4 > bytes.size() - at) return nullptr;
    // Palette entries are blue, green, red and an unused byte.
    for (uint32_t i = 0; i < colours; ++i, at += 4)
      palette.push_back(MakeArgb(255, bytes[at + 2], bytes[at + 1], bytes[at]));
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits give (120 + 31) / 32 = 4 words,
  // so 16 bytes for 15 of colour.
  uint64_t row_bytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  // The offset is checked first, since the subtraction after it would wrap for an offset past the
  // end.
  if (pixel_offset > bytes.size() ||
      row_bytes * static_cast<uint64_t>(height) > bytes.size() - pixel_offset)
    return nullptr;
  auto bitmap = Bitmap::Create(width, height);
  if (bitmap == nullptr) return nullptr;
  for (int32_t row = 0; row < height; ++row) {
    size_t at = pixel_offset + static_cast<size_t>(row * row_bytes);
    // Bottom-up files store the last line first: with a height of 3, row 0 goes to y = 2.
    int32_t y = top_down ? row : height - 1 - row;
    for (int32_t x = 0; x < width; ++x) {
      Argb c;
      if (bits == 8) {
        uint8_t index = bytes[at + x];
        // A palette may hold fewer than 256 colours; an index past it fails the whole picture.
        if (index >= palette.size()) return nullptr;
        c = palette[index];
      } else {
        const uint8_t* p = &bytes[at + static_cast<size_t>(x) * (bits / 8)];
        // A 24-bit pixel has no fourth byte, so p[3] is read for 32 bits alone, and without an
        // alpha mask the pixel is opaque.
        c = MakeArgb(bits == 32 && alpha ? p[3] : 255, p[2], p[1], p[0]);
      }
      bitmap->Set(x, y, c);
    }
  }
  return bitmap;
}

}  // namespace

// Each signature is compared only after the length check that covers it, so empty and very short
// input falls through to null.
std::unique_ptr<Bitmap> DecodePicture(std::span<const uint8_t> bytes,
                                      uint64_t max_pixels) {
  static constexpr uint8_t kPng[] = {0x89, 'P',  'N',  'G',
                                     '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= sizeof(kPng) &&
      std::memcmp(bytes.data(), kPng, sizeof(kPng)) == 0)
    return DecodePng(bytes, max_pixels);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
      bytes[2] == 0xFF)
    return DecodeJpeg(bytes, max_pixels);
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
    return DecodeBmp(bytes, max_pixels);
  return nullptr;
}

}  // namespace setup::kit
