// Path pieces and the places of this library and of the host program. Paths
// are UTF-16; "/" and "\" both separate (a "\" in outside input is read as a
// separator too).
#ifndef VELK_SDK_COMMON_PATH_UTIL_H_
#define VELK_SDK_COMMON_PATH_UTIL_H_

#include <string>

namespace velk {

// The text up to and including its last separator, or the whole text when
// it has none; false (and an empty `out`) for a null text or a length of 0
// or less.
bool PathFolderPart(const char16_t* text, int length, std::u16string* out);
bool FolderOfPath(const char16_t* text, std::u16string* out);

// The part before the last separator; empty when there is none.
std::u16string ParentFolderOf(const std::u16string& path);

// The parent folder of `path` after separators at its end are stripped;
// empty when no separator remains or the path has 520 characters or more.
void GetParentFolderOfPath(const std::u16string& path, std::u16string* out);

// Full path of the module that holds this code (the shared library, or the
// program it is linked into).
bool GetCurrentModuleFilePath(std::u16string* out);
// Its folder, without a separator at the end.
bool GetCurrentModuleFolder(std::u16string* out);
// Folder of the host executable.
bool GetExeDirectory(std::u16string* out);
// The executable's file name, cut before a ".exe" when it has one (programs
// here carry no extension, so the name as it stands).
bool GetExeNameWithoutExtension(std::u16string* out);

// The executable name of `file_name` as above; false for an empty name.
bool ExeNameWithoutExtension(const std::u16string& file_name,
                             std::u16string* out);

}  // namespace velk

#endif  // VELK_SDK_COMMON_PATH_UTIL_H_
