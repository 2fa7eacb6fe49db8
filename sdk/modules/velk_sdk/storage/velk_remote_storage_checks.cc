// The remote storage's checks and local file work: the INI descriptions of
// the game's folder and the working copy, sizes and the quota, the version
// comparison, the player of a fixed save folder, digests, copies and
// deletions.
#include <sys/stat.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/md5.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/save_work_content.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_transfer.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// The JSON description lies directly in the storage folder, beside "files"; the INI description of
// the header goes by kDescriptionConfName.
constexpr char16_t kDescriptionJsonName[] = u"files_description.json";
// Upper bound for one read of the player file. The text FixedContentUserText writes is at most 35
// bytes: 12 before the id, up to 20 digits and 3 after.
constexpr size_t kMaxFixedUserBytes = 1024;

std::string Native(const std::u16string& path) {
  return platform::WidePathToNative(path);
}

// Compares digests and flags without regard to hex case, so "AB12" equals "ab12". Only A to Z are
// folded, which keeps the result independent of the locale; other bytes must match exactly.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Clears the read-only mark a copied or downloaded save may carry.
bool MakeWritable(const std::string& native) {
  // lstat does not follow a link, so a symbolic link is no regular file here and answers false
  // instead of changing the mode of its target. A missing file answers false too.
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) != 0) return true;
  // Adds the owner's write bit and keeps the other mode bits as they were.
  return chmod(native.c_str(), st.st_mode | S_IWUSR) == 0;
}

// The "md5" of every file in `ini`, by section; nothing for an unreadable
// file.
IniFile LoadIni(const std::u16string& path) {
  IniFile ini;
  IniFile::LoadResult loaded = ini.Load(Native(path));
  // A missing description is an ordinary state and is not logged. Either way the caller gets an
  // INI to query: a section it does not hold reads as an empty md5, which the checks below count
  // as a mismatch.
  if (loaded != IniFile::LoadResult::kOk &&
      loaded != IniFile::LoadResult::kMissing) {
    VELK_LOGF_ERROR("[VelkRemoteStorage] description %s unreadable: %s",
                    Native(path).c_str(), ini.error().c_str());
  }
  return ini;
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  return folder + u"/" + name;
}

// Trailing separators go first, otherwise "/g/save/" would yield "/g/save" instead of "/g". A path
// without any separator yields an empty string.
std::u16string TrimmedParent(std::u16string path) {
  while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) {
    path.pop_back();
  }
  size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

}  // namespace

// Merges the records of the file into the map and keeps entries the file does not name. A missing
// file counts as success, so only an unreadable or malformed one is logged, and the map is then
// unchanged.
void VelkRemoteStorage::LoadDescriptionFile(const std::u16string& ini_path,
                                            StorageFileDescriptionMap* map) {
  if (map == nullptr) return;
  if (!LoadDescriptionConf(ini_path, map)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::LoadDescriptionFile] %s cannot be read",
        Native(ini_path).c_str());
  }
}

// Lays the records over the working copy's INI description; sections absent from the map stay in
// the file. A failure is only logged, so callers do not learn of it.
void VelkRemoteStorage::SaveDescriptionFile(
    const StorageFileDescriptionMap& map) {
  const std::u16string path = Join(copy_dir_, kDescriptionConfName);
  // The result is ignored because the file may not exist yet, which also answers false.
  MakeWritable(Native(path));
  if (!SaveDescriptionConf(path, map)) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::SaveDescriptionFile] %s not written",
                    Native(path).c_str());
  }
}

// Builds a new record from the file in the working copy and replaces the old record whole. The
// name is checked before it is joined to a path, so one that would lead outside the folder changes
// nothing.
void VelkRemoteStorage::UpdateDescriptionEntry(const std::u16string& name,
                                               StorageFileDescriptionMap* map) {
  if (map == nullptr || !IsStorageNameInsideFolder(name)) return;
  const std::u16string path = Join(Join(copy_dir_, u"files"), name);
  uint64_t size = 0;
  CalculateFileSize(path, &size);
  StorageFileDescription record;
  // Record fields are UTF-16 text, numbers included, so the size is stored as decimal digits.
  record.size = Utf8ToWide(std::to_string(size));
  // The version is that of the current run's upload, so it has to be set in run_ before this call.
  record.version = Utf8ToWide(run_.m_strUploadVersion);
  record.md5 = Utf8ToWide(Md5OfFile(path));
  // The flags are set to "0" explicitly: an empty field would be saved as an empty value, whereas
  // a key absent from the INI reads back as "0".
  record.modify = u"0";
  record.remove = u"0";
  record.timestamp = u"0";
  record.no_upload = u"0";
  (*map)[name] = std::move(record);
}

