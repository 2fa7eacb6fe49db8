// Installing a downloaded version over the installed one: emptying a stage,
// the plain and the strict replacement, the backup and restore of the
// installed content, rewriting its description and cleaning unlisted files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/exclusive_file.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

fs::path P(const std::string& utf8) { return fs::path(utf8); }

// Deletes every file below `folder`; with `remove_self` the folders too.
// True for a folder that does not exist.
bool DeleteDirAndFile(const std::string& folder, bool remove_self) {
  std::error_code ec;
  const fs::path root = P(folder);
  if (!fs::exists(fs::symlink_status(root, ec))) return true;
  if (!fs::is_directory(fs::symlink_status(root, ec))) {
    return fs::remove(root, ec) || !ec;
  }
  bool ok = true;
  if (remove_self) {
    // Walked by hand, children first, never following a link; and never a
    // path as short as a system folder.
    if (root.relative_path().begin() == root.relative_path().end() ||
        std::distance(root.begin(), root.end()) < 3) {
      return false;
    }
    std::vector<fs::path> folders{root};
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
      if (ec) return false;
      std::error_code type_ec;
      if (fs::is_directory(it->symlink_status(type_ec))) {
        folders.push_back(it->path());
      } else if (!fs::remove(it->path(), type_ec)) {
        ok = false;
      }
    }
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
      if (!fs::remove(*f, ec)) ok = false;
    }
    return ok;
  }
  // Never follow a link out of the folder: only regular entries below it.
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    if (!fs::is_directory(status)) {
      if (!fs::remove(it->path(), type_ec)) ok = false;
    }
  }
  return ok && !ec;
}

// Copies what lies in `source` into `target` (created), overwriting. A link
// is copied as the link it is, never as what it points at: a link in the
// content to a file of the player's elsewhere must not bring that file in.
// Entries that are neither folders, files nor links are left out.
bool CopyDirContents(const std::string& source, const std::string& target) {
  std::error_code ec;
  const fs::path from = P(source);
  const fs::path to = P(target);
  fs::create_directories(to, ec);
  if (ec) return false;
  fs::recursive_directory_iterator it(from, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const fs::path dst = to / it->path().lexically_relative(from);
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return false;
    const fs::file_status there = fs::symlink_status(dst, ec);
    ec.clear();
    if (fs::is_symlink(status)) {
      if (fs::is_directory(there)) return false;
      fs::remove(dst, ec);
      if (ec) return false;
      fs::copy_symlink(it->path(), dst, ec);
    } else if (fs::is_directory(status)) {
      if (fs::is_symlink(there)) fs::remove(dst, ec);
      if (!ec) fs::create_directory(dst, ec);
    } else if (fs::is_regular_file(status)) {
      // A link at the copy's name is replaced, never written through.
      if (fs::is_symlink(there)) fs::remove(dst, ec);
      if (!ec) {
        fs::copy_file(it->path(), dst, fs::copy_options::overwrite_existing,
                      ec);
      }
    }
    if (ec) return false;
  }
  return true;
}

bool CopyFileOver(const std::string& from, const std::string& to, int* code) {
  std::error_code ec;
  fs::create_directories(P(to).parent_path(), ec);
  fs::copy_file(P(from), P(to), fs::copy_options::overwrite_existing, ec);
  *code = ec.value();
  return !ec;
}

// errno of an access test: 0, ENOENT or another.
int AccessError(const std::string& path, int mode) {
  return ::access(path.c_str(), mode) == 0 ? 0 : errno;
}

// The journal of an install, in the formal folder: its phase on the first
// line, then the paths it puts in place, one a line.
constexpr char kInstallJournal[] = "install_velkjournal";
constexpr char kPhaseStaging[] = "staging";
constexpr char kPhaseCommit[] = "commit";
// What PutStagedInPlace leaves in `*code` when a folder stood in the way.
constexpr int kFolderInTheWay = -1;

std::string Staged(const std::string& dst) { return dst + ".velknew"; }

