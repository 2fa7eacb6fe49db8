// The program icon of a built installer: the first image of an .ico file
// becomes the executable's group-icon and icon resources.
#ifndef VELK_INSTALLER_HELPER_ICON_RESOURCE_H_
#define VELK_INSTALLER_HELPER_ICON_RESOURCE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarvel {

struct FirstIcon {
  std::vector<uint8_t> group_record;  // 20 bytes, one entry naming icon id 3
  std::vector<uint8_t> image;         // the first image, as the file holds it
};

// Reads the first directory entry and its image; nothing when the header is
// not an icon file's or the entry points outside the file.
std::optional<FirstIcon> ReadFirstIcon(std::span<const uint8_t> ico);

// Stores the first image of the icon file at `icon_path` in the executable at
// `target_path`. Data appended after the target's image does not survive.
bool ReplaceIcon(const std::string& icon_path, const std::string& target_path);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_ICON_RESOURCE_H_
