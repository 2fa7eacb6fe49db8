// Files, folders and kernel-object names from paths, for the in-house
// libraries. `\` and `/` both separate path parts.
#ifndef VELK_FRAMEWORK_OS_OS_FILE_H_
#define VELK_FRAMEWORK_OS_OS_FILE_H_

#include <cstddef>
#include <cstdint>

inline constexpr int OS_FILE_READ = 0x01;
inline constexpr int OS_FILE_WRITE = 0x02;
inline constexpr int OS_FILE_CREATE = 0x10;
inline constexpr int OS_FILE_TRUNCATE = 0x20;
inline constexpr int OS_FILE_EXCLUSIVE = 0x40;

inline constexpr int OS_INVALID_HANDLE = -1;

struct os_stat {
  uint64_t st_size;
  int64_t st_mtime;
  int st_isdir;
};

int os_mkdir(const char* path);
// Creates the folder and every missing parent; an existing folder is fine.
int os_mkdir_p(const char* path);
// Creates the folders above a file path; 0 when it names no folder.
int os_make_parent_dirs(const char* file_path);

// Opens with this layer's flags; the handle or OS_INVALID_HANDLE.
int os_file_open(const char* path, int flags);
// One read or write of `*count` bytes; the count done (also stored back) or
// -1, and -1 for a count below 1.
int os_file_read(int handle, void* buffer, int* count);
int os_file_write(int handle, const void* buffer, int* count);
int os_close_handle(int handle);

int os_file_unlink(const char* path);
// 0 when something exists at `path`, else -1.
int os_file_exists(const char* path);
int os_file_stat(const char* path, os_stat* status);

// `prefix` followed by the lower-cased path with every separator made "_":
// a name a kernel object can carry. -1 for an empty path or no room.
int os_path_to_key(char* out, size_t out_size, const char* path,
                   const char* prefix);

#endif  // VELK_FRAMEWORK_OS_OS_FILE_H_