bool WriteJournal(const std::string& path, const char* phase,
                  const std::vector<std::string>& targets) {
  std::string text = std::string(phase) + "\n";
  for (const std::string& target : targets) text += target + "\n";
  return platform::ReplaceFileContents(
      path, std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool ReadJournal(const std::string& path, std::string* phase,
                 std::vector<std::string>* targets) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  char block[4096];
  ssize_t n;
  // A journal names a few thousand paths at most.
  while ((n = ::read(fd, block, sizeof block)) > 0 &&
         text.size() < (8u << 20)) {
    text.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  if (n < 0 || text.empty() || text.back() != '\n') return false;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      *phase = line;
      first = false;
    } else if (!line.empty()) {
      targets->push_back(line);
    }
  }
  return *phase == kPhaseStaging || *phase == kPhaseCommit;
}

// Every path lies below one of `folders` and climbs out of none: the journal
// sits in the player's folder, where anything may have been written.
bool AllBelow(const std::vector<std::string>& paths,
              std::initializer_list<std::string> folders) {
  for (const std::string& path : paths) {
    if (path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos) {
      return false;
    }
    bool below = false;
    for (const std::string& folder : folders) {
      if (!folder.empty() && path.size() > folder.size() &&
          path.compare(0, folder.size(), folder) == 0) {
        below = true;
      }
    }
    if (!below) return false;
  }
  return true;
}

