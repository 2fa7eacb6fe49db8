/*
 * Takes the first image of an icon file and stores it in a PE program as two resources.
 * ReadFirstIcon checks the file and splits it into a group record and the raw image; ReplaceIcon
 * puts both into the parsed program, rebuilds it and rewrites the file. The group record names the
 * image by id, so the two resources must go in together.
 */
#include "installer_helper/icon_resource.h"

#include <algorithm>

#include "installer_helper/little_endian.h"
#include "installer_helper/pe_image.h"
#include "platform/debug_output.h"
#include "platform/exclusive_file.h"
#include "platform/mapped_file.h"

namespace quarvel {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kGroupIconName = 1;
constexpr uint16_t kIconName = 3;

}  // namespace

std::optional<FirstIcon> ReadFirstIcon(std::span<const uint8_t> ico) {
  // The smallest file that can pass has 6 + 16 = 22 bytes.
  if (ico.size() < kHeaderSize + kEntrySize || Read16(ico, 0) != 0 ||
      Read16(ico, 2) != kIconType || Read16(ico, 4) == 0) {
    return std::nullopt;
  }
  std::span<const uint8_t> entry = ico.subspan(kHeaderSize, kEntrySize);
  uint32_t size = Read32(entry, 8);
  uint32_t offset = Read32(entry, 12);
  // Comparing with the room left avoids an overflowing sum: in a 100-byte file, offset 90 and size
  // 20 fail because 20 > 10.
  if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
    return std::nullopt;
  }
  FirstIcon icon;
  // reserved, type 1, count 1, then the entry's first 12 bytes, then the id.
  // Filled in place: an insert after a six-byte initializer trips a false
  // bounds warning of the compiler in instrumented builds.
  icon.group_record.assign(kHeaderSize + 12 + 2, 0);
  icon.group_record[2] = 1;
  icon.group_record[4] = 1;
  std::copy(entry.begin(), entry.begin() + 12,
            icon.group_record.begin() + kHeaderSize);
  // Bytes 18 and 19 are the little-endian id; the high byte stays 0, so kIconName must stay below
  // 256.
  icon.group_record[kHeaderSize + 12] = static_cast<uint8_t>(kIconName);
  icon.image.assign(ico.begin() + offset, ico.begin() + offset + size);
  return icon;
}

bool ReplaceIcon(const std::string& icon_path, const std::string& target_path) {
  std::optional<FirstIcon> icon;
  {
    std::optional<velk::platform::MappedFile> ico =
        velk::platform::MappedFile::Open(icon_path);
    if (!ico) return false;
    icon = ReadFirstIcon(ico->bytes());
  }
  if (!icon) return false;
  // The scope below closes the target's mapping before the same file is rewritten.
  std::optional<PeImage> image;
  {
    std::optional<velk::platform::MappedFile> target =
        velk::platform::MappedFile::Open(target_path);
    if (!target) return false;
    std::string why;
    image = PeImage::Parse(target->bytes(), &why);
    if (!image) {
      velk::platform::OutputDebugText("Quarvel: " + target_path + ": " + why +
                                      "\n");
      return false;
    }
  }
  image->SetResource(
      {ResourceName::Id(kRtGroupIcon), ResourceName::Id(kGroupIconName), 0},
      std::move(icon->group_record));
  image->SetResource(
      {ResourceName::Id(kRtIcon), ResourceName::Id(kIconName), 0},
      std::move(icon->image));
  // Nothing is written unless the rebuild succeeds, so a refused program keeps its contents.
  std::optional<std::vector<uint8_t>> built = image->Build();
  return built && velk::platform::ReplaceFileContents(target_path, *built);
}

}  // namespace quarvel
