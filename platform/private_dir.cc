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

// `st` (of `path`) must be a real folder (no link) of the user `uid` that no
// one else may enter; with `exactly_0700` its owner must also hold every right
// to it.
bool IsOwnClosedFolderStat(const std::string& path, const struct stat& st,
                           uid_t uid, bool exactly_0700, std::string* error) {
  if (!S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder (a link or a file stands there)";
    return false;
  }
  if (st.st_uid != uid) {
    *error = path + " belongs to another user";
    return false;
  }
  if (exactly_0700 ? (st.st_mode & 0777) != 0700 : (st.st_mode & 077) != 0) {
    *error = path + " is open to other users (mode must be 0700)";
    return false;
  }
  return true;
}

bool IsOwnClosedFolder(const std::string& path, uid_t uid, bool exactly_0700,
                       std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *error = "cannot inspect " + path + ": " + std::strerror(errno);
    return false;
  }
  return IsOwnClosedFolderStat(path, st, uid, exactly_0700, error);
}

// Checks the folder `path`, making it first (mode 0700) when it is missing:
// at start-up the folder is mostly there, and then one look is all it takes.
// `make_parents` also makes the missing folders above it.
bool EnsureOwnClosedFolder(const std::string& path, uid_t uid,
                           bool exactly_0700, bool make_parents,
                           std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = "cannot inspect " + path + ": " + std::strerror(errno);
      return false;
    }
    if (make_parents) {
      if (!MakeDirs(path, error)) return false;
    } else if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    return IsOwnClosedFolder(path, uid, exactly_0700, error);
  }
  return IsOwnClosedFolderStat(path, st, uid, exactly_0700, error);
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
  const uid_t uid = getuid();
  for (size_t pos = root.size(); pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    if (!IsOwnClosedFolder(dir.substr(0, pos), uid, false, error)) {
      return false;
    }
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
// folder planted there must not receive ours first. The folders that are
// there are only looked at, each once.
bool EnsurePrivateDirFrom(const std::string& root_in, const std::string& dir_in,
                          std::string* error) {
  const std::string root = StripTrailingSeparators(root_in);
  const std::string dir = StripTrailingSeparators(dir_in);
  if (dir.empty()) {
    *error = "empty folder name";
    return false;
  }
  const uid_t uid = getuid();
  if (dir != root && dir.compare(0, root.size() + 1, root + "/") != 0) {
    return EnsureOwnClosedFolder(dir, uid, true, true, error);
  }
  for (size_t pos = root.size(); pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    // The root's own parents (the shared /tmp) are made when missing, but
    // are not ours to check.
    if (!EnsureOwnClosedFolder(dir.substr(0, pos), uid, pos == dir.size(),
                               pos == root.size(), error)) {
      return false;
    }
  }
  return true;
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
