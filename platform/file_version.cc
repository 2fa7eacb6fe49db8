/*
 * Finds a module's version by walking the ELF64 section table: header, section headers, section
 * name table, then the first 16 bytes of the section with the wanted name. Each read is checked
 * before its values are used as an offset, size or index for the next. A failed open reports its
 * errno; later failures report ENODATA, so a folder, which opens but cannot be read, gives ENODATA
 * too.
 */
#include "platform/file_version.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_handle.h"

namespace velk::platform {
namespace {

constexpr char kSectionName[] = "velk_version";
constexpr char kMagic[8] = {'V', 'E', 'L', 'K', 'V', 'E', 'R', 0};

bool Fail(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

// Closes the file on every way out.
struct ReadOnlyFile {
  explicit ReadOnlyFile(const std::string& path)
      : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd >= 0) close(fd);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  const int fd;
};

// Only the bytes a lookup needs: a stream would fill a buffer of 8 KiB at
// each of the four places it reads.
bool ReadAt(const ReadOnlyFile& in, uint64_t offset, void* out, size_t size) {
  return ReadFileHandleAt(in.fd, offset, out, size);
}

// Built byte by byte, so neither alignment nor the host's byte order matters; the casts keep a
// high p[3] from shifting into an int's sign bit.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool ReadFileVersion(const std::string& path, FileVersion* out, int* error) {
  ReadOnlyFile in(path);
  if (in.fd < 0) return Fail(error, errno);
  Elf64_Ehdr header{};
  if (!ReadAt(in, 0, &header, sizeof(header)) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
      header.e_shstrndx >= header.e_shnum) {
    return Fail(error, ENODATA);
  }
  // e_shnum has 16 bits, so a damaged header can ask for at most 65535 entries of 64 bytes, about
  // 4 MiB.
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(in, header.e_shoff, sections.data(),
              sections.size() * sizeof(Elf64_Shdr))) {
    return Fail(error, ENODATA);
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // Section names of a real module fit in far less; a larger table is junk.
  if (names.sh_size == 0 || names.sh_size > (1u << 20)) {
    return Fail(error, ENODATA);
  }
  // The extra zero byte ends the last name even when the table does not, so strcmp stays inside
  // the buffer.
  std::vector<char> name_table(names.sh_size + 1, '\0');
  if (!ReadAt(in, names.sh_offset, name_table.data(), names.sh_size)) {
    return Fail(error, ENODATA);
  }
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.sh_size ||
        std::strcmp(&name_table[section.sh_name], kSectionName) != 0) {
      continue;
    }
    unsigned char record[16];
    // The first section of that name decides: a malformed one ends the search.
    if (section.sh_type != SHT_PROGBITS || section.sh_size < sizeof(record) ||
        !ReadAt(in, section.sh_offset, record, sizeof(record)) ||
        !ParseFileVersionRecord(record, sizeof(record), out)) {
      return Fail(error, ENODATA);
    }
    return true;
  }
  return Fail(error, ENODATA);
}

bool ParseFileVersionRecord(const unsigned char* record, size_t size,
                            FileVersion* out) {
  if (record == nullptr || size < 16 ||
      std::memcmp(record, kMagic, sizeof(kMagic)) != 0) {
    return false;
  }
  out->most_significant = Le32(record + 8);
  out->least_significant = Le32(record + 12);
  return true;
}

}  // namespace velk::platform
