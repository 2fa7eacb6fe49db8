/*
 * Deletes, copies and probes files and folders through POSIX calls. RemoveTree and CopyTree check
 * the named path and then recurse, listing a folder from an open descriptor and reaching its
 * entries by name relative to that descriptor, so renaming a parent folder during the walk does
 * not change which entries are reached. On the deleting side one TreeRemover carries the options
 * and the failure flag through the recursion. On the copying side CopyEntry picks a copier by file
 * kind and CopyFolder calls it again for each child; the first error ends the copy.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace velk::platform {
namespace {

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over; this no longer closes it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// O_DIRECTORY makes the open fail for anything but a folder, and O_NOFOLLOW makes it fail for a
// link as the last component, so an entry exchanged for a link after its fstatat is not walked
// into.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The names in an open folder, "." and ".." left out. The descriptor stays
// open for the caller.
bool ListNames(int dir_fd, std::vector<std::string>* names) {
  // closedir closes the descriptor behind the stream, so the stream gets a duplicate. Both share
  // one read position: a second listing of the same dir_fd would start at the end, so this works
  // once per open folder.
  int dup_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return false;
  DIR* dir = fdopendir(dup_fd);
  if (dir == nullptr) {
    close(dup_fd);
    return false;
  }
  // Names are taken before anything is changed, so deleting entries cannot
  // make the listing skip any.
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(std::move(name));
  }
  closedir(dir);
  return true;
}

// The bool results of Empty, RemoveFolder and Fail mean "carry on", not "all deleted": with
// continue_on_error they stay true after a failure, and only failed() tells that one happened. The
// callback is held by reference and must outlive this object.
class TreeRemover {
 public:
  TreeRemover(bool remove_folders, bool continue_on_error,
              const RemoveFailureFn& on_failure)
      : remove_folders_(remove_folders),
        continue_on_error_(continue_on_error),
        on_failure_(on_failure) {}

  // Empties the open folder `dir_fd` (at `path`); false when something
  // failed and the walk must stop.
  bool Empty(int dir_fd, const std::string& path) {
    std::vector<std::string> names;
    if (!ListNames(dir_fd, &names)) return true;
    for (const std::string& name : names) {
      std::string entry_path = Join(path, name);
      struct stat st {};
      if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that vanished since the listing is already as wanted, so it counts as no
        // failure.
        if (errno == ENOENT) continue;
        if (!Fail(entry_path, errno, false)) return false;
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (!RemoveFolder(dir_fd, name, entry_path)) return false;
      } else if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        if (!Fail(entry_path, errno, false)) return false;
      }
    }
    return true;
  }

  bool RemoveFolder(int parent_fd, const std::string& name,
                    const std::string& path) {
    Fd fd(openat(parent_fd, name.c_str(), kDirFlags));
    if (fd.ok() && !Empty(fd.get(), path)) return false;
    if (!remove_folders_) return true;
    // Removal is tried even when the open failed, since an empty folder can go without being
    // readable. A child kept after a failure makes this call fail as well, so with
    // continue_on_error its parent folders are reported too.
    if (unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      return Fail(path, errno, true);
    }
    return true;
  }

  bool failed() const { return failed_; }
  bool Fail(const std::string& path, int error, bool folder) {
    failed_ = true;
    if (on_failure_) on_failure_(path, error, folder);
    return continue_on_error_;
  }

 private:
  bool remove_folders_;
  bool continue_on_error_;
  const RemoveFailureFn& on_failure_;
  bool failed_ = false;
};

// Answers false so that a failing caller can set the error and return in one statement.
bool SetError(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

// Clears the place `name` in `dir_fd` for a new entry that is not a folder.
bool ClearForEntry(int dir_fd, const std::string& name, int* error) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? true : SetError(error, errno);
  }
  // A file does not replace a folder, which could hold a whole tree; the copy ends with EISDIR
  // instead.
  if (S_ISDIR(st.st_mode)) return SetError(error, EISDIR);
  if (unlinkat(dir_fd, name.c_str(), 0) != 0) return SetError(error, errno);
  return true;
}

bool CopyFileContent(int src_dir, const std::string& src_name, mode_t mode,
                     int dst_dir, const std::string& dst_name, int* error) {
  // The source is opened before the old target entry is removed, so a source that cannot be opened
  // costs no existing file.
  Fd in(openat(src_dir, src_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) return SetError(error, errno);
  if (!ClearForEntry(dst_dir, dst_name, error)) return false;
  // O_EXCL with O_NOFOLLOW: the new file is ours, never a link planted there.
  Fd out(openat(dst_dir, dst_name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode & 0777));
  if (!out.ok()) return SetError(error, errno);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SetError(error, errno);
    }
    if (n == 0) break;
    // write may take fewer bytes than offered: of 65536 read, a write of 40000 leaves done at
    // 40000 and the next one offers the other 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w =
          write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return SetError(error, errno);
      }
      done += w;
    }
  }
  return true;
}

bool CopyLink(int src_dir, const std::string& src_name, int dst_dir,
              const std::string& dst_name, int* error) {
  // readlinkat adds no terminator, so one byte is held back for it. The text is copied unchanged:
  // a relative link then resolves from its new folder.
  std::vector<char> target(PATH_MAX + 1);
  ssize_t n =
      readlinkat(src_dir, src_name.c_str(), target.data(), target.size() - 1);
  if (n < 0) return SetError(error, errno);
  target[static_cast<size_t>(n)] = '\0';
  if (!ClearForEntry(dst_dir, dst_name, error)) return false;
  if (symlinkat(target.data(), dst_dir, dst_name.c_str()) != 0) {
    return SetError(error, errno);
  }
  return true;
}

bool CopyEntry(int src_dir, const std::string& name, int dst_dir, int* error);

bool CopyFolder(int src_dir, const std::string& name, mode_t mode, int dst_dir,
                int* error) {
  Fd from(openat(src_dir, name.c_str(), kDirFlags));
  if (!from.ok()) return SetError(error, errno);
  struct stat st {};
  // A file or link in the way of a folder is removed; an existing folder is kept and merged into,
  // so entries without a counterpart in the source stay.
  if (fstatat(dst_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode)) {
    if (unlinkat(dst_dir, name.c_str(), 0) != 0) return SetError(error, errno);
  }
  // Owner rights are added so that the children can be created: a source folder of 0555 asks for
  // 0755. The process umask still applies.
  if (mkdirat(dst_dir, name.c_str(), (mode & 0777) | 0700) != 0 &&
      errno != EEXIST) {
    return SetError(error, errno);
  }
  Fd to(openat(dst_dir, name.c_str(), kDirFlags));
  if (!to.ok()) return SetError(error, errno);
  std::vector<std::string> names;
  if (!ListNames(from.get(), &names)) return SetError(error, errno);
  for (const std::string& child : names) {
    if (!CopyEntry(from.get(), child, to.get(), error)) return false;
  }
  return true;
}

bool CopyEntry(int src_dir, const std::string& name, int dst_dir, int* error) {
  struct stat st {};
  if (fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return SetError(error, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return CopyFolder(src_dir, name, st.st_mode, dst_dir, error);
  }
  if (S_ISLNK(st.st_mode)) return CopyLink(src_dir, name, dst_dir, name, error);
  if (S_ISREG(st.st_mode)) {
    return CopyFileContent(src_dir, name, st.st_mode, dst_dir, name, error);
  }
  // Pipes, sockets and devices have no content to copy; reading a pipe would
  // block the copy for good.
  return true;
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

// The folder holding the last component of `path`, and that component.
std::pair<std::string, std::string> SplitLast(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t pos = path.find_last_of('/');
  // Traced: "a/b/" gives "a" and "b", "/x" gives "/" and "x", "x" gives "." and "x", and "/" gives
  // "/" with an empty name, which CopyTree refuses.
  if (pos == std::string::npos) return {std::string(1, '.'), path};
  std::string name = path.substr(pos + 1);
  path.resize(pos == 0 ? 1 : pos);
  return {path, name};
}

}  // namespace

// Every stat failure counts as missing, so a dangling link or a path behind a folder without
// search permission does too.
PathKind KindOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  return PathKind::kOther;
}

bool MakeDirectory(const std::string& path, int* error) {
  if (mkdir(path.c_str(), 0777) != 0) return SetError(error, errno);
  return true;
}

int OpenPrivateFile(const std::string& path, int* error) {
  Fd fd(open(path.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The mode given to open counts only for a new file, so fchmod narrows an existing one. When it
  // fails, fd closes the file on return; Release prevents that on success.
  if (!fd.ok() || fchmod(fd.get(), 0600) != 0) {
    SetError(error, errno);
    return -1;
  }
  return fd.Release();
}

bool CanRead(const std::string& path, int* error) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return SetError(error, errno);
  return true;
}

bool RemoveTree(const std::string& folder, bool remove_folders,
                bool continue_on_error, const RemoveFailureFn& on_failure) {
  TreeRemover remover(remove_folders, continue_on_error, on_failure);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    remover.Fail(folder, errno, true);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link named as the folder is not walked: with `remove_folders` the
    // link itself goes, as removing a linked folder removes the link.
    if (remove_folders && unlink(folder.c_str()) != 0) {
      remover.Fail(folder, errno, true);
    }
    return !remover.failed();
  }
  {
    Fd fd(open(folder.c_str(), kDirFlags));
    // Empty has already reported the failure that stopped it, so nothing is added here. The block
    // closes the descriptor before rmdir.
    if (fd.ok() && !remover.Empty(fd.get(), folder)) return false;
  }
  if (remove_folders && rmdir(folder.c_str()) != 0) {
    remover.Fail(folder, errno, true);
  }
  return !remover.failed();
}

bool CopyTree(const std::string& source, const std::string& target_folder,
              int* error) {
  std::string source_real = RealPath(source);
  std::string target_real = RealPath(target_folder);
  if (target_real.empty()) return SetError(error, ENOENT);
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0) return SetError(error, errno);
  // The slash keeps siblings apart: for the source /a/src the target /a/src/x is refused and
  // /a/src2 is allowed. Without this test the walk would keep finding the copy it is making.
  if (S_ISDIR(st.st_mode) && !source_real.empty() &&
      (target_real == source_real ||
       target_real.starts_with(source_real + "/"))) {
    return SetError(error, EINVAL);
  }
  auto [source_folder, name] = SplitLast(source);
  if (name.empty() || name == "." || name == "..") {
    return SetError(error, EINVAL);
  }
  Fd src_dir(open(source_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src_dir.ok()) return SetError(error, errno);
  Fd dst_dir(open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dst_dir.ok()) return SetError(error, errno);
  return CopyEntry(src_dir.get(), name, dst_dir.get(), error);
}

}  // namespace velk::platform