// A null size is allowed and turns the call into a plain test of whether the file can be measured.
bool VelkRemoteStorage::CalculateFileSize(std::u16string path, uint64_t* size) {
  uint64_t ignored = 0;
  return remote_storage::LocalFileSize(path, size != nullptr ? size : &ignored);
}

// Sums the regular files of the whole subtree. Links count for nothing: the iterator does not
// enter linked folders by default, and linked files are left out below.
uint64_t VelkRemoteStorage::GetDirectorySize(const std::u16string& folder) {
  const std::string native = Native(folder);
  VELK_LOGF_TRACE("[VelkRemoteStorage::GetDirectorySize] Dir: %s",
                  native.c_str());
  // An empty or blank path answers 0 before the file system is asked.
  if (native.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(native, ec);
  if (ec) {
    VELK_LOGF_ERROR("[VelkRemoteStorage][GetDirectorySize]FindFirstFile fail;");
    return 0;
  }
  uint64_t sum = 0;
  for (const fs::recursive_directory_iterator end; it != end;
       it.increment(ec)) {
    // An error while advancing ends the walk, and the sum gathered so far is still returned.
    if (ec) break;
    std::error_code type_error;
    // is_regular_file follows a link to its target, so the second test is what keeps a linked
    // file's bytes out of the sum.
    if (it->is_regular_file(type_error) && !it->is_symlink(type_error)) {
      uint64_t size = 0;
      remote_storage::LocalFileSize(Utf8ToWide(it->path().string()), &size);
      sum += size;
    }
  }
  VELK_LOGF_TRACE("[VelkRemoteStorage::GetDirectorySize]%" PRIu64, sum);
  return sum;
}

// Measures what an upload would carry. A fixed save folder has no description to consult and
// counts in full; otherwise the JSON description selects the files and their sizes come from disk,
// not from the recorded size.
uint64_t VelkRemoteStorage::GetNeedUploadFilesSize() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetNeedUploadFilesSize] Call");
  if (game_info_.use_fixed_path != 0) return GetDirectorySize(FixedFilePath());
  const std::u16string folder = GetStorageFolder();
  // The fold has to come before the file is opened, or the read below would miss what it changes
  // in the description.
  StorageXkqHelper::FoldDescriptionJournal(Join(folder, kDescriptionJsonName));
  std::ifstream in(Native(Join(folder, kDescriptionJsonName)),
                   std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  StorageFileDescriptionMap map;
  // Empty text, as from a missing file, is no error and leaves the map empty, so the result is 0.
  // A text that does not parse is logged and the sum goes on with what the map holds.
  if (!text.empty() && !ParseDescriptionJson(text, &map)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::GetNeedUploadFilesSize] filesystem_error: %s",
        "description unreadable");
  }
  uint64_t sum = 0;
  for (const auto& [key, record] : map) {
    // Entries kept local or marked as removed take no space in an upload.
    if (record.no_upload == u"1" || record.remove == u"1") continue;
    // The record's own file name wins; the map key stands in when that is empty.
    const std::u16string& name =
        record.file_name.empty() ? key : record.file_name;
    uint64_t size = 0;
    CalculateFileSize(Join(Join(folder, u"files"), name), &size);
    sum += size;
  }
  return sum;
}

// The limit is inclusive: with a quota of 1000, a need of 1000 passes and 1001 does not. A missing
// description needs 0 and therefore passes.
bool VelkRemoteStorage::CheckQuota() {
  VELK_LOGF_TRACE("[VelkRemoteStorage][VelkRemoteStorage::CheckQuota] Call");
  return GetNeedUploadFilesSize() <= game_info_.total_quota;
}

// Adds up the changed files and the INI description, which is appended to a copy so that
// changed_files_ itself stays as it is.
uint64_t VelkRemoteStorage::GetUsedQuota() {
  std::vector<std::u16string> names = changed_files_;
  names.push_back(kDescriptionConfName);
  uint64_t sum = 0;
  for (const std::u16string& name : names) {
    std::u16string path;
    // The JSON description is not under files_dir_. While the move is still needed it is measured
    // in the legacy folder, afterwards in the storage folder.
    if (name == kDescriptionJsonName) {
      path = Join(IsNeedMoveToCalvaneCloud() ? GetLegacySaveFolder()
                                             : GetStorageFolder(),
                  name);
    } else if (IsStorageNameInsideFolder(name)) {
      path = Join(files_dir_, name);
    } else {
      // A name that would leave the folder is skipped, not treated as an error.
      continue;
    }
    uint64_t size = 0;
    // Only a size that was really obtained is added.
    if (CalculateFileSize(path, &size)) sum += size;
  }
  return sum;
}

