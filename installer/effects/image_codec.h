// The picture codec of the blurred background. Building it writes the carried
// blur library and its run time out and loads them, the run time first, so
// the blur library's import of it is met by the module already loaded.
#ifndef VELK_INSTALLER_EFFECTS_IMAGE_CODEC_H_
#define VELK_INSTALLER_EFFECTS_IMAGE_CODEC_H_

#include <cstdint>
#include <span>
#include <string>

namespace setup {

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
};

// Starts the drawing system, writes both images out and loads them into
// `codec`. Every failure is silent and leaves blurEntry at 0: a run time
// missing or not loadable, a write that fails, a library without the export.
void LoadStackBlur(ImageCodec* codec, const BlurImages& images);

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_IMAGE_CODEC_H_
