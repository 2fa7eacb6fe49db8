// File versions of modules. A shared library here carries its version in a
// small record of its own ("velk_version" section) in place of a version
// resource: the magic "VELKVER", a zero byte, then the most and the least
// significant version words, 32 bits each, little-endian.
#ifndef VELK_PLATFORM_FILE_VERSION_H_
#define VELK_PLATFORM_FILE_VERSION_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

struct FileVersion {
  uint32_t most_significant = 0;   // major << 16 | minor
  uint32_t least_significant = 0;  // build << 16 | revision
};

// Reads the version record of the ELF file at `path`. On failure `*error`
// (when given) holds the system error, or ENODATA when the file carries no
// record.
bool ReadFileVersion(const std::string& path, FileVersion* out, int* error);

// Reads a version record of `size` bytes in memory, as the section holds it;
// false when it is too short or does not start with the magic.
bool ParseFileVersionRecord(const unsigned char* record, size_t size,
                            FileVersion* out);

}  // namespace velk::platform

// Gives the module that this line is linked into its version record.
#define VELK_MODULE_FILE_VERSION(major, minor, build, revision)         \
  extern "C" __attribute__((section("velk_version"), used, aligned(4))) \
  const unsigned char velk_module_file_version[16] = {                  \
      'V',                                                              \
      'E',                                                              \
      'L',                                                              \
      'K',                                                              \
      'V',                                                              \
      'E',                                                              \
      'R',                                                              \
      0,                                                                \
      (minor)&0xff,                                                     \
      ((minor) >> 8) & 0xff,                                            \
      (major)&0xff,                                                     \
      ((major) >> 8) & 0xff,                                            \
      (revision)&0xff,                                                  \
      ((revision) >> 8) & 0xff,                                         \
      (build)&0xff,                                                     \
      ((build) >> 8) & 0xff}

#endif  // VELK_PLATFORM_FILE_VERSION_H_
