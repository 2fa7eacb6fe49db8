#include "installer_helper/pe_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "installer_helper/little_endian.h"

namespace quarvel {
namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
constexpr uint32_t kNamedFlag = 0x80000000;
constexpr uint32_t kResourceSectionFlags = 0x40000040;  // initialised, read
constexpr size_t kResourceDirectoryIndex = 2;
constexpr size_t kCertificateDirectoryIndex = 4;
// A tree wider than this is not a resource tree a real program carries.
constexpr size_t kMaxEntriesPerDirectory = 4096;
// The largest alignment the format allows for file data.
constexpr uint32_t kMaxFileAlignment = 0x10000;

bool Fits(size_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

uint64_t AlignUp(uint64_t value, uint32_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) / alignment * alignment;
}

char16_t FoldCase(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Reads the three levels (type, name, language) of the resource tree.
class TreeReader {
 public:
  TreeReader(std::span<const uint8_t> file, std::span<const uint8_t> tree,
             std::function<std::optional<size_t>(uint32_t)> rva_to_offset)
      : file_(file),
        tree_(tree),
        rva_to_offset_(std::move(rva_to_offset)),
        bytes_left_(file.size()) {}

  bool Read(std::map<ResourceKey, ResourceData>* out, std::string* error) {
    bool ok = ReadDirectory(0, 0, ResourceKey{}, out);
    if (!ok && error) *error = error_;
    return ok;
  }

 private:
  std::optional<ResourceName> ReadName(uint32_t raw) const {
    if ((raw & kNamedFlag) == 0)
      return ResourceName::Id(static_cast<uint16_t>(raw));
    size_t at = raw & ~kNamedFlag;
    if (!Fits(tree_.size(), at, 2)) return std::nullopt;
    size_t length = Read16(tree_, at);
    if (!Fits(tree_.size(), at + 2, length * 2)) return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char16_t>(Read16(tree_, at + 2 + i * 2)));
    }
    return ResourceName::Text(std::move(text));
  }

  bool Fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }

  bool ReadDirectory(size_t at, int level, ResourceKey key,
                     std::map<ResourceKey, ResourceData>* out) {
    if (!Fits(tree_.size(), at, kDirectoryHeaderSize)) {
      return Fail("resource directory outside the resource section");
    }
    // Each directory and data entry of a real tree has one parent; a shared
    // or looping one would be walked once for every path to it.
    if (!visited_.insert(at).second) {
      return Fail("resource tree reaches one entry twice");
    }
    size_t count =
        static_cast<size_t>(Read16(tree_, at + 12)) + Read16(tree_, at + 14);
    if (count > kMaxEntriesPerDirectory ||
        !Fits(tree_.size(), at + kDirectoryHeaderSize,
              count * kDirectoryEntrySize)) {
      return Fail("resource directory entries run past the resource section");
    }
    for (size_t i = 0; i < count; ++i) {
      size_t entry = at + kDirectoryHeaderSize + i * kDirectoryEntrySize;
      std::optional<ResourceName> name = ReadName(Read32(tree_, entry));
      if (!name) return Fail("resource name outside the resource section");
      uint32_t target = Read32(tree_, entry + 4);
      bool is_directory = (target & kSubdirectoryFlag) != 0;
      size_t target_at = target & ~kSubdirectoryFlag;
      if (level == 0) key.type = *name;
      if (level == 1) key.name = *name;
      if (level == 2) key.language = name->is_id ? name->id : 0;
      if (level < 2) {
        if (!is_directory) {
          return Fail("resource tree has data where a directory belongs");
        }
        if (!ReadDirectory(target_at, level + 1, key, out)) return false;
        continue;
      }
      if (is_directory || !Fits(tree_.size(), target_at, kDataEntrySize)) {
        return Fail("resource data entry missing or outside the section");
      }
      if (!visited_.insert(target_at).second) {
        return Fail("resource tree reaches one entry twice");
      }
      uint32_t data_rva = Read32(tree_, target_at);
      uint32_t size = Read32(tree_, target_at + 4);
      std::optional<size_t> offset = rva_to_offset_(data_rva);
      if (!offset || !Fits(file_.size(), *offset, size)) {
        return Fail("resource data outside the file");
      }
      // Real resources are disjoint parts of the file, so together they never
      // exceed it; entries that all name the whole file would.
      if (size > bytes_left_) {
        return Fail("resource data larger than the file");
      }
      bytes_left_ -= size;
      ResourceData& data = (*out)[key];
      data.bytes.assign(
          file_.begin() + static_cast<std::ptrdiff_t>(*offset),
          file_.begin() + static_cast<std::ptrdiff_t>(*offset + size));
      data.code_page = Read32(tree_, target_at + 8);
    }
    return true;
  }

  std::span<const uint8_t> file_;
  std::span<const uint8_t> tree_;
  std::function<std::optional<size_t>(uint32_t)> rva_to_offset_;
  std::set<size_t> visited_;  // offsets of directories and data entries
  size_t bytes_left_;
  std::string error_;
};

