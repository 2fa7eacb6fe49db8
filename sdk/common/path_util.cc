/*
 * Cuts UTF-16 paths at their last separator, and applies the same cut to find the folders of the
 * module and the executable and the program's name. The platform gives its paths in UTF-8, so they
 * are converted first. The folder lookups refuse a path that reaches its length limit instead of
 * shortening it.
 */
#include "sdk/common/path_util.h"

#include "platform/paths.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

// Limits of the fixed path buffers that callers size their own copies by.
constexpr size_t kModulePathLimit = 520;
// Compared with >=, so the longest accepted paths have 519 and 259 characters.
constexpr size_t kExePathLimit = 260;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

size_t LastSeparator(const std::u16string& path) {
  return path.find_last_of(u"/\\");
}

}  // namespace

bool PathFolderPart(const char16_t* text, int length, std::u16string* out) {
  if (out == nullptr) return false;
  out->clear();
  if (text == nullptr || length <= 0) return false;
  // Copies exactly `length` characters, so the text needs no terminator but must hold that many.
  std::u16string path(text, static_cast<size_t>(length));
  size_t pos = LastSeparator(path);
  *out = pos == std::u16string::npos ? path : path.substr(0, pos + 1);
  return true;
}

bool FolderOfPath(const char16_t* text, std::u16string* out) {
  // Passed on so that `out` is still cleared; building a string from a null pointer would be
  // undefined.
  if (text == nullptr) return PathFolderPart(nullptr, 0, out);
  return PathFolderPart(text, static_cast<int>(std::u16string(text).size()),
                        out);
}

std::u16string ParentFolderOf(const std::u16string& path) {
  size_t pos = LastSeparator(path);
  return pos == std::u16string::npos ? std::u16string() : path.substr(0, pos);
}

void GetParentFolderOfPath(const std::u16string& path, std::u16string* out) {
  if (out == nullptr) return;
  out->clear();
  // Measured before trimming, so separators at the end count towards the limit.
  if (path.size() >= kModulePathLimit) return;
  std::u16string trimmed = path;
  while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
  size_t pos = LastSeparator(trimmed);
  if (pos != std::u16string::npos) *out = trimmed.substr(0, pos);
}

bool GetCurrentModuleFilePath(std::u16string* out) {
  if (out == nullptr) return false;
  // The address of a function in this code tells the platform which module to look up.
  std::string path = platform::ModulePathOf(
      reinterpret_cast<const void*>(&GetCurrentModuleFilePath));
  if (path.empty() || !Utf8ToWideStrict(path, out) ||
      out->size() >= kModulePathLimit) {
    out->clear();
    return false;
  }
  return true;
}

bool GetCurrentModuleFolder(std::u16string* out) {
  if (!GetCurrentModuleFilePath(out)) return false;
  size_t pos = LastSeparator(*out);
  if (pos == std::u16string::npos) return false;
  // A separator at index 0 is the root itself, so "/name" gives "/" and not an empty folder.
  out->resize(pos == 0 ? 1 : pos);
  return true;
}

bool GetExeDirectory(std::u16string* out) {
  if (out == nullptr) return false;
  std::u16string exe;
  // On failure `out` keeps its old content, unlike in GetCurrentModuleFilePath, which clears it.
  if (!Utf8ToWideStrict(platform::ExecutablePath(), &exe) || exe.empty() ||
      exe.size() >= kExePathLimit) {
    return false;
  }
  size_t pos = LastSeparator(exe);
  if (pos == std::u16string::npos) return false;
  *out = exe.substr(0, pos == 0 ? 1 : pos);
  return true;
}

bool ExeNameWithoutExtension(const std::u16string& file_name,
                             std::u16string* out) {
  if (out == nullptr || file_name.empty()) return false;
  // Cuts at the first match, case-sensitively: "a.exe.exe" gives "a". For ".exe" nothing is left,
  // so the result is false.
  size_t pos = file_name.find(u".exe");
  *out = pos == std::u16string::npos ? file_name : file_name.substr(0, pos);
  return !out->empty();
}

bool GetExeNameWithoutExtension(std::u16string* out) {
  if (out == nullptr) return false;
  std::u16string exe;
  if (!Utf8ToWideStrict(platform::ExecutablePath(), &exe)) return false;
  size_t pos = LastSeparator(exe);
  return ExeNameWithoutExtension(
      pos == std::u16string::npos ? exe : exe.substr(pos + 1), out);
}

}  // namespace velk
