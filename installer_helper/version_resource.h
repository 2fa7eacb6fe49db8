// Stores a compiled version script in an executable, keeping any data that
// was appended after the executable's image.
#ifndef VELK_INSTALLER_HELPER_VERSION_RESOURCE_H_
#define VELK_INSTALLER_HELPER_VERSION_RESOURCE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

inline constexpr uint16_t kVersionLanguage = 0x0804;

// Compiles `script` and stores it as version resource 1 of language 0x0804.
// False when the target is no PE32 executable or the script does not compile.
bool WriteVersionResource(const std::string& target_path,
                          std::string_view script);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_VERSION_RESOURCE_H_
