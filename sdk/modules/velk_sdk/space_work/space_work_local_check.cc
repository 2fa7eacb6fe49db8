// Whether the installed copy, or a set of downloaded files, is what a
// description lists: the quick check on sizes and times, the full check on
// digests, and the test that the content folder holds nothing else.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "sdk/common/json_text.h"
#include "sdk/common/md5.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Judges files on disk against a work's description. ParseDescriptionJsonFile loads the
// description; QuickCheckFormalContent then compares times and sizes without reading any content,
// while CheckLocalContent hashes the files and can gather the ones to replace.
// IsLocalContentNotChanged chains the parse, the quick check and a walk that looks for files the
// description does not list. Paths are copied out of the shared state first, so the disk work runs
// without data_lock_.
bool SameDigest(const std::string& a, const std::string& b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has and would run past a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Position of `needle` in `text` ignoring letter case; npos when absent.
size_t CaseInsensitiveSearch(const std::string& text,
                             const std::string& needle) {
  // std::search gives the end for no match and the beginning for an empty needle. In an empty text
  // these are the same place, so the needle is tested too and an empty needle is found at 0.
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                        [](char x, char y) {
                          // toupper is undefined for negative values, which a plain char holding a
                          // UTF-8 byte can have, hence the cast.
                          return std::toupper(static_cast<unsigned char>(x)) ==
                                 std::toupper(static_cast<unsigned char>(y));
                        });
  return it == text.end() && !needle.empty()
             ? std::string::npos
             : static_cast<size_t>(it - text.begin());
}

}  // namespace

// Fails on an unreadable file, on text that is not JSON and on a description that does not parse.
// The first two leave the description untouched; the last resets it.
bool SpaceWork::Pimpl::ParseDescriptionJsonFile(
    const std::string& path, SpaceWorkDescription* description) {
  Log(2, "[SpaceWork]ParseDescriptionJsonFile path=" + path);
  std::ifstream in(fs::path(path), std::ios::binary);
  std::string text;
  if (in) {
    text.assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  }
  Json::Value root;
  // Reading through istreambuf_iterator does not set the stream's own flags at the end of the
  // file, so `in` still tells whether the open worked.
  if (!in || !ParseJsonText(text, &root)) {
    Log(5, "[SpaceWork]ParseDescriptionJsonFile desc_file can not read");
    return false;
  }
  // A null root goes on to ParseFromJson, which decides about it; arrays, strings and numbers stop
  // here.
  if (!root.isNull() && !root.isObject()) return false;
  if (!description->ParseFromJson(root, DescLog())) {
    Log(5, "[SpaceWork][ParseDescriptionJsonFile]failed");
    // A half-filled description must not pass for a loaded one. With not_loaded set, a later quick
    // check reads the file again.
    description->content.Clear();
    description->base_info.version.clear();
    description->not_loaded = true;
    return false;
  }
  return true;
}

