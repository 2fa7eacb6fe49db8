#include "installer/effects/image_codec.h"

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
  codec->runtimeModule = runtime ? LoadLibraryDynamic(runtime->c_str()) : 0;
  codec->blurEntry = blur ? ResolveApi(blur->c_str(), "StackBlurHost") : 0;
}

}  // namespace setup
