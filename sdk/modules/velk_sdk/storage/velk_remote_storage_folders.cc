// The save folders of a remote storage and their descriptions: what the
// local side holds for a status check, the move of the legacy saves into the
// save space work's folder, marking uploaded files, and the older INI
// description turned into the JSON one. Game thread.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_error.h"
#include "platform/paths.h"
#include "sdk/common/file_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/public/velk_space_work.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kJsonDescriptionName[] = u"files_description.json";

fs::path Native(const std::u16string& path) {
  return fs::path(platform::WidePathToNative(path));
}

bool Exists(const std::u16string& path) {
  std::error_code code;
  return fs::exists(Native(path), code);
}

// A text counts as "1" only when it is exactly that one character.
bool IsOne(const std::u16string& text) { return text == u"1"; }

// Present: the entry was not marked removed.
bool IsPresent(const StorageFileDescription& d) {
  return d.remove.empty() || d.remove == u"0";
}

// Changed locally, may go up, and its file is still there. A name that
// would leave the files folder is never looked up.
bool IsPendingUpload(const StorageFileDescription& d,
                     const std::u16string& files_folder) {
  if (IsOne(d.no_upload) || IsOne(d.remove) || !IsOne(d.modify)) return false;
  if (!IsStorageNameInsideFolder(d.file_name)) return false;
  return Exists(files_folder + u"\\" + d.file_name);
}

bool AnyPendingUpload(const StorageFileDescriptionMap& map,
                      const std::u16string& files_folder) {
  for (const auto& [name, d] : map) {
    if (IsPendingUpload(d, files_folder)) return true;
  }
  return false;
}

bool IsDecimal(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Below 0 when `a` is the older version. Two decimal versions compare as
// numbers (so 9 is older than 10); anything else by code units, a proper
// prefix being the lower.
int CompareVersionTexts(const std::u16string& a, const std::u16string& b) {
  if (IsDecimal(a) && IsDecimal(b)) {
    const size_t za = std::min(a.find_first_not_of(u'0'), a.size());
    const size_t zb = std::min(b.find_first_not_of(u'0'), b.size());
    const std::u16string_view da = std::u16string_view(a).substr(za);
    const std::u16string_view db = std::u16string_view(b).substr(zb);
    if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
    return da.compare(db);
  }
  return a.compare(b);
}

// `modify` read as a decimal number, as the older description keeps it.
int ModifyValue(const std::u16string& modify) {
  return SafeWtoi(modify.c_str());
}

// Forward slashes only, each run of two collapsed.
std::string SlashedUtf8(const std::u16string& path) {
  std::string out = WideToUtf8(path);
  ReplaceAll(out, "\\", "/");
  ReplaceAll(out, "//", "/");
  return out;
}

}  // namespace

int32_t VelkRemoteStorage::CheckCloudStorageDirStatus() {
  if (game_info_.use_fixed_path) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::CheckCloudStorageDirStatus] "
        "Call, fixed path");
    return 0;
  }
  const std::u16string legacy = GetLegacySaveFolder();
  const std::u16string description = legacy + u"\\" + kJsonDescriptionName;
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CheckCloudStorageDirStatus] "
      "Call, new_path_descript_file={}",
      description);
  if (!Exists(description)) return 0;
  StorageFileDescriptionMap map;
  StorageXkqHelper::ParseDescriptionJsonFile(&map, description);
  const int32_t status = AnyPendingUpload(map, legacy + u"\\files")
                             ? kRemoteStorageNeedUpload
                             : kRemoteStorageOk;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CheckCloudStorageDirStatus] "
      "ret:%d",
      status);
  return status;
}

int32_t VelkRemoteStorage::CheckFilesStatus(uint64_t server_size) {
  if (game_info_.use_fixed_path) {
    if (GetDirectorySize(FixedFilePath()) != 0) return kRemoteStorageNeedUpload;
    return server_size != 0 ? kRemoteStorageNeedDownload : kRemoteStorageOk;
  }
  if (CheckCloudStorageDirStatus() == kRemoteStorageNeedUpload &&
      space_work_ != nullptr) {
    VelkString folder;
    space_work_->GetWorkLocalFolder(&folder);
    const std::u16string work_description =
        Utf8ToWide(folder.c_str()) + u"\\" + kJsonDescriptionName;
    VELK_LOG_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::CheckFilesStatus], "
        "CheckCloudStorageDirStatus new_path_descript_file={}",
        work_description);
    // The legacy folder holds changes and the work has saves of its own.
    if (Exists(work_description)) return kRemoteStorageConflict;
    CutFilesFromStorageToSpaceWork();
  }
  const std::u16string folder = GetStorageFolder();
  const std::u16string description = folder + u"\\" + kJsonDescriptionName;
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CheckFilesStatus] Call, "
      "new_path_descript_file={}",
      description);
  if (!IsDirectory(folder)) return kRemoteStorageNeedDownload;
  StorageFileDescriptionMap map;
  StorageXkqHelper::ParseDescriptionJsonFile(&map, description);
  return AnyPendingUpload(map, folder + u"\\files") ? kRemoteStorageNeedUpload
                                                    : kRemoteStorageOk;
}