// Stops at the first deviation. A description the caller has loaded is used as it is; otherwise it
// is read from the formal folder into `formal`, where the caller can go on using it.
bool SpaceWork::Pimpl::QuickCheckFormalContent(bool check_version,
                                               SpaceWorkDescription* formal,
                                               bool* preview_missing) {
  Log(2, "[SpaceWork][QuickCheckFormalContent]called");
  // The copy an install left halfway is made whole before it is judged.
  FinishInterruptedInstall();
  const SpaceWorkLocalPaths paths = FormalPaths();
  if (formal->not_loaded &&
      !ParseDescriptionJsonFile(paths.description_file, formal)) {
    Log(5, "[SpaceWork][QuickCheckFormalContent]no formal desc");
    return false;
  }
  if (check_version) {
    const uint32_t current = ItemCopy().version_id();
    if (formal->base_info.internal_version != current) {
      Log(5, "[SpaceWork][QuickCheckFormalContent]version mistach " +
                 std::to_string(formal->base_info.internal_version) + " " +
                 std::to_string(current));
      return false;
    }
  }
  std::error_code ec;
  // The description file's own time is the reference: a content file passes only with exactly the
  // same time. Whatever writes into the content folder must give its files this time afterwards,
  // or the copy counts as changed.
  const auto reference =
      fs::last_write_time(fs::path(paths.description_file), ec);
  if (ec) {
    Log(5, "[SpaceWork][QuickCheckFormalContent]no desc attr");
    return false;
  }
  // An empty list would pass the loop without a single test, so it is refused here.
  if (formal->content.files.empty()) {
    Log(2, "[SpaceWork][QuickCheckFormalContent]done");
    return false;
  }
  for (const auto& [path, entry] : formal->content.files) {
    // An entry marked empty must not carry a digest; the two contradict each other.
    if (entry.is_empty && (!entry.md5.empty() || !entry.sha.empty())) {
      Log(5,
          "[SpaceWork][QuickCheckFormalContent]has illegal empty file " + path);
      return false;
    }
    const auto file = fs::path(paths.content_folder + path);
    std::error_code file_ec;
    const auto time = fs::last_write_time(file, file_ec);
    // The size is not asked for after a failed time query, because a successful call would clear
    // file_ec and hide the failure.
    const uint64_t size = file_ec ? 0 : fs::file_size(file, file_ec);
    if (file_ec) {
      Log(5, "[SpaceWork][QuickCheckFormalContent]no file attr");
      return false;
    }
    if (time != reference) {
      const auto t = time.time_since_epoch().count();
      const auto r = reference.time_since_epoch().count();
      Log(5, "[SpaceWork][QuickCheckFormalContent]modified_time_wrong " + path);
      // Both times are logged as their high and low 32 bits: a count of 4294967301 appears as "1
      // 5".
      Log(5, std::to_string(static_cast<uint64_t>(t) >> 32) + " " +
                 std::to_string(static_cast<uint64_t>(t) & 0xFFFFFFFFu));
      Log(5, std::to_string(static_cast<uint64_t>(r) >> 32) + " " +
                 std::to_string(static_cast<uint64_t>(r) & 0xFFFFFFFFu));
      Log(2, "[SpaceWork][QuickCheckFormalContent]done");
      return false;
    }
    if (size != entry.size) {
      // The listed size changes only the log text; either way the differing size fails the check.
      if (entry.size != 0) {
        Log(5, "[SpaceWork][QuickCheckFormalContent]size mismatch");
      } else {
        Log(5, "[SpaceWork][QuickCheckFormalContent]no file size");
        Log(2, "[SpaceWork][QuickCheckFormalContent]done");
      }
      return false;
    }
  }
  bool ok = true;
  // The content has passed by now, so a false result with preview_missing set means that only the
  // preview is lacking. The flag is never set to false here; the caller has to do that beforehand.
  if (!paths.preview_file.empty() &&
      !fs::exists(fs::path(paths.preview_file), ec)) {
    if (preview_missing != nullptr) *preview_missing = true;
    ok = false;
  }
  Log(2, "[SpaceWork][QuickCheckFormalContent]done");
  return ok;
}

