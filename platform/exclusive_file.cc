#include "platform/exclusive_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace velk::platform {
namespace {

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<ExclusiveFile> ExclusiveFile::OpenExisting(
    const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return std::nullopt;
  }
  return ExclusiveFile(fd);
}

std::optional<ExclusiveFile> ExclusiveFile::CreateOrReplace(
    const std::string& path, int* error) {
  // Not truncated at open: a file another writer holds must stay whole.
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = EINVAL;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    *error = errno;
  } else {
    return ExclusiveFile(fd);
  }
  close(fd);
  return std::nullopt;
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExclusiveFile::~ExclusiveFile() {
  if (fd_ >= 0) close(fd_);
}

std::optional<uint64_t> ExclusiveFile::Size() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool ExclusiveFile::Append(std::span<const uint8_t> bytes) {
  if (lseek(fd_, 0, SEEK_END) < 0) return false;
  return WriteAll(fd_, bytes);
}

bool ExclusiveFile::Truncate(uint64_t length) {
  return ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool ExclusiveFile::Sync() { return fdatasync(fd_) == 0; }

namespace {

// Creates a file named `prefix` and six random characters in `dir` and
// returns its descriptor (open for reading and writing), or -1; its path in
// `*path`.
int OpenUniqueFile(const std::string& dir, const std::string& prefix,
                   std::string* path) {
  std::string pattern =
      (dir.empty() ? std::string(".") : dir) + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp opens with O_EXCL and mode 0600.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) *path = name.data();
  return fd;
}

}  // namespace

std::optional<std::string> CreateUniqueFile(const std::string& dir,
                                            const std::string& prefix) {
  std::string path;
  int fd = OpenUniqueFile(dir, prefix, &path);
  if (fd < 0) return std::nullopt;
  close(fd);
  return path;
}

std::string ReplacementPrefix(const std::string& path) {
  return "." + BaseName(path) + ".";
}

namespace {

// ".NAME." followed by six letters or digits, NAME not empty (and `base`
// when given).
bool IsReplacementName(const std::string& name, const std::string& base) {
  constexpr size_t kRandom = 6;
  if (name.size() < kRandom + 3 || name[0] != '.') return false;
  size_t dot = name.size() - kRandom - 1;
  if (name[dot] != '.') return false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  std::string middle = name.substr(1, dot - 1);
  return base.empty() ? !middle.empty() : middle == base;
}

}  // namespace

namespace {

// Removes the left-overs of `folder` that `is_left_over` picks by their path
// below the walk's top (`below`, "" or ending in "/"), and with `recurse` of
// every folder under it: one read of each folder. Links to folders are not
// followed, so the walk stays below the top.
int RemoveMatchingLeftOvers(
    const std::string& folder, const std::string& below, bool recurse,
    const std::function<bool(const std::string& path)>& is_left_over) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    if (recurse) {
      bool is_folder = entry->d_type == DT_DIR;
      struct stat link {};
      if (entry->d_type == DT_UNKNOWN && lstat(path.c_str(), &link) == 0) {
        is_folder = S_ISDIR(link.st_mode);
      }
      if (is_folder) {
        removed += RemoveMatchingLeftOvers(path, below + name + "/", true,
                                           is_left_over);
        continue;
      }
    }
    if (!is_left_over(below + name)) continue;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0) {
      ++removed;
    }
    close(fd);
  }
  closedir(listing);
  return removed;
}

std::string FolderOrHere(const std::string& dir) {
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace

int RemoveLeftOverReplacements(const std::string& dir,
                               const std::string& base_name) {
  return RemoveMatchingLeftOvers(FolderOrHere(dir), "", false,
                                 [&base_name](const std::string& name) {
                                   return IsReplacementName(name, base_name);
                                 });
}

int RemoveLeftOverReplacements(const std::string& dir,
                               std::span<const std::string> base_names) {
  return RemoveMatchingLeftOvers(
      FolderOrHere(dir), "", false, [base_names](const std::string& name) {
        return std::any_of(base_names.begin(), base_names.end(),
                           [&name](const std::string& base) {
                             return IsReplacementName(name, base);
                           });
      });
}

int RemoveLeftOverReplacements(
    const std::string& dir,
    const std::function<bool(const std::string& path)>& keep) {
  return RemoveMatchingLeftOvers(
      FolderOrHere(dir), "", true, [&keep](const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string name =
            slash == std::string::npos ? path : path.substr(slash + 1);
        return IsReplacementName(name, "") && !keep(path);
      });
}

bool ReplaceFileContents(const std::string& path,
                         std::span<const uint8_t> bytes,
                         Durability durability) {
  int error = 0;
  return ReplaceFileContents(path, bytes, Replacement{durability, {}}, &error);
}

bool ReplaceFileContents(const std::string& path,
                         std::span<const uint8_t> bytes, const Replacement& how,
                         int* error) {
  struct stat old_st {};
  bool had_old = stat(path.c_str(), &old_st) == 0;
  std::optional<uint32_t> mode = how.mode;
  if (!mode && had_old) mode = old_st.st_mode;
  std::string fresh;
  // Written through the descriptor that created it: no second open, and no
  // moment in which the name could be made to point elsewhere.
  int fd = OpenUniqueFile(DirName(path), ReplacementPrefix(path), &fresh);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  // Held while written, so a clean-up of left-overs passes it by.
  flock(fd, LOCK_EX | LOCK_NB);
  // The first failing step's error is kept: the clean-up's calls set errno
  // again.
  auto failed = [error] {
    *error = errno != 0 ? errno : EIO;
    return false;
  };
  errno = 0;
  bool ok = !mode || fchmod(fd, *mode & 07777) == 0 || failed();
  if (ok) ok = WriteAll(fd, bytes) || failed();
  // On disk before the rename, so a crash leaves the old file or the whole
  // new one, never a renamed empty one.
  if (ok && how.durability == Durability::kSynced)
    ok = fsync(fd) == 0 || failed();
  if (close(fd) != 0 && ok) ok = failed();
  if (ok) ok = rename(fresh.c_str(), path.c_str()) == 0 || failed();
  if (!ok) unlink(fresh.c_str());
  return ok;
}

}  // namespace velk::platform