// Copies `from` to a new file `to`, never through a link at `to`; a file
// left there by an earlier attempt is replaced.
bool CopyToFresh(const std::string& from, const std::string& to, int* code) {
  std::error_code ec;
  fs::create_directories(P(to).parent_path(), ec);
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
    *code = errno;
    return false;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *code = errno;
    return false;
  }
  int out = ::open(to.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    *code = errno;
    ::close(in);
    return false;
  }
  bool ok = true;
  char block[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ssize_t done = 0;
    while (ok && done < n) {
      ssize_t w = ::write(out, block + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  if (!ok) *code = errno;
  ::close(in);
  if (::close(out) != 0 && ok) {
    *code = errno;
    ok = false;
  }
  if (!ok) ::unlink(to.c_str());
  return ok;
}

// Renames the staged copy of `dst` over it; with `clear_folder` a folder in
// its way is deleted first (a content file may take a folder's place, the
// description may not). A staged copy that is gone was put in place already.
bool PutStagedInPlace(const std::string& dst, bool clear_folder, int* code) {
  const std::string staged = Staged(dst);
  struct stat st {};
  if (::lstat(staged.c_str(), &st) != 0) return errno == ENOENT;
  std::error_code ec;
  if (clear_folder && fs::is_directory(fs::symlink_status(P(dst), ec)) &&
      !DeleteDirAndFile(dst, true)) {
    *code = kFolderInTheWay;
    return false;
  }
  if (::rename(staged.c_str(), dst.c_str()) != 0) {
    *code = errno;
    return false;
  }
  return true;
}

void DropStaged(const std::vector<std::string>& targets) {
  for (const std::string& dst : targets) ::unlink(Staged(dst).c_str());
}

}  // namespace

void SpaceWork::Pimpl::RemoveDir(const std::string& folder) {
  if (!DeleteDirAndFile(folder, false)) {
    Log(5, "[SpaceWork][RemoveDir]cannot delete dir " + folder);
  }
}

void (*SpaceWork::Pimpl::install_step_for_testing)(int phase,
                                                   size_t index) = nullptr;

bool SpaceWork::Pimpl::ReplaceNormally(const SpaceWorkLocalPaths& source,
                                       const ContentFileMap& list,
                                       bool replace_preview,
                                       const SpaceWorkLocalPaths& target) {
  std::lock_guard<std::mutex> hold(install_lock_);
  int code = 0;
  // Every file is first copied beside its place, then all are renamed into
  // place, the description last; a journal in the formal folder says which
  // step a kill interrupted, so the next start drops or finishes the whole.
  Log(2, "[SpaceWork][ReplaceNormally]content dst = " + target.content_folder);
  std::vector<std::pair<std::string, std::string>> moves;  // (src, dst)
  for (const auto& [path, entry] : list) {
    moves.emplace_back(source.content_folder + path,
                       target.content_folder + path);
  }
  moves.emplace_back(source.description_file, target.description_file);
  std::vector<std::string> targets;
  targets.reserve(moves.size());
  for (const auto& move : moves) targets.push_back(move.second);
  std::error_code ec;
  fs::create_directories(P(target.folder), ec);
  const std::string journal = target.folder + kInstallJournal;
  if (!WriteJournal(journal, kPhaseStaging, targets)) {
    Log(5, "[SpaceWork][ReplaceNormally]can not write journal " + journal);
    return false;
  }
  for (size_t i = 0; i < moves.size(); ++i) {
    const auto& [src, dst] = moves[i];
    if (!CopyToFresh(src, Staged(dst), &code)) {
      Log(5, "[SpaceWork][ReplaceNormally]file replace failed src=" + src +
                 ",dst=" + dst + ",code=" + std::to_string(code));
      DropStaged(targets);
      ::unlink(journal.c_str());
      return false;
    }
    if (install_step_for_testing != nullptr) install_step_for_testing(0, i);
  }
  if (!WriteJournal(journal, kPhaseCommit, targets)) {
    Log(5, "[SpaceWork][ReplaceNormally]can not write journal " + journal);
    DropStaged(targets);
    ::unlink(journal.c_str());
    return false;
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string& dst = targets[i];
    if (!PutStagedInPlace(dst, dst != target.description_file, &code)) {
      if (code == kFolderInTheWay) {
        Log(5, "[SpaceWork][ReplaceNormally]delete same name dir " + dst +
                   " failed with code=" + std::to_string(errno));
      } else {
        Log(5, "[SpaceWork][ReplaceNormally]file replace failed src=" +
                   Staged(dst) + ",dst=" + dst +
                   ",code=" + std::to_string(code));
      }
      DropStaged(targets);
      ::unlink(journal.c_str());
      return false;
    }
    if (install_step_for_testing != nullptr) install_step_for_testing(1, i);
  }
  ::unlink(journal.c_str());
  if (replace_preview && !source.preview_file.empty() &&
      !target.preview_folder.empty()) {
    bool ok = DeleteDirAndFile(target.preview_folder, true);
    int preview_code = 0;
    if (ok) {
      const std::string name = P(source.preview_file).filename().string();
      ok = CopyFileOver(source.preview_file, target.preview_folder + name,
                        &preview_code);
    }
    if (!ok) {
      Log(5, "[SpaceWork][ReplaceNormally]replace preview failed");
      return false;
    }
  }
  return true;
}

void SpaceWork::Pimpl::FinishInterruptedInstall() {
  const SpaceWorkLocalPaths formal = FormalPaths();
  if (formal.folder.empty()) return;
  const std::string journal = formal.folder + kInstallJournal;
  struct stat st {};
  if (::lstat(journal.c_str(), &st) != 0) return;
  std::unique_lock<std::mutex> hold(install_lock_, std::try_to_lock);
  if (!hold.owns_lock()) return;
  std::string phase;
  std::vector<std::string> targets;
  if (!ReadJournal(journal, &phase, &targets) ||
      !AllBelow(targets, {formal.folder, formal.content_folder})) {
    Log(5,
        "[SpaceWork][FinishInterruptedInstall]journal unreadable " + journal);
    ::unlink(journal.c_str());
    return;
  }
  if (phase == kPhaseCommit) {
    int code = 0;
    for (const std::string& dst : targets) {
      if (!PutStagedInPlace(dst, dst != formal.description_file, &code)) {
        Log(5, "[SpaceWork][FinishInterruptedInstall]can not finish " + dst +
                   ",code=" + std::to_string(code));
      }
    }
    Log(2, "[SpaceWork][FinishInterruptedInstall]install finished");
  } else {
    DropStaged(targets);
    Log(2, "[SpaceWork][FinishInterruptedInstall]install dropped");
  }
  ::unlink(journal.c_str());
}

bool SpaceWork::Pimpl::BuckupContent(const SpaceWorkLocalPaths& formal) {
  Log(2, "[SpaceWork][BuckupContent]called");
  const std::string content = formal.content_folder;
  const std::string backup = formal.folder + "content_velkback/";
  const std::string desc = formal.description_file;
  const std::string desc_backup = desc + "_velkback";
  int err = AccessError(content, R_OK);
  if (err == ENOENT) {
    Log(2, "[SpaceWork][BuckupContent]content " + content +
               " not exist no need backup");
    return true;
  }
  if (err != 0) {
    Log(5, "[SpaceWork][BuckupContent]content " + content +
               " check readable failed with " + std::to_string(err));
    return false;
  }
  err = AccessError(backup, W_OK);
  if (err == 0) {
    if (!DeleteDirAndFile(backup, true)) {
      Log(5, "[SpaceWork][BuckupContent]backup already exist " + backup +
                 " and delete failed with " + std::to_string(errno));
      return false;
    }
  } else if (err != ENOENT) {
    Log(5, "[SpaceWork][BuckupContent]error " + std::to_string(err) +
               " in check exist backup writable");
    return false;
  }
  if (!CopyDirContents(content, backup)) {
    Log(5, "[SpaceWork][BuckupContent]backup from " + content + " to " +
               backup + " failed with " + std::to_string(errno));
    DeleteDirAndFile(backup, true);
    return false;
  }
  int code = 0;
  // A link left at the backup's name is replaced, never written through.
  if (!CopyToFresh(desc, desc_backup, &code)) {
    Log(5, "[SpaceWork][BuckupContent]backup from " + desc + " to " +
               desc_backup + " failed with " + std::to_string(code));
    DeleteDirAndFile(backup, true);
    return false;
  }
  Log(2, "[SpaceWork][BuckupContent]backup to " + backup + " success");
  return true;
}

uint32_t SpaceWork::Pimpl::RestoreContentFromBackup(
    const SpaceWorkLocalPaths& formal) {
  Log(2, "[SpaceWork][RestoreContentFromBackup]called");
  const std::string content = formal.content_folder;
  const std::string backup = formal.folder + "content_velkback/";
  int err = AccessError(backup, F_OK);
  if (err == ENOENT) {
    Log(5,
        "[SpaceWork][RestoreContentFromBackup]backup " + backup + " not exist");
    return 3;
  }
  if (err != 0) {
    Log(5, "[SpaceWork][RestoreContentFromBackup]error " + std::to_string(err) +
               " in check backup exist");
    return 2;
  }
  SpaceWorkDescription saved;
  if (!ParseDescriptionJsonFile(formal.description_file + "_velkback",
                                &saved)) {
    Log(5, "[SpaceWork][RestoreContentFromBackup]can not parse back desc");
    return 4;
  }
  Log(2, "[SpaceWork][RestoreContentFromBackup]begin check backup is complete");
  for (const auto& [path, entry] : saved.content.files) {
    const std::string f = backup + path;
    err = AccessError(f, R_OK);
    if (err == ENOENT) {
      Log(5, "[SpaceWork][RestoreContentFromBackup]can not find file " + f);
      return 5;
    }
    if (err != 0) {
      Log(5, "[SpaceWork][RestoreContentFromBackup]access file " + f +
                 " failed " + std::to_string(err));
      return 6;
    }
    const std::string t = content + path;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(P(t), ec)) &&
        !DeleteDirAndFile(t, true)) {
      Log(5, "[SpaceWork][RestoreContentFromBackup]del same name dir " + t +
                 " failed with " + std::to_string(errno));
      return 7;
    }
  }
  Log(2, "[SpaceWork][RestoreContentFromBackup]backup is valid");
  if (!CopyDirContents(backup, content)) {
    Log(5, "[SpaceWork][RestoreContentFromBackup]restore backup " + backup +
               " to " + content + " failed with " + std::to_string(errno));
    return 8;
  }
  Log(2, "[SpaceWork][RestoreContentFromBackup]success");
  return 1;
}

