// File and folder helpers over UTF-16 paths: sizes, whole-file reads, folder
// creation, tree copies and deletions, content-named files and file versions.
// Trees are walked without following links out of them (platform/).
#ifndef VELK_SDK_COMMON_FILE_UTIL_H_
#define VELK_SDK_COMMON_FILE_UTIL_H_

#include <cstdint>
#include <string>

namespace velk {

// True when the path exists and is a folder.
bool IsDirectory(const std::u16string& path);

// Every byte of the file; empty when it cannot be opened, is empty, or
// could not be read in full.
std::string ReadFileToString(const std::u16string& path);

bool GetFileSize(const std::u16string& path, uint64_t* out);
// 0 when the file cannot be opened.
uint64_t GetFileSize64(const std::u16string& path);

// Creates the folder and every missing folder above it; true when it exists
// as a folder afterwards.
bool CreateDirectoryRecursively(const std::u16string& path);
// Creates the folder that will hold the file `path`.
bool CreateParentFolder(const std::u16string& path);

// Copies `source` (a folder with everything below it, or a file) into the
// folder `target`, which is created when missing.
bool CopyDir(const std::u16string& source, const std::u16string& target);

// Deletes the files below `folder`; sub-folders, and `folder` itself, go
// only with `remove_folder`. The first failure stops unless
// `continue_on_error`. A missing folder counts as deleted.
bool DeleteDirAndFile(const std::u16string& folder, bool remove_folder,
                      bool continue_on_error);

// "<md5 of the content>.<extension of the name>" for the file at the UTF-8
// path, or the digest alone when the name has no extension.
bool GenerateMd5Filename(const std::string& utf8_path, std::string* out);

// Appends the file version "a.b.c.d" of the module at `path` to `out`.
bool GetFileVersion(const std::u16string& path, std::string* out);
// The same for the module that holds this code: the record of the code that
// is loaded, read once per process (thread-safe).
bool GetCurrentModuleVersion(std::string* out);

}  // namespace velk

#endif  // VELK_SDK_COMMON_FILE_UTIL_H_
