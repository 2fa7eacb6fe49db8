// A 32-bit Windows executable opened for its resources: the resource tree is
// read, entries are added or replaced, and the image is written again with a
// rebuilt resource section. Data appended after the image is not carried over.
#ifndef VELK_INSTALLER_HELPER_PE_IMAGE_H_
#define VELK_INSTALLER_HELPER_PE_IMAGE_H_

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarvel {

// A resource type or name: an integer id, or a UTF-16 text.
struct ResourceName {
  bool is_id = true;
  uint16_t id = 0;
  std::u16string text;

  static ResourceName Id(uint16_t id) { return {true, id, {}}; }
  static ResourceName Text(std::u16string text) {
    return {false, 0, std::move(text)};
  }

  // Named entries come before integer ids, as the directory format wants.
  std::strong_ordering operator<=>(const ResourceName& other) const;
  bool operator==(const ResourceName& other) const = default;
};

inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtGroupIcon = 14;
inline constexpr uint16_t kRtVersion = 16;

struct ResourceKey {
  ResourceName type;
  ResourceName name;
  uint16_t language = 0;

  auto operator<=>(const ResourceKey& other) const = default;
};

struct ResourceData {
  std::vector<uint8_t> bytes;
  uint32_t code_page = 0;
};

class PeImage {
 public:
  // Reads a PE32 image and its resource tree; nothing for anything else, for
  // a header or tree that points outside the file, for headers that do not
  // hold the section table, for alignments out of range and for a tree that
  // reaches one entry twice. `error` (when given) then says why.
  static std::optional<PeImage> Parse(std::span<const uint8_t> file,
                                      std::string* error = nullptr);

  const std::map<ResourceKey, ResourceData>& resources() const {
    return resources_;
  }

  // Adds the entry, or replaces the one with the same type, name and language.
  void SetResource(const ResourceKey& key, std::vector<uint8_t> bytes);

  // Offset of the first byte after the image: where appended data begins.
  size_t image_end() const { return image_end_; }

  // The image with its resource section rebuilt: in place when the resource
  // section is the last one, else as a new last section. Nothing when the
  // headers have no room for a new section.
  std::optional<std::vector<uint8_t>> Build() const;

 private:
  PeImage() = default;

  struct Section {
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_pointer;
  };

  std::vector<uint8_t> headers_and_sections_;  // the file up to image_end_
  size_t pe_offset_ = 0;
  size_t optional_header_ = 0;
  size_t section_table_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t resource_rva_ = 0;
  std::vector<Section> sections_;
  std::optional<size_t> resource_section_;  // index into sections_
  size_t image_end_ = 0;
  std::map<ResourceKey, ResourceData> resources_;
};

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_PE_IMAGE_H_
