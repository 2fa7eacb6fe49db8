// Code that a program carries as data and writes out to load it: kept out of
// every shared folder, so no other process can plant or swap the file between
// the write and the load.
#ifndef VELK_PLATFORM_CODE_FILE_H_
#define VELK_PLATFORM_CODE_FILE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velk::platform {

enum class CodeFilePlace {
  kAnonymous,      // an anonymous memory file, reached through /proc/self/fd
  kPrivateFolder,  // a 0700 folder of this process below TempDir(), removed
                   // when the process exits
};

// Writes `bytes` to a new file of this process and answers a path that
// LoadModule accepts; nothing for empty bytes or a failed write. `label`
// names the file for a reader of /proc (no separators). Without `place` an
// anonymous file is tried first, then the private folder.
std::optional<std::string> WriteCodeFile(std::span<const uint8_t> bytes,
                                         const std::string& label);
std::optional<std::string> WriteCodeFile(std::span<const uint8_t> bytes,
                                         const std::string& label,
                                         CodeFilePlace place);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_CODE_FILE_H_