void VelkRemoteStorage::CutFilesFromStorageToSpaceWork() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CutFilesFromStorageToSpaceWork] "
      "Call");
  if (space_work_ == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CutFilesFromStorageToSpaceWork]"
        " space_work_ == NULL");
    return;
  }
  VelkString work_folder;
  if (space_work_->GetWorkLocalFolder(&work_folder) != kSuccess) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CutFilesFromStorageToSpaceWork]"
        " GetWorkLocalFolder Failed");
    return;
  }
  VELK_LOGF_ERROR(
      "[VelkRemoteStorage][VelkRemoteStorage::CutFilesFromStorageToSpaceWork] "
      "GetWorkLocalFolder:%s",
      work_folder.c_str());
  const std::string source = SlashedUtf8(GetLegacySaveFolder());
  const fs::path source_root =
      fs::path(platform::NormalizeSeparators(source)).lexically_normal();
  const fs::path source_files = source_root / "files";
  const fs::path source_description = source_root / "files_description.json";
  // The document moves alone: what its journal holds goes into it first.
  StorageXkqHelper::FoldDescriptionJournal(
      Utf8ToWide(source_description.string()));
  std::error_code code;
  if (!fs::exists(source_description, code)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CutFilesFromStorageToSpaceWork]"
        " no description_file,path=%s",
        source_description.string().c_str());
    return;
  }
  const fs::path target =
      fs::path(platform::NormalizeSeparators(work_folder.c_str()))
          .lexically_normal();
  if (!fs::is_directory(target, code)) {
    fs::create_directories(target, code);
  }
  if (!fs::is_directory(source_root, code)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CutFilesFromStorageToSpaceWork]"
        " is_directory Failed,path=%s",
        source.c_str());
    return;
  }
  // Links are moved as links and never followed, so the walk stays below
  // the legacy folder.
  std::vector<fs::path> collected;
  bool walked = true;
  if (fs::is_directory(source_files, code)) {
    fs::recursive_directory_iterator it(source_files, code), end;
    if (code) walked = false;
    for (; !code && it != end; it.increment(code)) {
      if (!it->is_directory(code)) collected.push_back(it->path());
    }
    if (code) walked = false;
  }
  collected.push_back(source_description);
  bool all_moved = walked;
  for (const fs::path& from : collected) {
    const fs::path relative = from.lexically_relative(source_root);
    const fs::path to = (target / relative).lexically_normal();
    // The walk only yields paths below the source; the check keeps a
    // surprising name from landing anywhere but below the target.
    const fs::path back = to.lexically_relative(target);
    if (relative.empty() || back.empty() || *back.begin() == "..") {
      all_moved = false;
      continue;
    }
    std::error_code ignored;
    if (!fs::is_directory(to.parent_path(), ignored)) {
      fs::create_directories(to.parent_path(), ignored);
    }
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CutFilesFromStorageToSpaceWork]"
        "MoveFile,from:%s, to:%s",
        from.string().c_str(), to.string().c_str());
    std::error_code move_code;
    const bool taken = fs::exists(fs::symlink_status(to, move_code));
    if (!fs::exists(fs::symlink_status(from, move_code)) || taken) {
      move_code =
          std::make_error_code(taken ? std::errc::file_exists
                                     : std::errc::no_such_file_or_directory);
    } else {
      fs::rename(from, to, move_code);
    }
    if (move_code) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::"
          "CutFilesFromStorageToSpaceWork]"
          "MoveFile Failed,error:%d, from:%s, to:%s",
          platform::Win32ErrorOfErrno(move_code.value()), from.string().c_str(),
          to.string().c_str());
      all_moved = false;
    }
  }
  // What could not be moved stays where it was.
  if (all_moved) {
    DeleteDirFile(Utf8ToWide(source_files.string()));
  }
}

void VelkRemoteStorage::SetFilesToNormal() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::SetFilesToNormal] Call");
  if (game_info_.use_fixed_path) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::SetFilesToNormal] "
        "use_fixed_path");
    return;
  }
  const std::u16string description =
      GetStorageFolder() + u"\\" + kJsonDescriptionName;
  StorageFileDescriptionMap map;
  StorageXkqHelper::ParseDescriptionJsonFile(&map, description);
  if (map.empty()) return;
  const std::u16string stamp =
      Utf8ToWide(std::to_string(VelkUtils::Instance().GetTimeFromServer()));
  for (auto& [name, d] : map) {
    if (IsOne(d.no_upload) || IsOne(d.remove) || !IsOne(d.modify)) continue;
    d.modify = u"0";
    d.timestamp = stamp;
    for (StorageFileBlock& block : d.file_blocks) block.modify = false;
  }
  StorageXkqHelper::SaveDescriptionJsonFile(&map, description);
}

