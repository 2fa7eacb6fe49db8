#include "sdk/common/file_util.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/file_system.h"
#include "platform/file_version.h"
#include "sdk/common/md5.h"
#include "sdk/common/path_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

// The record VELK_MODULE_FILE_VERSION gives the module this code is linked
// into; null in a module that has none. Hidden, so that a module without
// one never finds another module's.
extern "C" __attribute__((weak, visibility("hidden")))
const unsigned char velk_module_file_version[16];

namespace velk {
namespace {

// Limit of the shell's copy paths, kept so that a copy that would fail there
// fails here too.
constexpr size_t kCopyPathLimit = 260;

// The file-system form of a path: UTF-8 with "/" separators. False for a
// path that is not valid UTF-16, which could only name some other file.
bool ToNative(const std::u16string& path, std::string* out) {
  // The strict conversion refuses unpaired surrogates instead of replacing them, so the path
  // cannot turn into a different name.
  if (!WideToUtf8Strict(path, out)) return false;
  for (char& c : *out) {
    if (c == '\\') c = '/';
  }
  return true;
}

// The kind is checked before opening, so a folder or a missing path is turned away without
// touching the stream. Callers that want the content must seek back to the start.
bool OpenRegularFile(const std::u16string& path, std::ifstream* in) {
  std::string native;
  if (!ToNative(path, &native) ||
      platform::KindOf(native) != platform::PathKind::kFile) {
    return false;
  }
  in->open(native, std::ios::binary | std::ios::ate);
  return in->is_open();
}

}  // namespace

bool IsDirectory(const std::u16string& path) {
  std::string native;
  return ToNative(path, &native) &&
         platform::KindOf(native) == platform::PathKind::kDirectory;
}

std::string ReadFileToString(const std::u16string& path) {
  std::string native;
  if (!ToNative(path, &native) ||
      platform::KindOf(native) != platform::PathKind::kFile) {
    return {};
  }
  // The C library, unbuffered, straight into the answer: a file stream's
  // first use in the process and its buffer cost more than a small file's
  // read (a game's first picture read took twice as long through one).
  std::FILE* file = std::fopen(native.c_str(), "rbe");
  if (file == nullptr) return {};
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::string content;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      // All bytes come back, NUL bytes included: cutting at the first NUL
      // would hand a caller a silently shortened file.
      content.resize(static_cast<size_t>(size));
      if (std::fread(content.data(), 1, content.size(), file) !=
          content.size()) {
        content.clear();
      }
    }
  }
  std::fclose(file);
  return content;
}

// An empty file is a success with size 0, and on failure the output is left as it was.
bool GetFileSize(const std::u16string& path, uint64_t* out) {
  if (out == nullptr) return false;
  std::ifstream in;
  if (!OpenRegularFile(path, &in)) return false;
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  *out = static_cast<uint64_t>(size);
  return true;
}

// Zero stands for both an empty file and a failure.
uint64_t GetFileSize64(const std::u16string& path) {
  uint64_t size = 0;
  return GetFileSize(path, &size) ? size : 0;
}

// Works from the deepest folder up to the first that exists, then makes them on the way back: for
// "a/b/c" with nothing there it makes "a", "a/b" and "a/b/c". Each call gets a shorter path, so it
// ends. Folders already made stay when a later one fails.
bool CreateDirectoryRecursively(const std::u16string& path) {
  std::string native;
  if (path.empty() || !ToNative(path, &native)) return false;
  platform::PathKind kind = platform::KindOf(native);
  if (kind == platform::PathKind::kDirectory) return true;
  // Something other than a folder holds the name. The number logged after "attr" is the PathKind
  // value.
  if (kind != platform::PathKind::kMissing) {
    VELK_LOGF(5,
              "[Common][CreateDirectoryRecursively]Could not create "
              "directory %s, already exist item with attr %lX",
              native.c_str(), static_cast<unsigned long>(kind));
    return false;
  }
  size_t pos = path.find_last_of(u"/\\");
  // For "a/b/" the last separator is the final character, so the one before it is taken and the
  // parent is "a"; otherwise the recursion would ask for the same folder again. The test for 0
  // keeps pos - 1 from wrapping round on "/".
  if (pos != std::u16string::npos && pos == path.size() - 1 && pos != 0) {
    pos = path.find_last_of(u"/\\", pos - 1);
  }
  // With no separator, or only a leading one as in "/a", there is no parent to make.
  if (pos != std::u16string::npos && pos > 0 &&
      !CreateDirectoryRecursively(path.substr(0, pos))) {
    return false;
  }
  int error = 0;
  if (!platform::MakeDirectory(native, &error)) {
    // Another thread may have made it in the meantime; what counts is that
    // the folder is there.
    if (error == EEXIST &&
        platform::KindOf(native) == platform::PathKind::kDirectory) {
      return true;
    }
    VELK_LOGF(5,
              "[Common][CreateDirectoryRecursively]Could not create "
              "directory %s with last error %lu",
              native.c_str(), static_cast<unsigned long>(error));
    return false;
  }
  return true;
}

bool CreateParentFolder(const std::u16string& path) {
  std::u16string parent = ParentFolderOf(path);
  if (parent.empty()) return false;
  return CreateDirectoryRecursively(parent);
}

