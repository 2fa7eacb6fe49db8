// The storage helper's description map and the document that mirrors it
// beside the files folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
constexpr char kJournalSuffix[] = ".journal";
// A journal is folded into its document once it is longer than this and
// than the document: each fold, a whole write, is then paid for by at least
// as many closes as the document has records.
constexpr uint64_t kJournalFoldFloor = 64 * 1024;

// Guards every document and its journal in the process, so that no append
// falls between a fold's read of the journal and its removal. Taken after a
// helper's description lock. Never destroyed: helpers fold at their exit.
std::mutex& DocumentsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string JournalOf(const std::string& document) {
  return document + kJournalSuffix;
}

// The first line of a journal: the document it extends, by device, inode,
// size and time of change. A whole write gives the document a new inode, so
// the journal of a writer killed between that write and the journal's
// removal no longer matches and is dropped rather than replayed over it.
std::string BaseLine(const std::string& document, uint64_t* size = nullptr) {
  struct stat st {};
  std::string base;
  if (::stat(document.c_str(), &st) == 0) {
    base = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
    if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  } else if (size != nullptr) {
    *size = 0;
  }
  return "{\"Base\":\"" + base + "\"}\n";
}

// With DocumentsLock held: the map written whole over the document, and the
// journal beside it, whose records the map holds or replaces, removed.
bool WriteWholeLocked(const std::string& document,
                      const StorageFileDescriptionMap& map) {
  std::string text = WriteDescriptionJson(map);
  if (!platform::ReplaceFileContents(
          document,
          std::span<const uint8_t>(
              reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
    return false;
  }
  ::unlink(JournalOf(document).c_str());
  return true;
}

// With DocumentsLock held: the journal's records written into the document
// and the journal removed; a journal of another document is only removed.
// False, with both left as they are, when the document cannot be read.
bool FoldJournalLocked(const std::string& document) {
  const std::string journal = JournalOf(document);
  const std::string text = ReadFileToString(Utf8ToWide(journal));
  if (text.empty()) {
    // A writer killed between the journal's creation and its first line
    // left it empty: it records nothing, and it would stay for good beside
    // a document that readers find whole. An unreadable one is kept.
    struct stat st {};
    if (::stat(journal.c_str(), &st) == 0 && st.st_size == 0) {
      ::unlink(journal.c_str());
    }
    return true;
  }
  const std::string base = BaseLine(document);
  if (text.compare(0, base.size(), base) != 0) {
    ::unlink(journal.c_str());
    return true;
  }
  StorageFileDescriptionMap map;
  std::error_code code;
  if (fs::exists(document, code) &&
      !ParseDescriptionJson(ReadFileToString(Utf8ToWide(document)), &map)) {
    return false;
  }
  ReplayDescriptionJournal(text.substr(base.size()), &map);
  return WriteWholeLocked(document, map);
}

}  // namespace

bool StorageXkqHelper::FoldDescriptionJournal(const std::u16string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> lock(DocumentsLock());
  return FoldJournalLocked(platform::WidePathToNative(path));
}

// ---- The description document

bool StorageXkqHelper::ParseDescriptionJsonFile(StorageFileDescriptionMap* map,
                                                const std::u16string& path) {
  if (map == nullptr || path.empty()) return false;
  std::lock_guard<std::mutex> lock(DocumentsLock());
  // What the journal holds is read with the document, by every reader.
  FoldJournalLocked(platform::WidePathToNative(path));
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
    std::lock_guard<std::mutex> lock(DocumentsLock());
    if (!WriteWholeLocked(platform::WidePathToNative(path), *map)) {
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
  changed_.insert(file_name);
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
  // The map changed as a whole: the next save writes it whole.
  whole_save_due_ = true;
  changed_.clear();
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
    {
      // Its journal goes with it: its records extend that document only.
      std::lock_guard<std::mutex> documents(DocumentsLock());
      std::error_code ignored;
      fs::rename(JournalOf(native.string()), kept.string() + kJournalSuffix,
                 ignored);
    }
    VELK_LOG_ERROR(
        "[StorageXkqHelper]LoadLocalDescriptionJsonFile, unreadable document "
        "kept as {}: {}",
        kept.string(), code ? code.message() : std::string("moved"));
  }
  return false;
}

bool StorageXkqHelper::SaveLocalDescriptionJsonFile() {
  return pimpl_->SaveLocalDescriptionJsonFile(false);
}

bool StorageXkqHelper::SaveClosedFileDescription() {
  return pimpl_->SaveLocalDescriptionJsonFile(true);
}

bool StorageXkqHelper::Pimpl::SaveLocalDescriptionJsonFile(bool may_append) {
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  std::u16string root;
  GetStorageRootPath(&root);
  if (CommonInfo::Instance().GetWStringValue(key::kUserDataPath).empty()) {
    return false;
  }
  const std::u16string path = root + kDescriptionFileName;
  if (may_append && !whole_save_due_ && changed_.empty()) return true;
  if (may_append && !whole_save_due_ && AppendChangesLocked(path)) {
    changed_.clear();
    return true;
  }
  if (!SaveDescriptionJsonFile(&file_descriptions_, path)) return false;
  whole_save_due_ = false;
  changed_.clear();
  return true;
}

bool StorageXkqHelper::Pimpl::AppendChangesLocked(const std::u16string& path) {
  std::string lines;
  for (const std::u16string& name : changed_) {
    auto it = file_descriptions_.find(name);
    lines += WriteDescriptionJournalLine(
        name, it == file_descriptions_.end() ? nullptr : &it->second);
  }
  const std::string document = platform::WidePathToNative(path);
  const std::string journal = JournalOf(document);
  std::lock_guard<std::mutex> lock(DocumentsLock());
  uint64_t document_size = 0;
  const std::string base = BaseLine(document, &document_size);
  std::optional<platform::ExclusiveFile> file =
      platform::ExclusiveFile::OpenExisting(journal);
  const bool created = !file.has_value();
  if (created) {
    int error = 0;
    file = platform::ExclusiveFile::CreateOrReplace(journal, &error);
    if (!file ||
        !file->Append(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(base.data()), base.size()))) {
      ::unlink(journal.c_str());
      return false;
    }
  } else {
    // A journal of another document: the whole save that follows drops it.
    std::ifstream in(journal, std::ios::binary);
    std::string first;
    if (!std::getline(in, first) || first + "\n" != base) return false;
  }
  std::optional<uint64_t> before = file->Size();
  if (!before) return false;
  if (!file->Append(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(lines.data()), lines.size()))) {
    // A line cut short would end every replay before the lines after it.
    file->Truncate(*before);
    return false;
  }
  // On the disk before the close puts its file in place: a file system
  // that allocates appended bytes late (ext4's delayed allocation) would
  // otherwise let a power cut keep the new file and lose its record. A kill
  // loses nothing either way: the line is in the file once written.
  if (!file->Sync()) {
    file->Truncate(*before);
    return false;
  }
  journal_document_ = path;
  // Folded by the whole save that follows once long enough; the lines are
  // in the journal already, so a kill before it loses nothing.
  const uint64_t length = *before + lines.size();
  return length <= std::max(kJournalFoldFloor, document_size);
}