uint32_t SpaceWork::Pimpl::ReplaceStrictly(const SpaceWorkLocalPaths& source,
                                           const ContentFileMap& list,
                                           bool replace_preview,
                                           const SpaceWorkLocalPaths& target) {
  Log(2,
      "[SpaceWork][ReplaceStrictly]Begin replace to " + target.content_folder);
  if (ReplaceNormally(source, list, replace_preview, target)) {
    Log(2, "[SpaceWork][ReplaceStrictly]Replace success!");
    return 0;
  }
  Log(2, "[SpaceWork][ReplaceStrictly]Restore begin!");
  return RestoreContentFromBackup(target);
}

bool SpaceWork::Pimpl::RewriteFormalContent(SpaceWorkDescription* description,
                                            bool force) {
  Log(2, "[SpaceWork][RewriteFormalContent]called");
  const SpaceWorkLocalPaths formal = FormalPaths();
  bool write = force;
  if (description->base_info.internal_version == kNoInternalVersion) {
    description->base_info.internal_version = ItemCopy().version_id();
    write = true;
  }
  bool written = true;
  if (write) {
    // Through a temp file and a rename: a reader never meets half a
    // description, and a failed write leaves the old one whole.
    std::error_code ec;
    fs::create_directories(P(formal.description_file).parent_path(), ec);
    // The temp file is made fresh (never through a link) beside it.
    const std::string text = description->ToText();
    written = platform::ReplaceFileContents(
        formal.description_file,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                 text.size()));
    if (!written) {
      Log(5, "[SpaceWork][RewriteFormalContent]can not write " +
                 formal.description_file);
    }
  }
  std::error_code ec;
  const auto stamp = fs::last_write_time(P(formal.description_file), ec);
  if (!ec) {
    for (const auto& [path, entry] : description->content.files) {
      const auto file = P(formal.content_folder + path);
      std::error_code file_ec;
      if (!fs::is_regular_file(file, file_ec)) continue;
      fs::last_write_time(file, stamp, file_ec);
      if (file_ec) {
        Log(2, "[SpaceWork][RewriteFormalContent]SetFileTime failed " +
                   std::to_string(file_ec.value()));
      }
    }
  }
  Log(2, "[SpaceWork][RewriteFormalContent]done");
  return written;
}

