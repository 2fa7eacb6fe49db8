/*
 * Compiles the script, sets the record as a resource in the parsed image, rebuilds the image and
 * replaces the target's contents. The script is compiled before the target is opened, and each
 * failing step returns false before the file is written.
 */
#include "installer_helper/version_resource.h"

#include <optional>
#include <vector>

#include "installer_helper/pe_image.h"
#include "installer_helper/version_script.h"
#include "platform/debug_output.h"
#include "platform/exclusive_file.h"
#include "platform/mapped_file.h"

namespace quarvel {

bool WriteVersionResource(const std::string& target_path,
                          std::string_view script) {
  std::optional<std::vector<uint8_t>> record = CompileVersionScript(script);
  if (!record) return false;
  std::optional<std::vector<uint8_t>> built;
  {
    std::optional<velk::platform::MappedFile> target =
        velk::platform::MappedFile::Open(target_path);
    if (!target) return false;
    std::string why;
    std::optional<PeImage> image = PeImage::Parse(target->bytes(), &why);
    if (!image) {
      velk::platform::OutputDebugText("Quarvel: " + target_path + ": " + why +
                                      "\n");
      return false;
    }
    image->SetResource(
        {ResourceName::Id(kRtVersion), ResourceName::Id(1), kVersionLanguage},
        std::move(*record));
    built = image->Build();
    if (!built) return false;
    // The tail is a view into the mapping, so it must be copied into built before this block ends
    // and target goes away.
    std::span<const uint8_t> tail = target->bytes().subspan(image->image_end());
    built->insert(built->end(), tail.begin(), tail.end());
  }
  return velk::platform::ReplaceFileContents(target_path, *built);
}

}  // namespace quarvel