// Works in two ways. Without a collection it returns at the first file that does not match; with
// one it goes through the whole list and puts each mismatch there. An empty list of files matches.
bool SpaceWork::Pimpl::CheckLocalContent(const ContentFileMap& files,
                                         const std::string& base_folder,
                                         ContentFileMap* collection) {
  Log(2, "[SpaceWork][CheckLocalContent]called");
  for (const auto& [path, entry] : files) {
    const std::string full = base_folder + path;
    bool match = false;
    if (entry.is_empty) {
      std::error_code ec;
      const auto p = fs::path(full);
      // The error code is tested last because both calls before it write to it; a file that can't
      // be examined doesn't match.
      match = fs::is_regular_file(p, ec) && fs::file_size(p, ec) == 0 && !ec;
      if (!match) {
        Log(2, "[SpaceWork][CheckLocalContent]" + full +
                   " is not empty file, need replace");
      }
    } else if (!entry.md5.empty() || !entry.sha.empty()) {
      // The MD5 decides when there is one, and the SHA-1 is then not looked at.
      const bool by_md5 = !entry.md5.empty();
      const std::string got =
          by_md5 ? Md5OfFile(Utf8ToWide(full)) : Sha1HexOfFile(full);
      const std::string& want = by_md5 ? entry.md5 : entry.sha;
      // An empty digest means there is nothing to compare, so it is a mismatch whatever the entry
      // lists.
      match = !got.empty() && SameDigest(got, want);
      if (!match) {
        Log(2, "[SpaceWork][CheckLocalContent]" + full + " " + got +
                   " not match " + want);
      }
    } else {
      // Without a digest nothing can be proved, so the entry counts as a mismatch and is collected
      // like one.
      Log(2, "[SpaceWork][CheckLocalContent]" + full + " no md5 or sha");
    }
    if (match) continue;
    if (collection == nullptr) return false;
    collection->emplace(path, entry);
  }
  // Entries the caller left in the collection would also count as mismatches, so it has to be
  // empty at the start.
  if (collection != nullptr && !collection->empty()) return false;
  Log(2, "[SpaceWork][CheckLocalContent]all md5 checked matched");
  return true;
}

bool SpaceWork::Pimpl::IsLocalContentNotChanged() {
  Log(2, "[SpaceWork][IsLocalContentNotChanged]called");
  const SpaceWorkLocalPaths paths = FormalPaths();
  SpaceWorkDescription formal;
  if (!ParseDescriptionJsonFile(paths.description_file, &formal)) {
    Log(5, "[SpaceWork][IsLocalContentNotChanged]no formal desc");
    return false;
  }
  {
    // The parsed description is stored before the checks and stays stored when one of them fails.
    std::lock_guard<std::mutex> hold(data_lock_);
    formal_description_ = formal;
  }
  bool preview_missing = false;
  // The version is not compared, so an older but untouched copy still passes. A missing preview
  // file fails here too.
  if (!QuickCheckFormalContent(false, &formal, &preview_missing)) {
    Log(5, "[SpaceWork][IsLocalContentNotChanged]quick check failed");
    return false;
  }
  std::string folder = paths.content_folder;
  ReplaceAll(folder, "\\", "/");
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) {
    Log(5, "[SpaceWork][IsLocalContentNotChanged]" + folder +
               " is not a directory");
    return false;
  }
  // Two spellings are needed: the walk starts at the folder without its last slash, while `folder`
  // keeps it so that cutting it off leaves a clean relative path.
  std::string root = folder;
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  DirectoryWalker walker(root);
  std::string path;
  bool is_folder = false;
  // Listed files that are missing have failed the quick check, so this walk looks for extra ones.
  // Folders are skipped, so an extra empty folder is no change.
  while (walker.Next(&path, &is_folder)) {
    if (is_folder) continue;
    // Letter case is ignored because the walk may spell the folder differently. With a folder
    // "D:/w/content/", the path "d:/w/content/maps/a.bin" gives the key "maps/a.bin".
    size_t at = CaseInsensitiveSearch(path, folder);
    const std::string rel = at == std::string::npos
                                ? std::string()
                                : path.substr(at + folder.size());
    if (at == std::string::npos || formal.content.files.count(rel) == 0) {
      Log(5, "[SpaceWork][IsLocalContentNotChanged]file invalid " + path);
      return false;
    }
  }
  // A folder the walk could not list is a folder not looked at: that is no
  // proof that nothing changed.
  if (walker.failed()) {
    Log(5, "[SpaceWork][IsLocalContentNotChanged]can not list " + root);
    return false;
  }
  return true;
}

}  // namespace velk