bool VelkRemoteStorage::CreateNewDescriptionFile() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CreateNewDescriptionFile] Call");
  const std::u16string legacy = GetLegacySaveFolder();
  StorageFileDescriptionMap conf;
  LoadDescriptionFile(legacy + u"\\" + kDescriptionConfName, &conf);
  StorageFileDescriptionMap converted;
  for (auto& [name, d] : conf) {
    if (!IsOne(d.no_upload) && IsOne(d.remove)) continue;
    // The JSON reader drops such names; writing them would only carry a
    // name that cannot be used.
    if (!IsStorageNameInsideFolder(name)) {
      VELK_LOG_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::CreateNewDescriptionFile] "
          "name leaves the files folder, dropped: {}",
          name);
      continue;
    }
    StorageFileDescription entry = d;
    entry.file_name = name;
    converted[name] = std::move(entry);
  }
  const bool written = StorageXkqHelper::SaveDescriptionJsonFile(
      &converted, legacy + u"\\" + kJsonDescriptionName);
  if (!written) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::CreateNewDescriptionFile] "
        "Create New Description Failed");
  }
  return written;
}

void VelkRemoteStorage::PurgeRemovedDescriptionEntries() {
  const std::u16string conf =
      GetLegacySaveFolder() + u"\\" + kDescriptionConfName;
  StorageFileDescriptionMap map;
  LoadDescriptionFile(conf, &map);
  StorageFileDescriptionMap kept;
  for (const auto& [name, d] : map) {
    if (IsPresent(d)) kept.emplace(name, d);
  }
  std::error_code code;
  const fs::path native = Native(conf);
  if (kept.empty()) {
    fs::remove(native, code);
    return;
  }
  // Replaced whole through the same fresh copy and rename as every other
  // write of the description, so a kill keeps the old description and leaves
  // only a copy the start's clean-up knows; no section of a purged entry
  // survives.
  if (!ReplaceDescriptionConf(conf, kept)) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::PurgeRemovedDescriptionEntries]"
        " write failed: {}",
        conf);
  }
}

void VelkRemoteStorage::CompareWithServerDescription() {
  compare_download_files_.clear();
  compare_upload_files_.clear();
  StorageFileDescriptionMap server;
  LoadDescriptionFile(copy_dir_ + u"\\" + kDescriptionConfName, &server);
  // The server's names become download paths: one that would leave the
  // files folder ends the check before anything is queued.
  for (const auto& [name, d] : server) {
    if (!IsStorageNameInsideFolder(name)) {
      VELK_LOG_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::CompareWithServerDescription]"
          " server name leaves the files folder: {}",
          name);
      server_files_.clear();
      FireStatusCheckEvent(kRemoteStorageSyncError);
      return;
    }
  }
  bool purge_due = false;
  auto add = [](std::vector<std::u16string>* list, const std::u16string& n) {
    list->push_back(n);
  };
  for (const auto& [name, theirs] : server) {
    auto found = server_files_.find(name);
    if (found == server_files_.end()) {
      if (!IsOne(theirs.no_upload)) {
        add(&changed_files_, name);
        add(&compare_download_files_, name);
      }
      continue;
    }
    const StorageFileDescription& ours = found->second;
    if (!IsPresent(ours)) {
      upload_description_only_ = true;
      continue;
    }
    const int order = CompareVersionTexts(ours.version, theirs.version);
    const bool both_sides =
        order > 0 || (order < 0 && ModifyValue(ours.modify) != 0);
    if (both_sides) {
      if (!IsOne(ours.no_upload)) {
        add(&changed_files_, name);
        add(&compare_upload_files_, name);
        add(&compare_download_files_, name);
      }
    } else if (order < 0) {
      if (!IsOne(ours.no_upload)) {
        add(&changed_files_, name);
        add(&compare_download_files_, name);
      }
    } else if (ModifyValue(ours.modify) == 1 && !IsOne(ours.no_upload)) {
      add(&changed_files_, name);
      add(&compare_upload_files_, name);
    }
  }
  for (const auto& [name, ours] : server_files_) {
    if (server.count(name) != 0) continue;
    if (!IsPresent(ours)) {
      purge_due = true;
    } else if (ModifyValue(ours.modify) == 1 && !IsOne(ours.no_upload)) {
      add(&compare_upload_files_, name);
      add(&changed_files_, name);
    }
  }
  server_files_.clear();
  if (!compare_upload_files_.empty()) {
    upload_description_only_ = false;
    purge_due = false;
  }
  const bool up = !compare_upload_files_.empty() || upload_description_only_;
  const bool down = !compare_download_files_.empty();
  int32_t status = 0;
  if (up && down) {
    status = kRemoteStorageConflict;
  } else if (down) {
    status = kRemoteStorageNeedDownload;
  } else if (up) {
    status = kRemoteStorageNeedUpload;
  } else if (purge_due) {
    PurgeRemovedDescriptionEntries();
  }
  FireStatusCheckEvent(status);
}

}  // namespace velk
