// The picture codec of the blurred background: a picture held as bytes is
// decoded, blurred by the carried blur library and encoded again as a BMP
// file. Building it writes the blur library and its run time out and loads
// them, the run time first, so the blur library's import of it is met by the
// module already loaded. Window thread only.
#ifndef VELK_INSTALLER_EFFECTS_IMAGE_CODEC_H_
#define VELK_INSTALLER_EFFECTS_IMAGE_CODEC_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "installer/kit/image_encoders.h"
#include "installer/kit/raster.h"

namespace setup {

using ByteArray = std::vector<uint8_t>;

// The format identifier of BMP files, as GuidToText writes it.
inline constexpr char kBmpFormatText[] =
    "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}";

// x, y, width, height.
struct BlurRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The two images LoadStackBlur writes out.
struct BlurImages {
  std::span<const uint8_t> runtime;
  std::span<const uint8_t> blur;
};

// The images setup carries.
BlurImages CarriedBlurImages();

class ImageCodec {
 public:
  // Runs LoadStackBlur with the carried images.
  ImageCodec();
  // Runs LoadStackBlur with `images` (tests give others).
  explicit ImageCodec(const BlurImages& images);

  uintptr_t blurEntry = 0;  // "StackBlurHost" of the written library; 0 if none
  std::string blurLibraryPath;  // where the blur library was written
  std::string runtimePath;      // where its run time was written
  uintptr_t runtimeModule = 0;  // the loaded run time; 0 on failure

  // Blurs `picture` with `radius` inside `rect` and gives the result as a
  // BMP file of the picture's size; with `complete` false the rectangle runs
  // from (x, y) to the picture's right and bottom edges, so (0, 0, 0, 0)
  // blurs it all. A result replaces `picture`, so blurring again blurs the
  // blurred picture. Empty, with `picture` left as it is, when there is no
  // blur library, the picture does not decode or the rectangle does not lie
  // inside it.
  ByteArray BlurImage(ByteArray& picture, int32_t radius = 10,
                      const BlurRect& rect = {}, bool complete = false) const;
};

// Starts the drawing system, writes both images out and loads them into
// `codec`. Every failure is silent and leaves blurEntry at 0: a run time
// missing or not loadable, a write that fails, a library without the export.
void LoadStackBlur(ImageCodec* codec, const BlurImages& images);

// One record of ListImageEncoders, the identifiers as GuidToText writes them.
struct ImageEncoderRecord {
  std::string clsid, format;
  std::string codec_name, library_name, format_description, extension,
      mime_type;
  uint32_t flags = 0, version = 0, signature_count = 0, signature_size = 0;
  std::vector<uint8_t> signature_pattern, signature_mask;
};

// Encodes `image` with the encoder of the format `*format_text`; with
// `format_given` false the image's own format is used and written back into
// `*format_text`. Empty for a null image, a format without an encoder
// (texts compare exactly) or a failed encoding.
ByteArray EncodeImage(const kit::Bitmap* image, std::string* format_text,
                      bool format_given);

// The image's format identifier; empty for a null image.
std::string GetImageFormatText(const kit::Bitmap* image);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToText(const kit::Guid& id);

// Replaces `*records` by one record per encoder of the raster, in table
// order; gives the count.
int ListImageEncoders(std::vector<ImageEncoderRecord>* records);

// The class identifier of the first encoder whose format identifier text is
// exactly `format_text`; empty when none is.
std::string FindEncoderClsidText(const std::string& format_text);

// The identifier written in `text` (braced, hexadecimal digits of either
// case); sixteen zero bytes for any other text.
kit::Guid TextToClsid(const std::string& text);

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_IMAGE_CODEC_H_
