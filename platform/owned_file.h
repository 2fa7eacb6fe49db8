// Reading a file that someone else may have placed: only a regular file that
// belongs to this process's user is read, so a link or a planted file cannot
// feed the process another user's data.
#ifndef VELK_PLATFORM_OWNED_FILE_H_
#define VELK_PLATFORM_OWNED_FILE_H_

#include <cstddef>
#include <string>

namespace velk::platform {

enum class OwnedFileStatus {
  kOk,
  kCannotOpen,  // missing or unreadable; `*error` holds the system error
  kNotRegular,  // a folder, a device, a link ...
  kOtherOwner,  // belongs to another user
  kTooLarge,    // more than `max_bytes`
  kReadFailed,  // `*error` holds the system error
};

// Reads the whole file at `path` into `content`. A link at `path` itself is
// not followed.
OwnedFileStatus ReadOwnedRegularFile(const std::string& path, size_t max_bytes,
                                     std::string* content, int* error);

// Deletes the file at `path` (a link is deleted, not its target).
bool RemoveFile(const std::string& path, int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_OWNED_FILE_H_