bool CopyDir(const std::u16string& source, const std::u16string& target) {
  std::string from;
  std::string to;
  if (!ToNative(source, &from) || !ToNative(target, &to)) return false;
  if (platform::KindOf(to) == platform::PathKind::kMissing &&
      !CreateDirectoryRecursively(target)) {
    VELK_LOGF(5, "[Common][CopyDir]Create dir failed");
    return false;
  }
  // Lengths count UTF-16 units of the paths as given, not UTF-8 bytes: 259 passes and 260 is
  // refused.
  if (source.size() >= kCopyPathLimit || target.size() >= kCopyPathLimit) {
    return false;
  }
  int error = 0;
  if (!platform::CopyTree(from, to, &error)) {
    VELK_LOGF(5, "[Common][CopyDir]Copy dir %s to %s failed with %d",
              from.c_str(), to.c_str(), error);
    return false;
  }
  return true;
}

// A folder that is already missing counts as deleted, so repeating the call succeeds. An empty
// path is refused. The callback only logs what RemoveTree reports; the result is RemoveTree's own.
bool DeleteDirAndFile(const std::u16string& folder, bool remove_folder,
                      bool continue_on_error) {
  std::string native;
  if (folder.empty() || !ToNative(folder, &native)) return false;
  if (platform::KindOf(native) == platform::PathKind::kMissing) {
    VELK_LOGF(2, "[Common][DeleteDirAndFile]Del dir %s not exsit",
              native.c_str());
    return true;
  }
  // Drops one trailing separator, but leaves "/" whole, since popping it would give an empty path.
  if (native.size() > 1 && native.back() == '/') native.pop_back();
  return platform::RemoveTree(
      native, remove_folder, continue_on_error,
      [](const std::string& path, int error, bool is_folder) {
        if (is_folder) {
          VELK_LOGF(5, "[Common][DeleteDirAndFile]Del dir %s failed with %d",
                    path.c_str(), error);
        } else {
          VELK_LOGF(5, "[Common][DeleteDirAndFile]Del file %s failed with %d",
                    path.c_str(), error);
        }
      });
}

// Names a file after its content: the digest in lower case, then the extension as the path spells
// it. "dl/Photo.PNG" gives the digest and ".PNG", "x.tar.gz" keeps only ".gz", and a name ending
// in a dot gets no extension. The output is replaced, and only on success.
bool GenerateMd5Filename(const std::string& utf8_path, std::string* out) {
  if (out == nullptr) return false;
  std::u16string wide;
  if (!Utf8ToWideStrict(utf8_path, &wide) || wide.empty()) {
    VELK_LOGF(5, "[Common][GenerateMd5Filename]invalid utf8 path");
    return false;
  }
  std::string native;
  int error = 0;
  if (!ToNative(wide, &native) || !platform::CanRead(native, &error)) {
    VELK_LOGF(5, "[Common][GenerateMd5Filename]file no read access %d", error);
    return false;
  }
  std::string digest = Md5OfFile(wide);
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (digest.empty()) {
    VELK_LOGF(5, "[Common][GenerateMd5Filename]can not get md5");
    return false;
  }
  size_t slash = utf8_path.find_last_of("/\\");
  std::string name =
      slash == std::string::npos ? utf8_path : utf8_path.substr(slash + 1);
  // Searched in the bare name, so a dot in a folder, as in "v1.2/data", is not taken for an
  // extension.
  size_t dot = name.find_last_of('.');
  std::string extension =
      dot == std::string::npos ? std::string() : name.substr(dot + 1);
  *out = extension.empty() ? digest : digest + "." + extension;
  return true;
}

namespace {

std::string VersionText(const platform::FileVersion& version) {
  return std::to_string(version.most_significant >> 16) + "." +
         std::to_string(version.most_significant & 0xFFFF) + "." +
         std::to_string(version.least_significant >> 16) + "." +
         std::to_string(version.least_significant & 0xFFFF);
}

}  // namespace

bool GetFileVersion(const std::u16string& path, std::string* out) {
  if (out == nullptr) {
    VELK_LOGF(5, "[Common][GetFileVersion]Input param is NULL");
    return false;
  }
  std::string native;
  platform::FileVersion version;
  int error = 0;
  if (!ToNative(path, &native)) error = EINVAL;
  if (error != 0 || !platform::ReadFileVersion(native, &version, &error)) {
    VELK_LOGF(
        5,
        "[Common][GetFileVersion]GetFileVersionInfoSizeW return 0, code = %d",
        error);
    return false;
  }
  *out += VersionText(version);
  return true;
}

bool GetCurrentModuleVersion(std::string* out) {
  if (out == nullptr) return GetFileVersion(std::u16string(), out);
  // The start-up asks for it in several components (its QoS header, the
  // service requests), and the record cannot change while its code is
  // loaded. Never destroyed: exit paths may still ask.
  static std::mutex& lock = *new std::mutex;
  static std::string& known = *new std::string;
  std::lock_guard<std::mutex> hold(lock);
  // The module's own record is in memory, the bytes its file holds: read
  // there, it spares opening the file and walking its section headers.
  platform::FileVersion version;
  if (known.empty() && platform::ParseFileVersionRecord(
                           velk_module_file_version,
                           sizeof(velk_module_file_version), &version)) {
    known = VersionText(version);
  }
  if (known.empty()) {
    std::u16string path;
    if (!GetCurrentModuleFilePath(&path)) {
      VELK_LOGF(5,
                "[Common][GetCurrentModuleVersion]Can not get current "
                "module path");
      return false;
    }
    if (!GetFileVersion(path, &known)) return false;
  }
  *out += known;
  return true;
}

}  // namespace velk