bool IsPowerOfTwo(uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// Lays the tree out as directories, data entries, names and then the data,
// each data blob on an 8-byte boundary.
std::vector<uint8_t> WriteTree(const std::map<ResourceKey, ResourceData>& res,
                               uint32_t section_rva) {
  using Names = std::map<ResourceName, std::map<uint16_t, const ResourceData*>>;
  std::map<ResourceName, Names> tree;
  for (const auto& [key, data] : res) {
    tree[key.type][key.name][key.language] = &data;
  }

  auto directory_size = [](size_t entries) {
    return kDirectoryHeaderSize + entries * kDirectoryEntrySize;
  };
  size_t offset = directory_size(tree.size());
  std::map<ResourceName, size_t> type_dirs;
  std::map<std::pair<ResourceName, ResourceName>, size_t> name_dirs;
  for (const auto& [type, names] : tree) {
    type_dirs[type] = offset;
    offset += directory_size(names.size());
  }
  for (const auto& [type, names] : tree) {
    for (const auto& [name, langs] : names) {
      name_dirs[{type, name}] = offset;
      offset += directory_size(langs.size());
    }
  }
  std::map<const ResourceData*, size_t> entries;
  for (const auto& [key, data] : res) {
    entries[&data] = offset;
    offset += kDataEntrySize;
  }
  std::map<std::u16string, size_t> strings;
  for (const auto& [type, names] : tree) {
    if (!type.is_id) strings.emplace(type.text, 0);
    for (const auto& [name, langs] : names) {
      if (!name.is_id) strings.emplace(name.text, 0);
    }
  }
  for (auto& [text, at] : strings) {
    at = offset;
    offset += 2 + text.size() * 2;
  }
  std::map<const ResourceData*, size_t> blobs;
  for (const auto& [key, data] : res) {
    offset = AlignUp(offset, 8);
    blobs[&data] = offset;
    offset += data.bytes.size();
  }

  size_t end = AlignUp(offset, 8);
  // An empty blob laid out last starts where the tree ends; its address must
  // still lie inside the section, or the image would not read back.
  for (const auto& [data, at] : blobs) {
    if (at >= end) end = AlignUp(at + 1, 8);
  }
  std::vector<uint8_t> out(end, 0);
  auto write_directory = [&](size_t at, const auto& children, auto target_of) {
    uint16_t named = 0;
    uint16_t ids = 0;
    size_t entry = at + kDirectoryHeaderSize;
    for (const auto& [name, child] : children) {
      (name.is_id ? ids : named)++;
      Write32(&out, entry,
              name.is_id
                  ? name.id
                  : kNamedFlag | static_cast<uint32_t>(strings[name.text]));
      Write32(&out, entry + 4, target_of(name, child));
      entry += kDirectoryEntrySize;
    }
    Write16(&out, at + 12, named);
    Write16(&out, at + 14, ids);
  };
  write_directory(0, tree, [&](const ResourceName& type, const Names&) {
    return kSubdirectoryFlag | static_cast<uint32_t>(type_dirs[type]);
  });
  for (const auto& type_entry : tree) {
    // A named copy: clang 14 lets no lambda capture a structured binding.
    const ResourceName& type = type_entry.first;
    const Names& names = type_entry.second;
    write_directory(type_dirs[type], names,
                    [&](const ResourceName& name, const auto&) {
                      return kSubdirectoryFlag |
                             static_cast<uint32_t>(name_dirs[{type, name}]);
                    });
    for (const auto& [name, langs] : names) {
      std::map<ResourceName, const ResourceData*> by_language;
      for (const auto& [lang, data] : langs) {
        by_language[ResourceName::Id(lang)] = data;
      }
      write_directory(name_dirs[{type, name}], by_language,
                      [&](const ResourceName&, const ResourceData* data) {
                        return static_cast<uint32_t>(entries[data]);
                      });
    }
  }
  for (const auto& [data, at] : entries) {
    Write32(&out, at, section_rva + static_cast<uint32_t>(blobs[data]));
    Write32(&out, at + 4, static_cast<uint32_t>(data->bytes.size()));
    Write32(&out, at + 8, data->code_page);
  }
  for (const auto& [text, at] : strings) {
    Write16(&out, at, static_cast<uint16_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
      Write16(&out, at + 2 + i * 2, text[i]);
  }
  for (const auto& [data, at] : blobs) {
    std::copy(data->bytes.begin(), data->bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

}  // namespace

std::strong_ordering ResourceName::operator<=>(
    const ResourceName& other) const {
  if (is_id != other.is_id) {
    return is_id ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (is_id) return id <=> other.id;
  size_t n = std::min(text.size(), other.text.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = FoldCase(text[i]) <=> FoldCase(other.text[i]); c != 0)
      return c;
  }
  if (auto c = text.size() <=> other.text.size(); c != 0) return c;
  return text <=> other.text;
}

std::optional<PeImage> PeImage::Parse(std::span<const uint8_t> file,
                                      std::string* error) {
  auto fail = [error](const char* what) -> std::optional<PeImage> {
    if (error) *error = what;
    return std::nullopt;
  };
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') {
    return fail("not an executable (no MZ header)");
  }
  PeImage image;
  image.pe_offset_ = Read32(file, 0x3C);
  if (!Fits(file.size(), image.pe_offset_, 24) ||
      std::memcmp(file.data() + image.pe_offset_, "PE\0\0", 4) != 0) {
    return fail("no PE header where the MZ header points");
  }
  size_t coff = image.pe_offset_ + 4;
  size_t section_count = Read16(file, coff + 2);
  size_t optional_size = Read16(file, coff + 16);
  image.optional_header_ = coff + 20;
  size_t opt = image.optional_header_;
  if (optional_size < 96 + 8 * (kCertificateDirectoryIndex + 1) ||
      !Fits(file.size(), opt, optional_size) ||
      Read16(file, opt) != kPe32Magic ||
      Read32(file, opt + 92) < kCertificateDirectoryIndex + 1) {
    return fail("not a 32-bit image, or its optional header is cut short");
  }
  image.section_alignment_ = Read32(file, opt + 32);
  image.file_alignment_ = Read32(file, opt + 36);
  image.size_of_headers_ = Read32(file, opt + 60);
  image.section_table_ = opt + optional_size;
  if (!Fits(file.size(), image.section_table_,
            section_count * kSectionHeaderSize)) {
    return fail("section table past the end of the file");
  }
  // The rebuilt image keeps the headers in place and writes into them, so
  // they must lie within the file and hold the whole section table.
  if (image.size_of_headers_ > file.size() ||
      image.size_of_headers_ <
          image.section_table_ + section_count * kSectionHeaderSize) {
    return fail("header size does not cover the section table");
  }
  // Alignments pad the rebuilt file: an odd or huge one would turn a small
  // file into gigabytes.
  if (!IsPowerOfTwo(image.file_alignment_) ||
      image.file_alignment_ > kMaxFileAlignment ||
      !IsPowerOfTwo(image.section_alignment_) ||
      image.section_alignment_ < image.file_alignment_) {
    return fail("file or section alignment out of range");
  }
  image.image_end_ = image.size_of_headers_;
  for (size_t i = 0; i < section_count; ++i) {
    size_t at = image.section_table_ + i * kSectionHeaderSize;
    Section s{Read32(file, at + 8), Read32(file, at + 12),
              Read32(file, at + 16), Read32(file, at + 20)};
    if (s.raw_size > 0) {
      if (!Fits(file.size(), s.raw_pointer, s.raw_size)) {
        return fail("section data past the end of the file");
      }
      image.image_end_ =
          std::max<size_t>(image.image_end_, s.raw_pointer + s.raw_size);
    }
    image.sections_.push_back(s);
  }

  // The first section whose file data holds the address; the tree is read
  // from that same section, so sections at one address cannot disagree.
  auto section_of = [&image](uint32_t rva) -> std::optional<size_t> {
    for (size_t i = 0; i < image.sections_.size(); ++i) {
      const Section& s = image.sections_[i];
      if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
        return i;
      }
    }
    return std::nullopt;
  };
  auto rva_to_offset = [&image,
                        section_of](uint32_t rva) -> std::optional<size_t> {
    std::optional<size_t> i = section_of(rva);
    if (!i) return std::nullopt;
    const Section& s = image.sections_[*i];
    return size_t{s.raw_pointer} + (rva - s.virtual_address);
  };

  size_t directory = opt + 96 + 8 * kResourceDirectoryIndex;
  image.resource_rva_ = Read32(file, directory);
  if (image.resource_rva_ != 0) {
    image.resource_section_ = section_of(image.resource_rva_);
    if (!image.resource_section_) {
      return fail("resource tree outside every section");
    }
    const Section& s = image.sections_[*image.resource_section_];
    size_t tree_at =
        size_t{s.raw_pointer} + (image.resource_rva_ - s.virtual_address);
    size_t tree_end = size_t{s.raw_pointer} + s.raw_size;
    TreeReader reader(file, file.subspan(tree_at, tree_end - tree_at),
                      rva_to_offset);
    std::string why;
    if (!reader.Read(&image.resources_, &why)) {
      if (error) *error = why;
      return std::nullopt;
    }
  }
  image.headers_and_sections_.assign(
      file.begin(),
      file.begin() + static_cast<std::ptrdiff_t>(image.image_end_));
  return image;
}

void PeImage::SetResource(const ResourceKey& key, std::vector<uint8_t> bytes) {
  ResourceData& data = resources_[key];
  data.bytes = std::move(bytes);
}

std::optional<std::vector<uint8_t>> PeImage::Build() const {
  std::vector<uint8_t> out = headers_and_sections_;
  size_t opt = optional_header_;
  size_t section_count = sections_.size();

  // Rewriting in place is safe only when the section holds nothing but the
  // resource tree and nothing follows it in the file or in memory.
  bool in_place = false;
  if (resource_section_) {
    const Section& rs = sections_[*resource_section_];
    size_t at = section_table_ + *resource_section_ * kSectionHeaderSize;
    bool named_rsrc = std::memcmp(out.data() + at, ".rsrc\0\0\0", 8) == 0;
    // Last in memory and in the file, and no other section's raw data runs
    // on into it: the rewrite cuts the file where the section starts.
    bool last = std::all_of(
        sections_.begin(), sections_.end(), [&rs](const Section& s) {
          if (&s == &rs) return true;
          return s.virtual_address <= rs.virtual_address &&
                 (s.raw_size == 0 ||
                  uint64_t{s.raw_pointer} + s.raw_size <= rs.raw_pointer);
        });
    // A section whose data claims to start inside the headers would have
    // the rewrite cut the headers off.
    in_place = named_rsrc && last && resource_rva_ == rs.virtual_address &&
               rs.raw_size > 0 && rs.raw_pointer >= size_of_headers_;
  }

  size_t header_at;
  uint32_t rva;
  uint64_t raw_pointer;
  if (in_place) {
    header_at = section_table_ + *resource_section_ * kSectionHeaderSize;
    rva = sections_[*resource_section_].virtual_address;
    raw_pointer = sections_[*resource_section_].raw_pointer;
  } else {
    header_at = section_table_ + section_count * kSectionHeaderSize;
    uint64_t first_raw = size_of_headers_;
    uint64_t end_va = 0;
    for (const Section& s : sections_) {
      if (s.raw_size > 0)
        first_raw = std::min<uint64_t>(first_raw, s.raw_pointer);
      end_va =
          std::max<uint64_t>(end_va, uint64_t{s.virtual_address} +
                                         std::max(s.virtual_size, s.raw_size));
    }
    if (header_at + kSectionHeaderSize > first_raw ||
        std::any_of(out.begin() + static_cast<std::ptrdiff_t>(header_at),
                    out.begin() + static_cast<std::ptrdiff_t>(
                                      header_at + kSectionHeaderSize),
                    [](uint8_t b) { return b != 0; })) {
      return std::nullopt;
    }
    uint64_t aligned_va = AlignUp(end_va, section_alignment_);
    if (aligned_va > 0xFFFFFFFFull) return std::nullopt;
    rva = static_cast<uint32_t>(aligned_va);
    raw_pointer = AlignUp(out.size(), file_alignment_);
    Write16(&out, pe_offset_ + 4 + 2, static_cast<uint16_t>(section_count + 1));
    std::memcpy(out.data() + header_at, ".rsrc\0\0\0", 8);
    Write32(&out, header_at + 36, kResourceSectionFlags);
  }

  std::vector<uint8_t> tree = WriteTree(resources_, rva);
  uint64_t raw_size = AlignUp(tree.size(), file_alignment_);
  if (raw_pointer + raw_size > 0xFFFFFFFFull) return std::nullopt;
  // The tree's addresses, and the image's size, must stay within the 32 bits
  // the format gives them: a section placed near the top would have the
  // entries wrap around to addresses outside the file.
  if (AlignUp(uint64_t{rva} + tree.size(), section_alignment_) >
      0xFFFFFFFFull) {
    return std::nullopt;
  }
  out.resize(raw_pointer, 0);
  out.insert(out.end(), tree.begin(), tree.end());
  out.resize(raw_pointer + raw_size, 0);

  Write32(&out, header_at + 8, static_cast<uint32_t>(tree.size()));
  Write32(&out, header_at + 12, rva);
  Write32(&out, header_at + 16, static_cast<uint32_t>(raw_size));
  Write32(&out, header_at + 20, static_cast<uint32_t>(raw_pointer));

  uint64_t image_size = uint64_t{rva} + tree.size();
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (in_place && i == *resource_section_) continue;
    const Section& s = sections_[i];
    image_size = std::max<uint64_t>(
        image_size, uint64_t{s.virtual_address} + s.virtual_size);
  }
  Write32(&out, opt + 56,
          static_cast<uint32_t>(AlignUp(image_size, section_alignment_)));
  size_t directories = opt + 96;
  Write32(&out, directories + 8 * kResourceDirectoryIndex, rva);
  Write32(&out, directories + 8 * kResourceDirectoryIndex + 4,
          static_cast<uint32_t>(tree.size()));
  // A signature lives after the image and is not carried over.
  if (Read32(out, directories + 8 * kCertificateDirectoryIndex) >= image_end_) {
    Write32(&out, directories + 8 * kCertificateDirectoryIndex, 0);
    Write32(&out, directories + 8 * kCertificateDirectoryIndex + 4, 0);
  }
  // Blocks are appended after this, so no checksum over the file would stay
  // true; zero says none was computed, which loaders accept for programs.
  Write32(&out, opt + 64, 0);
  return out;
}

}  // namespace quarvel