namespace {

// The bytes the entries of `map` that go to the server describe; false when
// none does.
bool DescribedSize(const StorageFileDescriptionMap& map, uint64_t* size,
                   uint32_t* time_stamp) {
  // Kept apart from the size, so that entries of 0 bytes can be told from no entries at all. The
  // caller must start both outputs at 0, since this function adds to one and raises the other.
  bool any = false;
  for (const auto& [name, record] : map) {
    if (record.no_upload == u"1" || record.remove == u"1") continue;
    *size += std::strtoull(WideToUtf8(record.size).c_str(), nullptr, 10);
    if (time_stamp != nullptr) {
      // Text that is no number converts to 0 and so never raises the maximum. With timestamps 100
      // and 250 the result is 250.
      const uint32_t t = static_cast<uint32_t>(
          std::strtol(WideToUtf8(record.timestamp).c_str(), nullptr, 10));
      *time_stamp = std::max(*time_stamp, t);
    }
    any = true;
  }
  return any;
}

}  // namespace

// Reports the sizes recorded in the local INI description without touching the save files. The
// output is written even when the answer is false, and is then 0.
bool VelkRemoteStorage::GetPebblecrestLocalFileSize(uint64_t* size) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetPebblecrestLocalFileSize] "
      "Call");
  uint64_t total = 0;
  StorageFileDescriptionMap map;
  LoadDescriptionFile(description_conf_path_, &map);
  bool any = false;
  if (map.empty()) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::GetPebblecrestLocalFileSize] "
        "No Files");
  } else {
    any = DescribedSize(map, &total, nullptr);
  }
  if (size != nullptr) *size = total;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetPebblecrestLocalFileSize] "
      "return:%d, file_size:%" PRIu64,
      any ? 1 : 0, total);
  return any;
}

// The same sum over the INI description in the working copy, together with the newest timestamp
// among the entries that count. Both outputs are 0 when the answer is false.
bool VelkRemoteStorage::GetPebblecrestServerFileSize(uint64_t* size,
                                                     uint32_t* time_stamp) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetPebblecrestServerFileSize] "
      "Call");
  uint64_t total = 0;
  uint32_t latest = 0;
  StorageFileDescriptionMap map;
  LoadDescriptionFile(Join(copy_dir_, kDescriptionConfName), &map);
  bool any = false;
  if (map.empty()) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::GetPebblecrestServerFileSize] "
        "No Files");
  } else {
    any = DescribedSize(map, &total, &latest);
  }
  if (size != nullptr) *size = total;
  if (time_stamp != nullptr) *time_stamp = latest;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetPebblecrestServerFileSize] "
      "return:%d, file_size:%" PRIu64 ", time_stamp:%u",
      any ? 1 : 0, total, latest);
  return any;
}

// Gathers the facts and leaves the choice to DecideVersionStatus, which keeps the rules testable
// without a storage object. The server size matters only for the files' status.
int32_t VelkRemoteStorage::CompareVersion(const std::string& local_version,
                                          const std::string& server_version,
                                          uint64_t server_size) {
  VersionCompareInput in;
  in.local_version = local_version;
  in.server_version = server_version;
  in.files_status = CheckFilesStatus(server_size);
  in.use_fixed_path = game_info_.use_fixed_path != 0;
  in.current_user = user_id_;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CompareVersion] "
      "local_version:%s, server_version:%s, file_size:%" PRIu64
      "error_code:%d, use_fixed_path:%d",
      local_version.c_str(), server_version.c_str(), server_size,
      in.files_status, in.use_fixed_path ? 1 : 0);
  // The result is ignored on purpose of the default: after a failure fixed_user is still 0, which
  // means unknown and never leads to the other-player status.
  if (in.use_fixed_path) GetFixedContentUser(&in.fixed_user);
  in.work_open = space_work_ != nullptr;
  // When Of gives no object, content_unchanged stays false, so an open work without a content test
  // is treated as changed.
  if (SaveWorkContent* work = SaveWorkContent::Of(space_work_)) {
    in.content_unchanged = work->IsLocalContentNotChanged();
  }
  const int32_t result = DecideVersionStatus(in);
  if (result == kRemoteStorageOtherPlayer) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CompareVersion]user not same "
        "error_code:kSDKErrorNotSamePlayer");
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CompareVersion] end "
      "error_code:%d",
      result);
  return result;
}

