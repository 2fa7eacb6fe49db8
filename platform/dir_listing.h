// The entries of one folder (not its sub-folders) with what a clean-up of old
// files needs: name, size and last write time.
#ifndef VELK_PLATFORM_DIR_LISTING_H_
#define VELK_PLATFORM_DIR_LISTING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velk::platform {

struct DirEntry {
  std::string name;  // File name without folder.
  std::string path;  // Folder joined with the name by "/".
  uint64_t size = 0;
  int64_t last_write_seconds = 0;  // Seconds since 1970-01-01 UTC.
  bool is_regular_file = false;
};

// Lists `folder`; false (and `error` set to the system's reason) when it
// cannot be read. Symbolic links are reported as what they are, never
// followed.
bool ListDirectory(const std::string& folder, std::vector<DirEntry>* entries,
                   std::string* error = nullptr);

// Deletes one file; false with the system error code in `error_code`.
bool DeleteFile(const std::string& path, int* error_code = nullptr);

// Creates one folder level; true also when it exists already.
bool CreateDirectory(const std::string& path);

// True when `path` is a folder this process may create files in.
bool IsWritableDirectory(const std::string& path);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_DIR_LISTING_H_
