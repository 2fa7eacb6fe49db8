// The libraries setup carries inside its own image as data, byte for byte as
// the build made them, and writes out to load at start-up.
#ifndef VELK_INSTALLER_CARRIED_IMAGES_H_
#define VELK_INSTALLER_CARRIED_IMAGES_H_

#include <cstdint>
#include <span>

namespace setup {

// libQuarvel.so, the helper library that checks the appended blocks.
std::span<const uint8_t> CarriedHelperImage();
// libStackBlur.so, the blur library of the background picture.
std::span<const uint8_t> CarriedBlurImage();
// The blur library's run time, which must be in the process before it.
std::span<const uint8_t> CarriedBlurRuntimeImage();

}  // namespace setup

#endif  // VELK_INSTALLER_CARRIED_IMAGES_H_
