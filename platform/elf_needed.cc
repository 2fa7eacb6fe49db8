/*
 * Walks an ELF image from its header through the program headers to the dynamic segment, where it
 * collects the name offsets of the needed libraries. The offsets become strings only after that
 * walk, since the entries giving the string table's address and size may follow them. Structures
 * are copied out through a bounds check, and a failed check gives an empty list rather than a
 * partial one.
 */
#include "platform/elf_needed.h"

#include <elf.h>

#include <cstring>

namespace velk::platform {
namespace {

// A copy of the `T` at `offset`, when the whole of it lies inside `image`.
template <class T>
bool ReadAt(std::string_view image, uint64_t offset, T* out) {
  // Subtracting after the first test avoids the overflow that offset + sizeof(T) could have: in a
  // 100-byte image, offset 96 leaves 4 bytes, so an 8-byte T is refused.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

}  // namespace

std::vector<std::string> ElfNeededLibraries(std::string_view image) {
  Elf64_Ehdr header;
  if (!ReadAt(image, 0, &header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr)) {
    return {};
  }
  std::vector<Elf64_Phdr> loads;
  Elf64_Phdr dynamic{};
  bool has_dynamic = false;
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!ReadAt(image, header.e_phoff + i * sizeof(Elf64_Phdr), &segment)) {
      return {};
    }
    if (segment.p_type == PT_LOAD) loads.push_back(segment);
    if (segment.p_type == PT_DYNAMIC && !has_dynamic) {
      dynamic = segment;
      has_dynamic = true;
    }
  }
  if (!has_dynamic) return {};
  // The string table is named by its address; the file offset is where a
  // loadable segment holding that address keeps it.
  auto file_offset = [&](uint64_t address, uint64_t* offset) {
    for (const Elf64_Phdr& load : loads) {
      // With p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x500, address 0x2010 maps to 0x1010,
      // while 0x2500 is refused as it has no bytes in the file.
      if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) {
        *offset = load.p_offset + (address - load.p_vaddr);
        return true;
      }
    }
    return false;
  };
  std::vector<uint64_t> names;
  uint64_t strtab = 0;
  uint64_t strsz = 0;
  bool has_strtab = false;
  for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.p_filesz;
       at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry;
    if (!ReadAt(image, dynamic.p_offset + at, &entry)) return {};
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_NEEDED) names.push_back(entry.d_un.d_val);
    if (entry.d_tag == DT_STRTAB) {
      strtab = entry.d_un.d_ptr;
      has_strtab = true;
    }
    if (entry.d_tag == DT_STRSZ) strsz = entry.d_un.d_val;
  }
  uint64_t table = 0;
  if (!has_strtab || !file_offset(strtab, &table) || table > image.size() ||
      strsz > image.size() - table) {
    return {};
  }
  const std::string_view strings = image.substr(table, strsz);
  std::vector<std::string> needed;
  for (uint64_t name : names) {
    if (name >= strings.size()) return {};
    const size_t end = strings.find('\0', name);
    // An empty name, or one with no terminator inside the table, discards the names already
    // gathered too.
    if (end == std::string_view::npos || end == name) return {};
    needed.emplace_back(strings.substr(name, end - name));
  }
  return needed;
}

}  // namespace velk::platform
