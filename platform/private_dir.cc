#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velk::platform {
namespace {

std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// mkdir -p with mode 0700 for what it creates.
bool MakeDirs(const std::string& path, std::string* error) {
  // The folder is mostly there already: its parts above need no call then.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// `path` must be a real folder (no link) of this user that no one else may
// enter; with `exactly_0700` its owner must also hold every right to it.
bool IsOwnClosedFolder(const std::string& path, bool exactly_0700,
                       std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *error = "cannot inspect " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder (a link or a file stands there)";
    return false;
  }
  if (st.st_uid != getuid()) {
    *error = path + " belongs to another user";
    return false;
  }
  if (exactly_0700 ? (st.st_mode & 0777) != 0700 : (st.st_mode & 077) != 0) {
    *error = path + " is open to other users (mode must be 0700)";
    return false;
  }
  return true;
}

}  // namespace

std::string SharedTempPrivateRoot() {
  return "/tmp/velk-" + std::to_string(getuid());
}

// Anyone may create entries in /tmp, so a folder there that we did not make
// ourselves (another user's, or one others may write to or rename within)
// could be swapped under us: every folder from `root` down to `dir` must be a
// real folder of ours closed to others.
bool CheckPrivateFoldersFrom(const std::string& root_in,
                             const std::string& dir_in, std::string* error) {
  const std::string root = StripTrailingSeparators(root_in);
  const std::string dir = StripTrailingSeparators(dir_in);
  if (dir != root && dir.compare(0, root.size() + 1, root + "/") != 0) {
    return true;
  }
  for (size_t pos = root.size(); pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    if (!IsOwnClosedFolder(dir.substr(0, pos), false, error)) return false;
  }
  return true;
}

std::string DefaultPrivateDir(const std::string& leaf) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') {
    return StripTrailingSeparators(runtime) + "/velk/" + leaf;
  }
  return SharedTempPrivateRoot() + "/" + leaf;
}

bool CreateMissingFolders(const std::string& path_in, std::string* error) {
  std::string path = StripTrailingSeparators(path_in);
  if (path.empty()) {
    *error = "empty folder name";
    return false;
  }
  if (!MakeDirs(path, error)) return false;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  return true;
}

bool EnsurePrivateDir(const std::string& dir, std::string* error) {
  return EnsurePrivateDirFrom(SharedTempPrivateRoot(), dir, error);
}

// Below `root` each folder is checked before anything is made inside it: a
// folder planted there must not receive ours first.
bool EnsurePrivateDirFrom(const std::string& root_in, const std::string& dir_in,
                          std::string* error) {
  const std::string root = StripTrailingSeparators(root_in);
  const std::string dir = StripTrailingSeparators(dir_in);
  if (dir.empty()) {
    *error = "empty folder name";
    return false;
  }
  if (dir != root && dir.compare(0, root.size() + 1, root + "/") != 0) {
    if (!MakeDirs(dir, error)) return false;
    return IsOwnClosedFolder(dir, true, error);
  }
  const size_t slash = root.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      !MakeDirs(root.substr(0, slash), error)) {
    return false;
  }
  for (size_t pos = root.size(); pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
    if (!IsOwnClosedFolder(part, false, error)) return false;
  }
  return IsOwnClosedFolder(dir, true, error);
}

std::string MakeRunPrivateDir(const std::string& prefix, std::string* error) {
  const std::string root = DefaultPrivateDir("");
  if (!EnsurePrivateDir(root, error)) return "";
  std::string name = StripTrailingSeparators(root) + "/" + prefix + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    *error = "cannot create a folder " + name + ": " + std::strerror(errno);
    return "";
  }
  return name;
}

}  // namespace velk::platform
