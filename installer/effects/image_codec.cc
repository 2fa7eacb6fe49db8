/*
 * Blurs a picture held as bytes through a native routine that lives in a library written to disk
 * at run time. Constructing a codec leaves the routine's address in blurEntry, and BlurImage
 * refuses to work without it; otherwise it decodes, locks the rectangle, blurs the locked pixels
 * and encodes the whole bitmap. Encoders are chosen through text: the format text is matched
 * against the encoder table, and the class identifier found there is parsed back to bytes.
 * Failures come back as empty arrays, empty texts or zero identifiers.
 */
#include "installer/effects/image_codec.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "installer/carried_images.h"
#include "installer/effects/drawing.h"
#include "installer/module_lookup.h"
#include "platform/code_file.h"

namespace setup {

BlurImages CarriedBlurImages() {
  return {CarriedBlurRuntimeImage(), CarriedBlurImage()};
}

ImageCodec::ImageCodec() : ImageCodec(CarriedBlurImages()) {}

ImageCodec::ImageCodec(const BlurImages& images) {
  LoadStackBlur(this, images);
}

void LoadStackBlur(ImageCodec* codec, const BlurImages& images) {
  StartGdiplus();
  // Both files are this process's own (never a fixed name in a shared
  // folder another program could plant), so the module loaded is the one
  // just written.
  std::optional<std::string> runtime =
      velk::platform::WriteCodeFile(images.runtime, "cudart.dll");
  std::optional<std::string> blur =
      velk::platform::WriteCodeFile(images.blur, "StackBlur.dll");
  codec->runtimePath = runtime.value_or("");
  codec->blurLibraryPath = blur.value_or("");
  // The optionals are tested rather than the stored paths, so a failed write never hands a loader
  // an empty path.
  codec->runtimeModule = runtime ? LoadLibraryDynamic(runtime->c_str()) : 0;
  codec->blurEntry = blur ? ResolveApi(blur->c_str(), "StackBlurHost") : 0;
}

ByteArray ImageCodec::BlurImage(ByteArray& picture, int32_t radius,
                                const BlurRect& rect, bool complete) const {
  if (blurEntry == 0) return {};
  std::unique_ptr<kit::Bitmap> bitmap = DecodeImageBytes(picture);
  if (bitmap == nullptr) return {};
  // Held in 64 bits so the subtractions below cannot overflow: a width of 30 minus an x of
  // INT32_MIN is 2147483678, which then fails the size check instead of wrapping.
  int64_t width = rect.width, height = rect.height;
  if (!complete) {
    width = int64_t{bitmap->width()} - rect.x;
    height = int64_t{bitmap->height()} - rect.y;
  }
  // Only the size is checked here, which makes the narrowing to int lossless. The origin is left
  // to LockBits: {29, 19, 2, 1} on a 30 by 20 picture passes this test and must be refused there.
  if (width < 1 || height < 1 || width > bitmap->width() ||
      height > bitmap->height())
    return {};
  std::optional<kit::LockedBits> bits = bitmap->LockBits(
      {rect.x, rect.y, static_cast<int>(width), static_cast<int>(height)});
  if (!bits) return {};
  auto blur =
      reinterpret_cast<int32_t (*)(uint32_t*, int32_t, int32_t, int32_t)>(
          blurEntry);
  if (bits->width == bitmap->width()) {
    blur(bits->scan0, bits->width, bits->height, radius);
  } else {
    // The blur reads packed rows: a narrower rectangle goes through a copy,
    // so exactly it is blurred and nothing beside it.
    std::vector<uint32_t> packed(static_cast<size_t>(bits->width) *
                                 static_cast<size_t>(bits->height));
    // The stride counts bytes, so the row address is worked out on a byte pointer.
    auto row = [&](int y) {
      return reinterpret_cast<uint32_t*>(
          reinterpret_cast<uint8_t*>(bits->scan0) +
          static_cast<ptrdiff_t>(y) * bits->stride);
    };
    for (int y = 0; y < bits->height; ++y)
      std::copy_n(row(y), bits->width, packed.begin() + y * bits->width);
    blur(packed.data(), bits->width, bits->height, radius);
    for (int y = 0; y < bits->height; ++y)
      std::copy_n(packed.begin() + y * bits->width, bits->width, row(y));
  }
  std::string format = kBmpFormatText;
  ByteArray result = EncodeImage(bitmap.get(), &format, true);
  // The caller's bytes are replaced only by a finished encoding, so a failed one leaves them as
  // they were.
  if (!result.empty()) picture = result;
  return result;
}

// An unknown format is not rejected early: the lookup gives an empty text, that parses to the zero
// identifier, and SaveImage leaves `out` empty.
ByteArray EncodeImage(const kit::Bitmap* image, std::string* format_text,
                      bool format_given) {
  if (image == nullptr) return {};
  if (!format_given) *format_text = GetImageFormatText(image);
  kit::Guid clsid = TextToClsid(FindEncoderClsidText(*format_text));
  ByteArray out;
  kit::SaveImage(*image, clsid, &out);
  return out;
}

std::string GetImageFormatText(const kit::Bitmap* image) {
  if (image == nullptr) return "";
  return GuidToText(kit::MemoryBitmapFormat());
}

std::string GuidToText(const kit::Guid& id) {
  char text[39];
  // The first three groups are stored lowest byte first and printed in reverse, so bytes AB 3C 6B
  // B9 read B96B3CAB; the last eight bytes keep their order.
  std::snprintf(text, sizeof(text),
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-"
                "%02X%02X%02X%02X%02X%02X}",
                id[3], id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8],
                id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  return text;
}

int ListImageEncoders(std::vector<ImageEncoderRecord>* records) {
  std::span<const kit::ImageEncoderInfo> table = kit::ImageEncoders();
  records->assign(table.size(), {});
  for (size_t i = 0; i < table.size(); ++i) {
    const kit::ImageEncoderInfo& e = table[i];
    (*records)[i] = {GuidToText(e.clsid),
                     GuidToText(e.format),
                     e.codec_name,
                     e.library_name,
                     e.format_description,
                     e.extension,
                     e.mime_type,
                     e.flags,
                     e.version,
                     e.signature_count,
                     e.signature_size,
                     e.signature_pattern,
                     e.signature_mask};
  }
  return static_cast<int>(table.size());
}

std::string FindEncoderClsidText(const std::string& format_text) {
  std::vector<ImageEncoderRecord> records;
  ListImageEncoders(&records);
  for (const ImageEncoderRecord& record : records) {
    if (record.format == format_text) return record.clsid;
  }
  return "";
}

kit::Guid TextToClsid(const std::string& text) {
  // Stays zero as the answer for bad text. Digits go into `parsed` instead, so a bad one late in
  // the text cannot leave a half-filled identifier.
  kit::Guid id{};
  // {8-4-4-4-12}: the digit positions of each byte in the text, in the
  // order the bytes are laid out.
  static constexpr int kDigitAt[16] = {7,  5,  3,  1,  12, 10, 17, 15,
                                       20, 22, 25, 27, 29, 31, 33, 35};
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' ||
      text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
    return id;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  kit::Guid parsed{};
  for (int i = 0; i < 16; ++i) {
    // Byte 0 comes from characters 7 and 8, which are A and B in the BMP text: 10 * 16 + 11 = 171,
    // or 0xAB.
    int high = digit(text[kDigitAt[i]]), low = digit(text[kDigitAt[i] + 1]);
    if (high < 0 || low < 0) return id;
    parsed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return parsed;
}

}  // namespace setup
