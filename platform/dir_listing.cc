/*
 * Answers folder and file requests with direct POSIX calls; a failure comes back as false, and
 * listing and deleting can also hand out the system's reason.
 */
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::platform {

bool ListDirectory(const std::string& folder, std::vector<DirEntry>* entries,
                   std::string* error) {
  entries->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  while (dirent* item = readdir(dir)) {
    if (std::strcmp(item->d_name, ".") == 0 ||
        std::strcmp(item->d_name, "..") == 0) {
      continue;
    }
    DirEntry entry;
    entry.name = item->d_name;
    entry.path = folder.empty() || folder.back() == '/'
                     ? folder + entry.name
                     : folder + "/" + entry.name;
    struct stat st {};
    // Looked up relative to the open folder, so its path is not resolved again. An entry that
    // fails here, say one deleted since readdir, is still listed, with size 0, time 0 and
    // is_regular_file false.
    if (fstatat(dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.size = static_cast<uint64_t>(st.st_size);
      entry.last_write_seconds = st.st_mtim.tv_sec;
      entry.is_regular_file = S_ISREG(st.st_mode);
    }
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  return true;
}

bool DeleteFile(const std::string& path, int* error_code) {
  if (unlink(path.c_str()) == 0) return true;
  if (error_code != nullptr) *error_code = errno;
  return false;
}

bool CreateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st {};
  // errno is tested before stat can overwrite it. A plain file of that name gives false; a link to
  // a folder gives true, as stat follows links.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWritableDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace velk::platform