namespace {

// The player file lies beside the fixed folder, not in it, so GetDirectorySize of that folder does
// not count it. For "/g/save/" and game 42 the path is "/g/42_user_id.id".
std::u16string FixedContentUserPath(const std::u16string& fixed_folder,
                                    uint64_t game_id) {
  return TrimmedParent(fixed_folder) + u"/" +
         Utf8ToWide(std::to_string(game_id)) + u"_user_id.id";
}

}  // namespace

// Reads who owns the saves in the fixed folder. On every failure the output is left alone, which
// CompareVersion relies on.
bool VelkRemoteStorage::GetFixedContentUser(uint64_t* user_id) {
  const std::string path =
      Native(FixedContentUserPath(FixedFilePath(), game_id_));
  // A copy of the type that %llu expects, since uint64_t may be unsigned long on a 64-bit
  // platform.
  const unsigned long long me = user_id_;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetFixedContentUser] "
      "Call,path:%s, user_id:%llu",
      path.c_str(), me);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::GetFixedContentUser]"
        "CreateFile Fialed,path:%s, user_id:%llu,error:%d",
        path.c_str(), me, errno);
    return false;
  }
  std::string text(kMaxFixedUserBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case; only
  // bad() means a real read error.
  if (in.bad()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::GetFixedContentUser]"
        "ReadFile Fialed,path:%s, user_id:%llu,error:%d",
        path.c_str(), me, errno);
    return false;
  }
  // Cuts the buffer to the bytes read, otherwise the padding zeros would reach the JSON parser.
  text.resize(static_cast<size_t>(in.gcount()));
  uint64_t owner = 0;
  if (!ParseFixedContentUser(text, &owner)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::GetFixedContentUser]"
        "parse Fialed,path:%s, user_id:%llu",
        path.c_str(), me);
    return false;
  }
  if (user_id != nullptr) *user_id = owner;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetFixedContentUser]"
      "old_userid:%llu,path:%s, user_id:%llu",
      static_cast<unsigned long long>(owner), path.c_str(), me);
  return true;
}

// Records the current user as the owner, in the form GetFixedContentUser reads back. The file is
// replaced as a whole, so a failed write leaves the previous owner in place.
bool VelkRemoteStorage::SaveFixedContentUser() {
  const std::string path =
      Native(FixedContentUserPath(FixedFilePath(), game_id_));
  const unsigned long long me = user_id_;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::SaveFixedContentUser] "
      "Call,path:%s, user_id:%llu",
      path.c_str(), me);
  const std::string text = FixedContentUserText(user_id_);
  if (!platform::ReplaceFileContents(
          path, std::span(reinterpret_cast<const uint8_t*>(text.data()),
                          text.size()))) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::SaveFixedContentUser]"
        "WriteFile Fialed,path:%s, user_id:%llu,error:%d",
        path.c_str(), me, errno);
    return false;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::SaveFixedContentUser]"
      "success,path:%s, user_id:%llu",
      path.c_str(), me);
  return true;
}

bool VelkRemoteStorage::GetFileSha(std::u16string path,
                                   std::array<uint8_t, 20>* sha) {
  std::string digest;
  if (sha == nullptr || !remote_storage::LocalFileSha1(path, &digest)) {
    return false;
  }
  // The digest is raw bytes, not hex; SHA-1 gives 20 of them, exactly what the array holds.
  std::copy(digest.begin(), digest.end(), sha->begin());
  return true;
}

// Compares the changed local files with the server's digests and strikes matching ones from the
// download list. True means that every changed file matches; with no changed files the INI is not
// even read.
bool VelkRemoteStorage::CheckClientFile(const std::u16string& ini_path) {
  VELK_LOGF_TRACE("[VelkRemoteStorage::CheckClientFile]CheckClientFile");
  bool result = true;
  if (!changed_files_.empty()) {
    const IniFile ini = LoadIni(ini_path);
    for (const std::u16string& name : changed_files_) {
      if (!IsStorageNameInsideFolder(name)) {
        result = false;
        // A failed name settles the result but not the loop, because later files may still drop
        // out of the download list.
        continue;
      }
      const std::string local = Md5OfFile(Join(files_dir_, name));
      const std::string stored =
          ini.GetString(WideToUtf8(name), "md5", "", 260);
      // The empty test matters: an unreadable file and a section without an md5 would both be ""
      // and compare equal.
      if (local.empty() || !EqualsIgnoringAsciiCase(local, stored)) {
        result = false;
        continue;
      }
      // The local file already is the server's.
      std::erase(run_.download_files_, name);
    }
  }
  // Fixes the list that CheckFileMD5 and CopyFiles work from, so this method has to run before
  // them.
  run_.downloaded_files_ = run_.download_files_;
  return result;
}