bool SpaceWork::Pimpl::CleanInvalidFormalFiles(
    const SpaceWorkDescription& description) {
  std::string root = FormalPaths().content_folder;
  const size_t prefix = root.size();
  std::error_code ec;
  if (root.empty() || !fs::is_directory(P(root), ec)) {
    Log(2,
        "[SpaceWork][CleanInvalidFormalFiles]" + root + " is not a directory");
    return true;
  }
  DirectoryWalker walker(root);
  std::vector<std::string> folders;
  std::string path;
  bool is_folder = false;
  while (walker.Next(&path, &is_folder)) {
    if (is_folder) {
      folders.push_back(path);
      continue;
    }
    const std::string rel = path.size() > prefix ? path.substr(prefix) : "";
    if (description.content.files.count(rel) != 0) continue;
    if (!fs::remove(P(path), ec) && ec) {
      Log(5, "[SpaceWork][CleanInvalidFormalFiles]delete " + path +
                 " failed with " + std::to_string(ec.value()));
      return false;
    }
    Log(2, "[SpaceWork][CleanInvalidFormalFiles]rm " + path);
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::error_code dir_ec;
    if (fs::is_empty(P(*it), dir_ec) && !dir_ec) {
      fs::remove(P(*it), dir_ec);
      if (dir_ec) {
        Log(5, "[SpaceWork][CleanInvalidFormalFiles]delete dir " + *it +
                   " failed with " + std::to_string(dir_ec.value()));
      }
      Log(2, "[SpaceWork][CleanInvalidFormalFiles]rmdir " + *it);
    }
  }
  return true;
}

}  // namespace velk
