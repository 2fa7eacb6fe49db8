// The SDK's one image code path: decoding image files into RGBA pixels,
// scaling pixels and turning an image file into a PNG file. The utilities'
// image request and the screenshots go through it.
#ifndef VELK_SDK_MODULES_VELK_SDK_IMAGE_VELK_IMAGE_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_IMAGE_VELK_IMAGE_HELPER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/velk_result.h"
#include "sdk/public/velk_utils.h"

namespace velk {

// Decoded pixels and what they are. The helper produces and scales only
// pixel format 1: R, G, B, A bytes, rows top to bottom.
struct ImageProcessData {
  std::string image_data;
  VelkImageDataDescriptor image_data_descriptor;

  // Hands pixels and descriptor over to `other` and takes its own back,
  // without copying a pixel.
  void ImageDataSwap(ImageProcessData& other) noexcept;
};

// Stateless and lock-free: any thread may call it, also several at once
// (the utilities from pool workers, the screenshots from the game thread).
class VelkImageProcessHelper {
 public:
  class Pimpl;

  // The process-wide helper, made on first use (and by the mediator's
  // start-up) with its implementation.
  static VelkImageProcessHelper& Instance();

  // The scaler's shape (that of stbir_resize_uint8): source pixels, width,
  // height, stride, destination pixels, width, height, stride, channels;
  // non-zero on success.
  using Scaler = int (*)(const unsigned char*, int, int, int, unsigned char*,
                         int, int, int, int);
  // An implementation over `scaler`, or over stb_image_resize when null.
  static std::shared_ptr<Pimpl> MakeImplementation(Scaler scaler = nullptr);

  // Without an implementation every operation answers 1.
  explicit VelkImageProcessHelper(std::shared_ptr<Pimpl> pimpl);
  ~VelkImageProcessHelper();
  VelkImageProcessHelper(const VelkImageProcessHelper&) = delete;
  VelkImageProcessHelper& operator=(const VelkImageProcessHelper&) = delete;

  // Decodes any format stb_image reads (PNG, JPEG, BMP, GIF, ...) to format
  // 1. The out descriptor's bits per pixel and format are set whatever the
  // outcome; its pixels change only on success.
  VelkResult ReadImage(const std::string& encoded, ImageProcessData* out);
  VelkResult ReadImageByPath(const std::string& utf8_path,
                             ImageProcessData* out);
  // A target of 0 keeps that dimension; each dimension scales on its own.
  // The out record is touched only on success.
  VelkResult ResizeImage(const ImageProcessData& source, ImageProcessData* out,
                         uint32_t width, uint32_t height);
  // Writes the source picture, scaled when a target asks for it, as an RGB
  // PNG file; the destination is created or replaced.
  VelkResult SaveImageToPNGFile(const std::string& utf8_source_path,
                                const std::string& utf8_destination_path,
                                uint32_t width, uint32_t height);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_IMAGE_VELK_IMAGE_HELPER_H_
