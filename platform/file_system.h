// File-system operations on whole folder trees. Trees are walked through open
// folder handles and no symbolic link is ever followed, so a link inside a tree
// can neither lead a copy out of it nor a deletion into another tree.
#ifndef VELK_PLATFORM_FILE_SYSTEM_H_
#define VELK_PLATFORM_FILE_SYSTEM_H_

#include <functional>
#include <string>

namespace velk::platform {

enum class PathKind { kMissing, kFile, kDirectory, kOther };

// What lies at `path`; a link at `path` itself is followed, as a query of the
// Windows attributes reports the target of a named folder.
PathKind KindOf(const std::string& path);

// Creates one folder. On failure `*error` (when given) holds the system error.
bool MakeDirectory(const std::string& path, int* error);

// Creates the file, or empties an existing one, readable and writable by this
// user only (an existing file's mode is narrowed too), and answers its
// descriptor for writing, which no child process inherits; the caller closes
// it. A link at `path` is not followed. -1 on failure, with the system error
// in `*error` (when given).
int OpenPrivateFile(const std::string& path, int* error);

// True when the file can be opened for reading; otherwise the system error.
bool CanRead(const std::string& path, int* error);

// Called for every entry that could not be deleted: its path, the system
// error and whether it is a folder.
using RemoveFailureFn =
    std::function<void(const std::string& path, int error, bool folder)>;

// Deletes every file below `folder`. Sub-folders are emptied the same way and
// removed only with `remove_folders`, which also removes `folder` itself. The
// first failure ends the walk unless `continue_on_error`. A link is deleted
// as an entry of its own and never walked into. True when nothing failed.
bool RemoveTree(const std::string& folder, bool remove_folders,
                bool continue_on_error, const RemoveFailureFn& on_failure);

// Copies `source` (a file, a link or a folder with everything below it) into
// the existing folder `target_folder`, replacing entries of the same names.
// Links are copied as links. Copying a folder into itself is refused.
// On failure `*error` (when given) holds the system error.
bool CopyTree(const std::string& source, const std::string& target_folder,
              int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_FILE_SYSTEM_H_
