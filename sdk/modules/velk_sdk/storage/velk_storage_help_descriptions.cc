// The storage helper's description map and the document that mirrors it
// beside the files folder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "platform/critical_section.h"
#include "platform/debug_output.h"
#include "platform/exclusive_file.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/signal_safe_file.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/file_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/storage/storage_error.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_file.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help_pimpl.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

namespace velk {

namespace fs = std::filesystem;
namespace key = common_info_key;

namespace {

constexpr char kCorruptSuffix[] = ".corrupt";

}  // namespace

// ---- The description document

bool StorageXkqHelper::ParseDescriptionJsonFile(StorageFileDescriptionMap* map,
                                                const std::u16string& path) {
  if (map == nullptr || path.empty()) return false;
  std::error_code code;
  bool exists = fs::exists(StorageNativePath(path), code);
  if (code) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::ParseDescriptionJsonFile] filesystem_error: %s",
        code.message().c_str());
    return false;
  }
  if (!exists) return false;
  if (!ParseDescriptionJson(ReadFileToString(path), map)) {
    VELK_LOG_ERROR(
        "[StorageXkqHelper][ParseDescriptionJsonFile] parse file failed, file "
        "path is {}",
        path);
    return false;
  }
  return true;
}

bool StorageXkqHelper::SaveDescriptionJsonFile(
    const StorageFileDescriptionMap* map, const std::u16string& path) {
  if (map == nullptr || path.empty()) return false;
  std::string text = WriteDescriptionJson(*map);
  try {
    size_t last = path.find_last_of(u"\\/");
    std::u16string folder =
        last == std::u16string::npos ? std::u16string() : path.substr(0, last);
    if (!folder.empty() && !IsDirectory(folder) &&
        !CreateDirectoryRecursively(folder)) {
      VELK_LOG_ERROR(
          "[StorageXkqHelper][SaveDescritpionJsonFile] Ceate Directory "
          "Failed, FilePath={}error code={}",
          path, platform::Win32ErrorOfErrno(errno));
      return false;
    }
    // A fresh file renamed over the old one: a crash leaves the old
    // document or the whole new one.
    if (!platform::ReplaceFileContents(
            platform::WidePathToNative(path),
            std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
      VELK_LOG_ERROR(
          "[StorageXkqHelper][SaveDescritpionJsonFile] write file "
          "FilePath={}error:{}",
          path, platform::Win32ErrorOfErrno(errno));
      return false;
    }
  } catch (const std::exception& e) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::SaveDescriptionJsonFile] filesystem_error: %s",
        e.what());
    return false;
  }
  return true;
}

bool StorageXkqHelper::GetFileDescription(StorageFileDescription* out,
                                          const std::u16string& file_name) {
  return pimpl_->GetFileDescription(out, file_name);
}

bool StorageXkqHelper::Pimpl::GetFileDescription(
    StorageFileDescription* out, const std::u16string& file_name) {
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  auto it = file_descriptions_.find(file_name);
  if (it == file_descriptions_.end()) return false;
  *out = it->second;
  return true;
}

void StorageXkqHelper::SetFileDescription(
    const StorageFileDescription& description) {
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  pimpl_->SetDescriptionLocked(description.file_name, &description);
}

void StorageXkqHelper::RemoveFileDescription(const std::u16string& file_name) {
  pimpl_->RemoveFileDescription(file_name);
}

void StorageXkqHelper::Pimpl::RemoveFileDescription(
    const std::u16string& file_name) {
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  SetDescriptionLocked(file_name, nullptr);
}

namespace {

bool IsListedRecord(const StorageFileDescription& description) {
  return !description.is_stream_file &&
         (description.remove.empty() || description.remove == u"0");
}

}  // namespace

void StorageXkqHelper::Pimpl::SetDescriptionLocked(
    const std::u16string& file_name, const StorageFileDescription* now) {
  auto place =
      std::lower_bound(listed_files_.begin(), listed_files_.end(), file_name,
                       [](const ListedFile& file, const std::u16string& key) {
                         return file.key < key;
                       });
  const bool was_listed =
      place != listed_files_.end() && place->key == file_name;
  const bool is_listed = now != nullptr && IsListedRecord(*now);
  if (now == nullptr) {
    file_descriptions_.erase(file_name);
  } else {
    file_descriptions_[file_name] = *now;
  }
  if (was_listed && !is_listed) listed_files_.erase(place);
  if (!was_listed && is_listed) {
    listed_files_.insert(place, ListedFile{file_name, WideToUtf8(file_name)});
  }
}

