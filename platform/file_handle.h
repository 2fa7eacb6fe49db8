// Files by handle, with the creation modes of the Windows file API: the OS
// layer of the in-house libraries opens, reads and writes through these.
// Handles are not inherited by child processes; writes go through to the disk.
#ifndef VELK_PLATFORM_FILE_HANDLE_H_
#define VELK_PLATFORM_FILE_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

enum class FileCreation {
  kCreateNew,         // fails when the file exists
  kCreateAlways,      // creates or truncates
  kOpenAlways,        // opens or creates
  kTruncateExisting,  // fails when missing
  kOpenExisting,      // fails when missing
};

// `path` may use `\` as a separator. kInvalidFile with `*error`.
FileHandle OpenFileHandle(const std::string& path, bool read, bool write,
                          FileCreation creation, int* error);

// One read or write; the byte count, or -1 with `*error`.
long ReadFileHandle(FileHandle file, void* buffer, size_t size, int* error);
long WriteFileHandle(FileHandle file, const void* data, size_t size,
                     int* error);

// Reads or writes exactly `size` bytes at `offset`, the file's position
// left as it is; a short transfer (the end of the file) is a failure.
bool ReadFileHandleAt(FileHandle file, uint64_t offset, void* buffer,
                      size_t size);
bool WriteFileHandleAt(FileHandle file, uint64_t offset, const void* data,
                       size_t size);

bool CloseFileHandle(FileHandle file);

struct FileStatus {
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  bool directory = false;
};

// Status of the file or folder at `path` (a link is followed); false with
// `*error` when there is nothing there.
bool StatPath(const std::string& path, FileStatus* status, int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_FILE_HANDLE_H_
