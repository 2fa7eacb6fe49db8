// The names of cloud files: how a game's name becomes the key of the
// description map and the path below the files folder, and which names stay
// inside that folder.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_FILE_NAME_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_FILE_NAME_H_

#include <string>

namespace velk {

// "/" becomes "\", each pair of backslashes one (left to right, so three
// become two), and the leading backslashes go.
std::string NormalizeStorageFileName(const std::string& name);
std::u16string NormalizeStorageFileNameW(const std::u16string& name);

// False for a name that would leave the folder it is joined to: a ".."
// part, a leading separator or a drive ("C:"). "\" and "/" both separate.
bool IsStorageNameInsideFolder(const std::u16string& name);

// False for a name whose last part is empty or ".": it names a folder, and a
// folder holds no save. "\" and "/" both separate.
bool IsStorageNameOfAFile(const std::u16string& name);

// False for a name with a "." part ("./x", "saves\\.\\x"): it is another
// spelling of the file without that part, and the two would stand as two
// files of the description over one file of the folder. "\" and "/" both
// separate.
bool IsStorageNameWithoutDotPart(const std::u16string& name);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_FILE_NAME_H_
