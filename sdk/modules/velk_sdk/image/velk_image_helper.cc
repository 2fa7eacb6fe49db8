// Decoding, scaling and PNG writing over the stb single-file libraries.
#include "sdk/modules/velk_sdk/image/velk_image_helper.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/file_system.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"

namespace velk {

namespace {

// The one format ResizeImage accepts, and the one ReadImage and ResizeImage put in their results.
constexpr uint32_t kPixelFormatRgba = 1;
constexpr uint32_t kRgbaBitsPerPixel = 32;
constexpr uint64_t kRgbaBytes = 4;
constexpr uint64_t kRgbBytes = 3;
// The largest int, since the scaler and the PNG writer take widths and heights as int.
constexpr uint64_t kMaxDimension = 2147483647ull;
// The PNG writer's failure has no name of its own.
constexpr VelkResult kPngWriteFail = static_cast<VelkResult>(17012);

// The most pixels a picture may declare (8192 x 8192): a few bytes of header
// can name a size the decoder would try to allocate whole.
constexpr uint64_t kMaxDecodedPixels = 1ull << 26;

using StbPixels = std::unique_ptr<stbi_uc, void (*)(void*)>;

// Whether a picture of the size its header declares may be decoded. A header
// the decoder cannot read passes: the decode then fails on its own.
bool DeclaredSizeFits(int ok, int width, int height) {
  // The product is taken in 64 bits, where two int sizes cannot overflow. 8192 x 8192 is 67108864
  // and just passes; 8193 x 8192 does not. A negative size counts as 0 and is left to the checks
  // after the decode.
  return ok == 0 || static_cast<uint64_t>(width > 0 ? width : 0) *
                            static_cast<uint64_t>(height > 0 ? height : 0) <=
                        kMaxDecodedPixels;
}

// The scaler takes its sizes and strides as int, the descriptor as uint32:
// a row that fits neither cannot be had.
bool RowFits(uint64_t width, uint64_t channels) {
  // With 4 channels the widest row is 536870911 pixels, or 2147483644 bytes; one pixel more gives
  // 2147483648 and is refused.
  return width * channels <= static_cast<uint64_t>(INT_MAX);
}

// Room for width x height pixels of `channels` bytes, computed in 64 bits.
bool Allocate(uint64_t width, uint64_t height, uint64_t channels,
              std::string* buffer) {
  // Refusing zero sizes here also keeps the division below from dividing by zero.
  if (width == 0 || height == 0 || !RowFits(width, channels)) return false;
  uint64_t bytes = width * channels * height;
  // Dividing back shows whether the product overflowed: 100 x 50 with 4 channels is 20000 bytes,
  // and 20000 / 4 / 100 is 50 again.
  if (bytes / channels / width != height || bytes > buffer->max_size()) {
    return false;
  }
  // resize throws when memory runs out; callers work with result codes, so the exception becomes
  // false here.
  try {
    buffer->resize(static_cast<size_t>(bytes));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

unsigned char* Bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

}  // namespace

// Pixels and descriptor change places together, so each descriptor keeps describing its own bytes.
// Nothing is copied and nothing can throw.
void ImageProcessData::ImageDataSwap(ImageProcessData& other) noexcept {
  image_data.swap(other.image_data);
  std::swap(image_data_descriptor, other.image_data_descriptor);
}

// Holds nothing: every operation works on its arguments alone.
class VelkImageProcessHelper::Pimpl {
 public:
  explicit Pimpl(Scaler scaler) : scale_(scaler) {}
  VelkResult ReadImage(const std::string& encoded, ImageProcessData* out);
  VelkResult ReadImageByPath(const std::string& utf8_path,
                             ImageProcessData* out);
  VelkResult ResizeImage(const ImageProcessData& source, ImageProcessData* out,
                         uint32_t width, uint32_t height);
  VelkResult SaveImageToPNGFile(const std::string& source_path,
                                const std::string& destination_path,
                                uint32_t width, uint32_t height);

 private:
  // Set once at construction and never changed, so calls on several threads share no state of this
  // class that could change.
  const Scaler scale_;
};

// Checks the size in the header, decodes to RGBA whatever the source format, and copies the pixels
// into a string that is swapped into out at the end. A picture without alpha comes out fully
// opaque.
VelkResult VelkImageProcessHelper::Pimpl::ReadImage(const std::string& encoded,
                                                    ImageProcessData* out) {
  if (out == nullptr) {
    VELK_LOG_ERROR("[ImageProcessHelper]ReadImage invalid parameter");
    return kFailure;
  }
  // Written before any decoding, so a failed call has already changed these two fields; the
  // pixels, width, height and stride change only on success.
  out->image_data_descriptor.bits_per_pixel = kRgbaBitsPerPixel;
  out->image_data_descriptor.pixel_format = kPixelFormatRgba;
  // The decoder takes the length as int, and a longer input would be cut or turn negative in the
  // casts below.
  if (encoded.size() > static_cast<size_t>(INT_MAX)) {
    VELK_LOG_ERROR("[ImageProcessHelper]ReadImage load image error");
    return kErrorUtilsImageParseFail;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // Reads the header alone, so an oversized picture is turned away before its pixels are
  // allocated.
  const int declared = stbi_info_from_memory(
      reinterpret_cast<const stbi_uc*>(encoded.data()),
      static_cast<int>(encoded.size()), &width, &height, &channels);
  if (!DeclaredSizeFits(declared, width, height)) {
    VELK_LOG_ERROR("[ImageProcessHelper]ReadImage picture too large {}x{}",
                   width, height);
    return kErrorUtilsImageBufferAllocateFail;
  }
  // The last argument asks for 4 channels; channels receives the count in the source and is not
  // used. The deleter hands the pixels back to the decoder's own free function on each return
  // path.
  StbPixels pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                            static_cast<int>(encoded.size()), &width, &height,
                            &channels, static_cast<int>(kRgbaBytes)),
      stbi_image_free);
  if (pixels == nullptr) {
    VELK_LOG_ERROR("[ImageProcessHelper]ReadImage load image error");
    return kErrorUtilsImageParseFail;
  }
  if (width <= 0 || height <= 0) {
    VELK_LOG_ERROR("[ImageProcessHelper]ReadImage read meta info fail");
    return kErrorUtilsImageParseFail;
  }
  std::string buffer;
  if (!Allocate(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                kRgbaBytes, &buffer)) {
    return kErrorUtilsImageBufferAllocateFail;
  }
  // Allocate sized the buffer to width * height * 4, exactly what the decoder returned, so its
  // size serves as the length to copy.
  buffer.assign(reinterpret_cast<const char*>(pixels.get()), buffer.size());
  // The previous pixels of out move into the local buffer and are freed on return.
  out->image_data.swap(buffer);
  out->image_data_descriptor.image_width = static_cast<uint32_t>(width);
  out->image_data_descriptor.image_height = static_cast<uint32_t>(height);
  // Rows are packed without padding, so 100 pixels give 400. Allocate has already made sure that a
  // row fits.
  out->image_data_descriptor.stride_in_bytes =
      static_cast<uint32_t>(width * kRgbaBytes);
  return kSuccess;
}

// Loads the whole file into memory and leaves the decoding to ReadImage. An empty file therefore
// ends as a parse failure rather than as a read failure, and a null out is noticed only after the
// file has been read.
VelkResult VelkImageProcessHelper::Pimpl::ReadImageByPath(
    const std::string& utf8_path, ImageProcessData* out) {
  std::FILE* file = std::fopen(utf8_path.c_str(), "rb");
  if (file == nullptr) {
    VELK_LOGF_ERROR(
        "[ImageProcessHelper]ReadImageByPath failed, open(%s) err=%d",
        utf8_path.c_str(), errno);
    return kFailure;
  }
  std::string encoded;
  char chunk[64 * 1024];
  size_t got = 0;
  bool failed = false;
  // append may throw when memory runs out; catching it here lets control reach fclose, so the file
  // is not leaked.
  try {
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
      encoded.append(chunk, got);
    }
  } catch (const std::exception&) {
    failed = true;
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells the two apart.
  failed = failed || std::ferror(file) != 0;
  // Saved first, because fclose may change errno before it is logged.
  int error = errno;
  std::fclose(file);
  if (failed) {
    VELK_LOGF_ERROR(
        "[ImageProcessHelper]ReadImageByPath failed, read(%s) err=%d",
        utf8_path.c_str(), error);
    return kFailure;
  }
  return ReadImage(encoded, out);
}

// Scales RGBA pixels into a new buffer and touches out only after success. The source is not read
// after the swap, so out may point to the source itself.
VelkResult VelkImageProcessHelper::Pimpl::ResizeImage(
    const ImageProcessData& source, ImageProcessData* out, uint32_t width,
    uint32_t height) {
  const VelkImageDataDescriptor& from = source.image_data_descriptor;
  const uint64_t stride = from.stride_in_bytes;
  if (source.image_data.empty() || from.image_width == 0 ||
      from.image_height == 0 || stride == 0 || from.bits_per_pixel == 0 ||
      from.pixel_format == 0 || out == nullptr) {
    VELK_LOG_ERROR("[ImageProcessHelper]ResizeImage input parameter invalid");
    return kErrorInvalidParam;
  }
  // A size of 0 means keep that side as it is, and the ratio is not preserved: 200 x 100 with
  // width 100 and height 0 becomes 100 x 100.
  const bool scale_width = width != 0 && width != from.image_width;
  const bool scale_height = height != 0 && height != from.image_height;
  // Tested before the format, so a request that changes nothing gets this answer even for a format
  // that cannot be scaled.
  if (!scale_width && !scale_height) return kErrorUtilsImageNotNeedResize;
  if (from.pixel_format != kPixelFormatRgba) {
    return kErrorUtilsImageUnknownFormat;
  }
  // A short buffer or a stride narrower than a row would make the scaler
  // read past the pixels it was given.
  if (stride < from.image_width * kRgbaBytes ||
      source.image_data.size() < stride * from.image_height ||
      stride > static_cast<uint64_t>(INT_MAX)) {
    VELK_LOG_ERROR("[ImageProcessHelper]ResizeImage input parameter invalid");
    return kErrorInvalidParam;
  }
  // Keeps the later casts to int in range. A width of 3000000000 is cut to 2147483647, which
  // Allocate then refuses because four times that is no int.
  const uint64_t new_width =
      std::min<uint64_t>(width != 0 ? width : from.image_width, kMaxDimension);
  const uint64_t new_height = std::min<uint64_t>(
      height != 0 ? height : from.image_height, kMaxDimension);
  std::string buffer;
  if (!Allocate(new_width, new_height, kRgbaBytes, &buffer)) {
    return kErrorUtilsImageBufferAllocateFail;
  }
  // The scaler reports failure with 0. The source keeps its own stride, while the result is
  // written with packed rows.
  if (!scale_(reinterpret_cast<const unsigned char*>(source.image_data.data()),
              static_cast<int>(from.image_width),
              static_cast<int>(from.image_height), static_cast<int>(stride),
              Bytes(buffer), static_cast<int>(new_width),
              static_cast<int>(new_height),
              static_cast<int>(new_width * kRgbaBytes),
              static_cast<int>(kRgbaBytes))) {
    VELK_LOG_ERROR("[ImageProcessHelper]ResizeImage fail");
    return kErrorUtilsImageScaleFail;
  }
  out->image_data.swap(buffer);
  // Built from the new sizes alone; format and depth are those of the RGBA output.
  out->image_data_descriptor = {static_cast<uint32_t>(new_width),
                                static_cast<uint32_t>(new_height),
                                static_cast<uint32_t>(new_width * kRgbaBytes),
                                kRgbaBitsPerPixel, kPixelFormatRgba};
  return kSuccess;
}

// Decodes the source file to RGB, scales it if another size is asked for and writes the result as
// a PNG. Pixels go straight from file to file, with no ImageProcessData in between.
VelkResult VelkImageProcessHelper::Pimpl::SaveImageToPNGFile(
    const std::string& source_path, const std::string& destination_path,
    uint32_t width, uint32_t height) {
  if (platform::KindOf(source_path) == platform::PathKind::kMissing) {
    VELK_LOGF_ERROR(
        "[ImageProcessHelper]SaveImageToPNGFile failed. src path not exist:%s",
        source_path.c_str());
    return kErrorUtilsImagePathInvalid;
  }
  int source_width = 0;
  int source_height = 0;
  int channels = 0;
  // As in ReadImage, the header is checked before the decoder allocates anything for the pixels.
  const int declared =
      stbi_info(source_path.c_str(), &source_width, &source_height, &channels);
  if (!DeclaredSizeFits(declared, source_width, source_height)) {
    VELK_LOGF_ERROR(
        "[ImageProcessHelper]SaveImageToPNGFile failed. picture too large:%s",
        source_path.c_str());
    return kErrorUtilsImageBufferAllocateFail;
  }
  // Asks for 3 channels, so transparency in the source is dropped and the PNG has no alpha.
  StbPixels pixels(stbi_load(source_path.c_str(), &source_width, &source_height,
                             &channels, static_cast<int>(kRgbBytes)),
                   stbi_image_free);
  if (pixels == nullptr || source_width <= 0 || source_height <= 0) {
    VELK_LOGF_ERROR(
        "[ImageProcessHelper]SaveImageToPNGFile failed. can't read file:%s",
        source_path.c_str());
    return kErrorUtilsImageReadLocalFail;
  }
  // As in ResizeImage, 0 keeps the side of the source, so 0 x 0 just converts the picture to PNG.
  const uint64_t out_width =
      width != 0 ? width : static_cast<uint64_t>(source_width);
  const uint64_t out_height =
      height != 0 ? height : static_cast<uint64_t>(source_height);
  // Points at the decoder's pixels or, after scaling, at scaled. Both owners must stay alive until
  // the PNG is written.
  const unsigned char* rgb = pixels.get();
  std::string scaled;
  if (out_width != static_cast<uint64_t>(source_width) ||
      out_height != static_cast<uint64_t>(source_height)) {
    // Allocate limits the width through the row size but not the height, so the height is checked
    // here before it is cast to int.
    if (out_height > kMaxDimension ||
        !Allocate(out_width, out_height, kRgbBytes, &scaled)) {
      return kErrorUtilsImageBufferAllocateFail;
    }
    // A stride of 0 tells the scaler that the rows are packed, which holds for the decoder's
    // output and for the new buffer.
    if (!scale_(pixels.get(), source_width, source_height, 0, Bytes(scaled),
                static_cast<int>(out_width), static_cast<int>(out_height), 0,
                static_cast<int>(kRgbBytes))) {
      VELK_LOG_ERROR("[ImageProcessHelper]ResizeImage fail");
      return kErrorUtilsImageScaleFail;
    }
    rgb = Bytes(scaled);
  }
  // The last argument is the row length in bytes: 640 pixels give 1920. The writer returns 0 on
  // failure.
  if (!stbi_write_png(destination_path.c_str(), static_cast<int>(out_width),
                      static_cast<int>(out_height), static_cast<int>(kRgbBytes),
                      rgb, static_cast<int>(out_width * kRgbBytes))) {
    return kPngWriteFail;
  }
  VELK_LOGF_TRACE("[ImageProcessHelper]SaveImageToPNGFile success: %s",
                  destination_path.c_str());
  return kSuccess;
}

std::shared_ptr<VelkImageProcessHelper::Pimpl>
VelkImageProcessHelper::MakeImplementation(Scaler scaler) {
  // A null scaler selects the one from stb; any other function of that signature takes its place
  // for the life of the object.
  return std::make_shared<Pimpl>(scaler != nullptr ? scaler
                                                   : &stbir_resize_uint8);
}

// The function-local static makes the first call build the helper exactly once, even when several
// threads arrive together.
VelkImageProcessHelper& VelkImageProcessHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkImageProcessHelper* const instance =
      new VelkImageProcessHelper([] {
        // The decoder keeps its failure text in a thread-local of its own
        // library. The process's first read of it settles where that state
        // lives, under the dynamic loader's lock, which a library being loaded
        // holds for milliseconds: read as the helper is made at start-up, the
        // first picture's decode on a worker does not wait for the load of
        // libcurl that the start-up's tasks begin.
        (void)stbi_failure_reason();
        return MakeImplementation();
      }());
  return *instance;
}

// Takes over the given implementation, which the public methods below forward to through
// ForwardOr.
VelkImageProcessHelper::VelkImageProcessHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkImageProcessHelper::~VelkImageProcessHelper() = default;

VelkResult VelkImageProcessHelper::ReadImage(const std::string& encoded,
                                             ImageProcessData* out) {
  return ForwardOr(pimpl_, &Pimpl::ReadImage, encoded, out);
}

VelkResult VelkImageProcessHelper::ReadImageByPath(const std::string& utf8_path,
                                                   ImageProcessData* out) {
  return ForwardOr(pimpl_, &Pimpl::ReadImageByPath, utf8_path, out);
}

VelkResult VelkImageProcessHelper::ResizeImage(const ImageProcessData& source,
                                               ImageProcessData* out,
                                               uint32_t width,
                                               uint32_t height) {
  return ForwardOr(pimpl_, &Pimpl::ResizeImage, source, out, width, height);
}

// Both paths are plain strings, so exchanging them would compile: the source comes first, the
// destination second.
VelkResult VelkImageProcessHelper::SaveImageToPNGFile(
    const std::string& utf8_source_path,
    const std::string& utf8_destination_path, uint32_t width, uint32_t height) {
  return ForwardOr(pimpl_, &Pimpl::SaveImageToPNGFile, utf8_source_path,
                   utf8_destination_path, width, height);
}

}  // namespace velk
