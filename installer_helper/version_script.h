// The version resource of a built installer, in two stages: twelve texts go
// into a small resource-script text, and the script compiles into the binary
// version record that the executable stores.
#ifndef VELK_INSTALLER_HELPER_VERSION_SCRIPT_H_
#define VELK_INSTALLER_HELPER_VERSION_SCRIPT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// The value names, in the order the texts are given and written.
inline constexpr std::array<std::string_view, 12> kVersionValueNames = {
    "Comments",     "CompanyName",    "FileDescription", "FileVersion",
    "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "PrivateBuild", "ProductName",    "ProductVersion",  "SpecialBuild"};

// One text per entry of kVersionValueNames. FileVersion and ProductVersion
// also give the fixed versions, as four numbers separated by commas.
using VersionTexts = std::array<std::string, 12>;

// The script: 28 lines joined by CR LF, the texts put in as they are.
std::string BuildVersionScript(const VersionTexts& texts);

// The version record for `script`; nothing when a node would outgrow its
// 16-bit length field.
std::optional<std::vector<uint8_t>> CompileVersionScript(
    std::string_view script);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_VERSION_SCRIPT_H_
