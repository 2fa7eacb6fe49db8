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

}  // namespace

std::string DefaultPrivateDir(const std::string& leaf) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') {
    return StripTrailingSeparators(runtime) + "/velk/" + leaf;
  }
  return "/tmp/velk-" + std::to_string(getuid()) + "/" + leaf;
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

bool EnsurePrivateDir(const std::string& dir_in, std::string* error) {
  std::string dir = StripTrailingSeparators(dir_in);
  if (dir.empty()) {
    *error = "empty folder name";
    return false;
  }
  if (!MakeDirs(dir, error)) return false;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    *error = "cannot inspect " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = dir + " is not a folder";
    return false;
  }
  if (st.st_uid != getuid()) {
    *error = dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 0777) != 0700) {
    *error = dir + " is open to other users (mode must be 0700)";
    return false;
  }
  return true;
}

}  // namespace velk::platform
