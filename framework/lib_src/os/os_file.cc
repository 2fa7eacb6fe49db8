/*
 * Gives the platform's file layer a C-style interface: paths are C strings, handles are ints, and
 * failure is -1 or OS_INVALID_HANDLE without a reason. The calls keep no state of their own.
 * Folder creation builds on MakeOrFind, which counts an existing path as success, and
 * os_path_to_key works on text alone.
 */
#include "framework/lib_src/os/os_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/owned_file.h"
#include "platform/paths.h"

namespace pf = velk::platform;

namespace {

// 0 when the folder was made or is there already.
int MakeOrFind(const std::string& path) {
  int error = 0;
  if (pf::MakeDirectory(pf::NormalizeSeparators(path), &error)) return 0;
  return error == EEXIST ? 0 : -1;
}

}  // namespace

// Unlike os_mkdir_p, this reports a folder that already exists as a failure.
int os_mkdir(const char* path) {
  if (path == nullptr) return -1;
  return pf::MakeDirectory(pf::NormalizeSeparators(path), nullptr) ? 0 : -1;
}

// Tries the full path first and climbs only when that fails. For "a/b/c" with only "a" present,
// the first try fails, the recursion makes "a/b", and the last line makes "c".
int os_mkdir_p(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  std::string dir = path;
  if (MakeOrFind(dir) == 0) return 0;
  size_t cut = dir.find_last_of("\\/");
  // A single name has no parent that could be made, so the first failure stands.
  if (cut == std::string::npos) return -1;
  // "/a" has the root as its parent, which is always there.
  if (cut > 0 && os_mkdir_p(dir.substr(0, cut).c_str()) != 0) return -1;
  return MakeOrFind(dir);
}

// Returns 0 with nothing to do for "file" and "/file", which name no folder to create.
int os_make_parent_dirs(const char* file_path) {
  if (file_path == nullptr) return -1;
  std::string path = file_path;
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) return 0;
  return os_mkdir_p(path.substr(0, cut).c_str());
}

int os_file_open(const char* path, int flags) {
  if (path == nullptr) return OS_INVALID_HANDLE;
  pf::FileCreation creation;
  if ((flags & OS_FILE_CREATE) != 0) {
    // OS_FILE_EXCLUSIVE wins over OS_FILE_TRUNCATE, and it has no effect without OS_FILE_CREATE.
    creation = (flags & OS_FILE_EXCLUSIVE) != 0 ? pf::FileCreation::kCreateNew
               : (flags & OS_FILE_TRUNCATE) != 0
                   ? pf::FileCreation::kCreateAlways
                   : pf::FileCreation::kOpenAlways;
  } else {
    creation = (flags & OS_FILE_TRUNCATE) != 0
                   ? pf::FileCreation::kTruncateExisting
                   : pf::FileCreation::kOpenExisting;
  }
  return pf::OpenFileHandle(path, (flags & OS_FILE_READ) != 0,
                            (flags & OS_FILE_WRITE) != 0, creation, nullptr);
}

// `*count` goes in as the buffer size and comes out as the bytes read, which is also the result.
// On failure it keeps its old value.
int os_file_read(int handle, void* buffer, int* count) {
  if (count == nullptr || *count < 1 || buffer == nullptr) return -1;
  long n =
      pf::ReadFileHandle(handle, buffer, static_cast<size_t>(*count), nullptr);
  if (n < 0) return -1;
  *count = static_cast<int>(n);
  return *count;
}

// Uses `count` as os_file_read does, so a caller should compare the result with what it asked for.
int os_file_write(int handle, const void* buffer, int* count) {
  if (count == nullptr || *count < 1 || buffer == nullptr) return -1;
  long n =
      pf::WriteFileHandle(handle, buffer, static_cast<size_t>(*count), nullptr);
  if (n < 0) return -1;
  *count = static_cast<int>(n);
  return *count;
}

int os_close_handle(int handle) {
  // Closing a handle that was never opened succeeds, so cleanup needs no test of its own.
  if (handle == OS_INVALID_HANDLE) return 0;
  return pf::CloseFileHandle(handle) ? 0 : -1;
}

int os_file_unlink(const char* path) {
  if (path == nullptr) return -1;
  return pf::RemoveFile(pf::NormalizeSeparators(path), nullptr) ? 0 : -1;
}

// 0 means that the path exists and -1 that it does not, so the result must not be used as a truth
// value.
int os_file_exists(const char* path) {
  if (path == nullptr) return -1;
  return pf::KindOf(pf::NormalizeSeparators(path)) == pf::PathKind::kMissing
             ? -1
             : 0;
}

int os_file_stat(const char* path, os_stat* status) {
  if (path == nullptr || status == nullptr) return -1;
  pf::FileStatus st;
  // `status` is written only after this succeeds.
  if (!pf::StatPath(path, &st, nullptr)) return -1;
  status->st_size = st.size;
  status->st_mtime = st.modified_seconds;
  status->st_isdir = st.directory ? 1 : 0;
  return 0;
}

// Prefix "K:" and path "Dir/A" give "K:dir_a"; the prefix is copied unchanged. Different paths can
// share a key, as "a/b" and "a_b" do.
int os_path_to_key(char* out, size_t out_size, const char* path,
                   const char* prefix) {
  if (out == nullptr || path == nullptr) return -1;
  // There is no short (8.3) form of a path here: the path stands as it is.
  if (prefix == nullptr) prefix = "";
  size_t prefix_length = std::strlen(prefix);
  size_t path_length = std::strlen(path);
  // The extra 1 is for the NUL: the example needs 8 bytes. Nothing is written to `out` on failure.
  if (path_length == 0 || prefix_length + path_length + 1 > out_size) {
    return -1;
  }
  std::memcpy(out, prefix, prefix_length);
  char* p = out + prefix_length;
  for (size_t i = 0; i < path_length; ++i) {
    char c = path[i];
    if (c == '\\' || c == '/') {
      c = '_';
    } else if (c >= 'A' && c <= 'Z') {
      // Folds ASCII letters only, so the key does not depend on the locale.
      c = static_cast<char>(c - 'A' + 'a');
    }
    *p++ = c;
  }
  *p = '\0';
  return 0;
}