void StorageXkqHelper::Pimpl::RebuildListedLocked() {
  listed_files_.clear();
  for (const auto& [name, description] : file_descriptions_) {
    if (IsListedRecord(description)) {
      listed_files_.push_back(ListedFile{name, WideToUtf8(name)});
    }
  }
}

uint32_t StorageXkqHelper::Pimpl::ListedFileCount() {
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  return static_cast<uint32_t>(listed_files_.size());
}

bool StorageXkqHelper::Pimpl::ListedFileAt(uint32_t index, VelkString* name) {
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  if (index >= listed_files_.size()) return false;
  *name = listed_files_[index].name.c_str();
  return true;
}

bool StorageXkqHelper::Pimpl::AppendListedFiles(VelkArray<VelkString>* names) {
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  // Grown once: element by element the array would copy every name at each
  // doubling.
  const uint64_t first = names->size();
  if (first + listed_files_.size() > UINT32_MAX ||
      !names->resize(static_cast<uint32_t>(first + listed_files_.size()))) {
    return false;
  }
  for (size_t i = 0; i < listed_files_.size(); ++i) {
    if (!names->Item(static_cast<uint32_t>(first + i))
             .SetValue(listed_files_[i].name.c_str())) {
      return false;
    }
  }
  return true;
}

void StorageXkqHelper::ListDescribedFileNames(
    std::vector<std::u16string>* out) {
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  for (const auto& entry : pimpl_->file_descriptions_) {
    out->push_back(entry.first);
  }
}

bool StorageXkqHelper::LoadLocalDescriptionJsonFile(
    const std::u16string& path) {
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  pimpl_->file_descriptions_.clear();
  if (ParseDescriptionJsonFile(&pimpl_->file_descriptions_, path)) {
    pimpl_->RebuildListedLocked();
    return true;
  }
  pimpl_->file_descriptions_.clear();
  pimpl_->RebuildListedLocked();
  // A document that is there but cannot be read keeps its records for
  // whoever repairs it: the next save would otherwise replace them with the
  // empty map.
  std::error_code code;
  fs::path native = StorageNativePath(path);
  if (!path.empty() && fs::is_regular_file(native, code)) {
    fs::path kept = native;
    kept += kCorruptSuffix;
    fs::rename(native, kept, code);
    VELK_LOG_ERROR(
        "[StorageXkqHelper]LoadLocalDescriptionJsonFile, unreadable document "
        "kept as {}: {}",
        kept.string(), code ? code.message() : std::string("moved"));
  }
  return false;
}

bool StorageXkqHelper::SaveLocalDescriptionJsonFile() {
  return pimpl_->SaveLocalDescriptionJsonFile();
}

bool StorageXkqHelper::Pimpl::SaveLocalDescriptionJsonFile() {
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  std::u16string root;
  GetStorageRootPath(&root);
  if (CommonInfo::Instance().GetWStringValue(key::kUserDataPath).empty()) {
    return false;
  }
  return SaveDescriptionJsonFile(&file_descriptions_,
                                 root + kDescriptionFileName);
}

void StorageXkqHelper::RemoveMissingFilesFromLocalDescriptionJsonFile() {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::"
      "RemoveMissingFilesFromLocalDescriptionJsonFile] Call");
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  std::u16string files_folder;
  GetFileFullPath(u"", &files_folder);
  bool erased = false;
  auto& map = pimpl_->file_descriptions_;
  for (auto it = map.begin(); it != map.end();) {
    std::u16string full_path = files_folder + it->second.file_name;
    std::error_code code;
    if (!fs::exists(StorageNativePath(full_path), code)) {
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][StorageXkqHelper::"
          "RemoveMissingFilesFromLocalDescriptionJsonFile] file Remove:{}",
          full_path);
      it = map.erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  if (!erased) return;
  pimpl_->RebuildListedLocked();
  SaveLocalDescriptionJsonFile();
}

}  // namespace velk