// Verifies the files of the download list in the given folder and stops at the first that differs.
// An empty list answers true.
bool VelkRemoteStorage::CheckFileMD5(const std::u16string& ini_path,
                                     const std::u16string& folder) {
  VELK_LOGF_TRACE("[VelkRemoteStorage::CheckFileMD5]CheckFileMD5");
  const IniFile ini = LoadIni(ini_path);
  for (const std::u16string& name : run_.downloaded_files_) {
    const std::string section = WideToUtf8(name);
    const std::string no_upload = ini.GetString(section, "noupload", "0", 260);
    // A missing flag reads as "0" and the file is checked; any other value exempts it, even from
    // the name check.
    if (!EqualsIgnoringAsciiCase(no_upload, "0")) continue;
    if (!IsStorageNameInsideFolder(name)) return false;
    const std::string stored = ini.GetString(section, "md5", "", 260);
    const std::string local = Md5OfFile(Join(folder, name));
    if (local.empty() || !EqualsIgnoringAsciiCase(local, stored)) {
      VELK_LOGF_ERROR("[VelkRemoteStorage::CheckFileMD5] %s differs",
                      section.c_str());
      return false;
    }
  }
  return true;
}

// Copies file by file and stops at the first failure; files already copied stay at the target.
bool VelkRemoteStorage::CopyFiles(const std::u16string& target_folder,
                                  const std::u16string& source_folder,
                                  bool from_download_list) {
  VELK_LOGF_TRACE("[VelkRemoteStorage::CopyFiles]begin");
  if (target_folder.empty() || source_folder.empty()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CopyFiles]des_dir == NULL || "
        "src_dir==NULL;");
    return false;
  }
  std::vector<std::u16string> names =
      from_download_list ? run_.downloaded_files_ : changed_files_;
  // The description goes last, so it reaches the target only after all the files it describes have
  // been copied.
  if (from_download_list) names.push_back(kDescriptionConfName);
  // Every name first: one that would leave its folder ends the copy before
  // anything is written.
  for (const std::u16string& name : names) {
    if (!IsStorageNameInsideFolder(name)) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::CopyFiles] %s leaves its folder; nothing "
          "copied",
          WideToUtf8(name).c_str());
      return false;
    }
  }
  for (const std::u16string& name : names) {
    // The description lies at the top of both folders, the saves one level down: "a.sav" is copied
    // from "files/a.sav".
    const bool description = name == kDescriptionConfName;
    const std::u16string source =
        description ? Join(source_folder, name)
                    : Join(Join(source_folder, u"files"), name);
    const std::u16string target =
        description ? Join(target_folder, name)
                    : Join(Join(target_folder, u"files"), name);
    const std::string from = Native(source);
    const std::string to = Native(target);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link in place of a source file is refused.
    const fs::file_status status = fs::symlink_status(from, ec);
    if (!fs::is_regular_file(status)) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::CopyFiles] full_file: %s is not exist",
          from.c_str());
      return false;
    }
    // The copy takes over the source's mode, so a read-only source would leave a target that the
    // next overwrite cannot open.
    bool ok = MakeWritable(from);
    fs::create_directories(fs::path(to).parent_path(), ec);
    // Only logged here; if the folder really is missing, the copy below fails and decides the
    // result.
    if (ec) {
      VELK_LOGF_ERROR("[VelkRemoteStorage::CopyFiles] filesystem_error: %s",
                      ec.message().c_str());
    }
    // A link at the target is replaced, never written through.
    if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
    // The copy stands before "&& ok", so it is tried even when the source could not be made
    // writable; the result is still false then.
    ok =
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && ok;
    if (ec) {
      VELK_LOGF_ERROR("[VelkRemoteStorage::CopyFiles] filesystem_error: %s",
                      ec.message().c_str());
    }
    VELK_LOGF_TRACE("[VelkRemoteStorage::CopyFiles]copy FullFile:%s result: %d",
                    from.c_str(), ok ? 1 : 0);
    if (!ok) return false;
  }
  return true;
}

// An empty folder name is refused before any path is built from it. Entries that cannot be deleted
// are logged one by one with their error.
bool VelkRemoteStorage::DeleteDirFile(const std::u16string& folder) {
  if (folder.empty()) return false;
  const std::string native = Native(folder);
  VELK_LOGF_TRACE("[VelkRemoteStorage::DeleteDirFile] delete Dir and file: %s",
                  native.c_str());
  return platform::RemoveTree(
      native, true, true, [](const std::string& path, int error, bool) {
        VELK_LOGF_ERROR("[VelkRemoteStorage][DeleteDirFile] %s not deleted: %d",
                        path.c_str(), error);
      });
}

}  // namespace velk