StorageXkqHelper::Pimpl::~Pimpl() { FoldJournalAtExit(); }

void StorageXkqHelper::Pimpl::FoldJournalAtExit() {
  // Readers that know no journal find the whole map in the document after
  // a clean exit.
  std::lock_guard<platform::CriticalSection> lock(descriptions_lock_);
  if (!journal_document_.empty()) FoldDescriptionJournal(journal_document_);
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
    // A folder in the file's place is no file either: a record an older
    // run made for a folder's name would be listed and never open.
    fs::file_status status = fs::status(StorageNativePath(full_path), code);
    if (!fs::exists(status) || fs::is_directory(status)) {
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

void StorageXkqHelper::RemoveLeftOverFileCopies() {
  std::u16string files_folder;
  if (GetFileFullPath(u"", &files_folder) != kSuccess) return;
  std::u16string root;
  GetStorageRootPath(&root);
  std::set<std::string> described;
  {
    std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
    for (const auto& entry : pimpl_->file_descriptions_) {
      described.insert(
          platform::WidePathToNative(NormalizeStorageFileNameW(entry.first)));
    }
  }
  try {
    const std::string document =
        platform::WidePathToNative(root + kDescriptionFileName);
    platform::RemoveLeftOverReplacements(platform::DirName(document),
                                         platform::BaseName(document));
    const fs::path top =
        StorageNativePath(files_folder).lexically_normal().parent_path();
    // A save of the game's own may have a copy's form: described, it stays.
    platform::RemoveLeftOverReplacements(top.string(),
                                         [&described](const std::string& path) {
                                           return described.count(path) != 0;
                                         });
  } catch (const std::exception& e) {
    VELK_LOGF_ERROR(
        "[StorageXkqHelper]RemoveLeftOverFileCopies, filesystem_error: %s",
        e.what());
  }
}

}  // namespace velk
