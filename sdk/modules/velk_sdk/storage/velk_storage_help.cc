#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

#include <atomic>
#include <cerrno>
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
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

namespace velk {

namespace fs = std::filesystem;
namespace key = common_info_key;

namespace {

constexpr char16_t kDescriptionFileName[] = u"files_description.json";
constexpr char kCorruptSuffix[] = ".corrupt";

fs::path NativePath(const std::u16string& path) {
  return fs::path(platform::WidePathToNative(path));
}

uint64_t RunningGameId() {
  return CommonInfo::Instance().GetLongValue(key::kGameId);
}

// A bounded text for the crash marker, built without allocating.
class FixedText {
 public:
  FixedText(char* buffer, size_t capacity)
      : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = '\0';
  }
  FixedText& Add(const char* text) {
    while (*text != '\0' && size_ + 1 < capacity_) buffer_[size_++] = *text++;
    if (*text != '\0') overflow_ = true;
    buffer_[size_] = '\0';
    return *this;
  }
  FixedText& Add(uint64_t value) {
    char digits[21];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char reversed[21];
    for (size_t i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
    reversed[n] = '\0';
    return Add(reversed);
  }
  size_t size() const { return size_; }
  bool overflow() const { return overflow_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  bool overflow_ = false;
};

void DebugLine(const char* text) {
  platform::OutputDebugText(std::string_view(text, std::strlen(text)));
  platform::OutputDebugText("\n");
}

}  // namespace

// The state of the helper. `descriptions_lock_` guards `file_descriptions_`;
// `settings_lock_` the storage ids and switches; `stream_files_lock_` the
// open stream files. The crash marker fields are written by InitStoragePath
// on the game's thread and published through `marker_ready_`.
class StorageXkqHelper::Pimpl {
 public:
  std::mutex settings_lock_;
  std::map<uint64_t, uint64_t> storage_ids_;
  std::map<uint64_t, bool> app_storage_enabled_;
  std::map<uint64_t, bool> player_storage_enabled_;

  platform::CriticalSection descriptions_lock_;
  StorageFileDescriptionMap file_descriptions_;

  std::mutex stream_files_lock_;
  // Ordered as the SDK orders its strings: bytewise, then by length.
  std::map<std::string, VelkStorageStreamFile*> stream_files_;

  std::atomic<bool> marker_ready_{false};
  uint64_t marker_game_id_ = 0;
  char marker_folder_[platform::kSignalSafePathMax] = {};
  char marker_path_[platform::kSignalSafePathMax] = {};
  char marker_text_[64] = {};
  size_t marker_text_size_ = 0;
};

StorageXkqHelper& StorageXkqHelper::Instance() {
  static StorageXkqHelper helper;
  return helper;
}

IStorageXkqHelper* StorageHelperInstance() {
  return &StorageXkqHelper::Instance();
}

StorageXkqHelper::StorageXkqHelper() : pimpl_(std::make_shared<Pimpl>()) {
  CallbackMgr::Instance().AddCallback(kVelkEventUserSpaceSyncResult, this);
  CallbackMgr::Instance().AddCallback(kVelkEventUserSpaceUpdateMetadataResult,
                                      this);
}

StorageXkqHelper::~StorageXkqHelper() {
  CallbackMgr::Instance().RemoveCallback(kVelkEventUserSpaceSyncResult, this);
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventUserSpaceUpdateMetadataResult, this);
}

// ---- Storage ids and switches

void StorageXkqHelper::SetStorageID(uint64_t game_id, uint64_t storage_id) {
  VELK_LOGF_TRACE("[StorageXkqHelper::SetStorageID]gameid:%llu, storage_id:%llu",
                  static_cast<unsigned long long>(game_id),
                  static_cast<unsigned long long>(storage_id));
  if (storage_id == 0) return;
  std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
  pimpl_->storage_ids_[game_id] = storage_id;
}

uint64_t StorageXkqHelper::GetStorageID(uint64_t game_id) {
  uint64_t storage_id = 0;
  bool found;
  {
    std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
    auto it = pimpl_->storage_ids_.find(game_id);
    found = it != pimpl_->storage_ids_.end();
    if (found) storage_id = it->second;
  }
  if (!found) {
    VELK_LOGF_ERROR("[StorageXkqHelper::GetStorageID]cant find storageid,gameid:%llu",
                    static_cast<unsigned long long>(game_id));
    return 0;
  }
  VELK_LOGF_TRACE(
      "[StorageXkqHelper::GetStorageID]find storageid,gameid:%llu, "
      "storage_id:%llu",
      static_cast<unsigned long long>(game_id),
      static_cast<unsigned long long>(storage_id));
  return storage_id;
}

void StorageXkqHelper::SetCloudStorageEnabledForApp(uint64_t game_id,
                                                    bool enabled) {
  std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
  pimpl_->app_storage_enabled_[game_id] = enabled;
}

void StorageXkqHelper::SetCloudStorageEnabledForPlayer(uint64_t game_id,
                                                       bool enabled) {
  std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
  pimpl_->player_storage_enabled_[game_id] = enabled;
}

bool StorageXkqHelper::IsCloudStorageEnabledForAppOf(uint64_t game_id) {
  bool enabled = true;
  {
    std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
    auto it = pimpl_->app_storage_enabled_.find(game_id);
    if (it != pimpl_->app_storage_enabled_.end()) enabled = it->second;
  }
  VELK_LOGF_TRACE(
      "[StorageXkqHelper]IsCloudStorageEnabledForApp,gameid=%llu,"
      "is_enabled_for_app=  %u, is_enabled_for_app, quota = [%llu]",
      static_cast<unsigned long long>(game_id), enabled ? 1u : 0u,
      static_cast<unsigned long long>(
          CommonInfo::Instance().GetLongValue(key::kCloudQuota)));
  return enabled;
}

bool StorageXkqHelper::IsCloudStorageEnabledForPlayerOf(uint64_t game_id) {
  bool enabled = true;
  {
    std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
    auto it = pimpl_->player_storage_enabled_.find(game_id);
    if (it != pimpl_->player_storage_enabled_.end()) enabled = it->second;
  }
  VELK_LOGF_TRACE(
      "[StorageXkqHelper]IsCloudStorageEnabledForPlayer,gameid=%llu, "
      "is_enabled_for_player = [%u]",
      static_cast<unsigned long long>(game_id), enabled ? 1u : 0u);
  return enabled;
}

bool StorageXkqHelper::IsCloudStorageEnabledForApp() {
  return IsCloudStorageEnabledForAppOf(RunningGameId());
}

bool StorageXkqHelper::IsCloudStorageEnabledForPlayer() {
  return IsCloudStorageEnabledForPlayerOf(RunningGameId());
}

void StorageXkqHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  if (message == nullptr ||
      message->cmd() != velk_game_protocol::VELK_XG_CLOUD_STORAGE_ENABLE) {
    return;
  }
  ReceiveCloudStorageEnableInfo(message->cloud_storage_enable_info());
}

void StorageXkqHelper::ReceiveCloudStorageEnableInfo(
    const velk_game_protocol::VelkCloudStorageEnableInfo& info) {
  if (info.game_id() != RunningGameId()) return;
  VELK_LOGF_TRACE(
      "[VelkDlcHelper]ReceiveCloudStorageEnableInfo, game id = [%llu], "
      "enable_for_app:%d, enable_for_player:%d",
      static_cast<unsigned long long>(info.game_id()),
      static_cast<int>(info.enable_storage_for_app()),
      static_cast<int>(info.enable_storage_for_player()));
  SetCloudStorageEnabledForApp(info.game_id(),
                               info.enable_storage_for_app() != 0);
  SetCloudStorageEnabledForPlayer(info.game_id(),
                                  info.enable_storage_for_player() != 0);
}

bool StorageXkqHelper::SyncCloudStorageEnabledInfoToGame(uint64_t game_id) {
  VELK_LOGF_TRACE(
      "[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, game id = [%llu]",
      static_cast<unsigned long long>(game_id));
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_CLOUD_STORAGE_ENABLE);
  auto* info = message.mutable_cloud_storage_enable_info();
  info->set_game_id(game_id);
  info->set_enable_storage_for_app(IsCloudStorageEnabledForAppOf(game_id) ? 1
                                                                          : 0);
  info->set_enable_storage_for_player(
      IsCloudStorageEnabledForPlayerOf(game_id) ? 1 : 0);
  uint32_t pipe_id = static_cast<uint32_t>(game_id) + 1500000000u;
  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  if (!pipes.IsPipeAvailable(pipe_id)) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, pipe id = [%u] is "
        "not available",
        pipe_id);
    return false;
  }
  VELK_LOGF_TRACE("[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, pipe id = [%u]",
                  pipe_id);
  if (!pipes.SendPackage(pipe_id, &message)) {
    VELK_LOG_ERROR(
        "[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, send data failed");
    return false;
  }
  VELK_LOG_TRACE("[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, true");
  return true;
}

VelkRemoteStorage* StorageXkqHelper::CreateRemoteStorage() { return nullptr; }

// ---- Folders

void StorageXkqHelper::GetStorageRootPath(std::u16string* out) {
  std::u16string user_data =
      CommonInfo::Instance().GetWStringValue(key::kUserDataPath);
  uint64_t storage_id = GetStorageID(RunningGameId());
  std::u16string root = user_data + u"\\cloud_storage\\";
  if (storage_id != 0) {
    root += u"user_space\\" + Utf8ToWide(std::to_string(storage_id)) +
            u"\\formal\\content\\";
  }
  *out = root;
  // Without the platform's user data folder the root would hang off the
  // top of the disk: nothing is created there.
  if (user_data.empty()) return;
  try {
    if (!IsDirectory(root) && !CreateDirectoryRecursively(root)) {
      VELK_LOG_ERROR(
          "[VelkRemoteStorage::GetStorageRootPath] cannot create {}", root);
    }
  } catch (const std::exception& e) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::GetStorageRootPath] filesystem_error: %s",
        e.what());
  }
}

VelkResult StorageXkqHelper::GetFileFullPath(const std::u16string& file_name,
                                             std::u16string* out) {
  std::u16string root;
  GetStorageRootPath(&root);
  *out = root + u"files\\" + file_name;
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::GetFileFullPath]file full path: "
      "{};",
      *out);
  return kSuccess;
}

void StorageXkqHelper::InitStoragePath() {
  std::u16string files_folder;
  GetFileFullPath(u"", &files_folder);
  std::u16string root = files_folder;
  while (!root.empty() && root.back() == u'\\') root.pop_back();
  size_t last = root.find_last_of(u'\\');
  root.resize(last == std::u16string::npos ? 0 : last);
  LoadLocalDescriptionJsonFile(root + u"\\" + kDescriptionFileName);
  RemoveMissingFilesFromLocalDescriptionJsonFile();

  // The marker is written from a crash handler, which may not allocate:
  // its path and text are made now.
  Pimpl& p = *pimpl_;
  p.marker_ready_.store(false, std::memory_order_release);
  std::u16string user_data =
      CommonInfo::Instance().GetWStringValue(key::kUserDataPath);
  if (user_data.empty()) return;
  uint64_t game_id = RunningGameId();
  std::string folder =
      platform::WidePathToNative(user_data + u"\\crash_identify");
  FixedText folder_text(p.marker_folder_, sizeof(p.marker_folder_));
  folder_text.Add(folder.c_str());
  FixedText path_text(p.marker_path_, sizeof(p.marker_path_));
  path_text.Add(folder.c_str()).Add("/").Add(game_id).Add("_crash_identify.id");
  FixedText content(p.marker_text_, sizeof(p.marker_text_));
  content.Add("{\"game_id\":\"").Add(game_id).Add("\"}\n");
  if (folder_text.overflow() || path_text.overflow() || content.overflow()) {
    VELK_LOG_ERROR(
        "[StorageXkqHelper]InitStoragePath, crash marker path too long: {}",
        folder);
    return;
  }
  p.marker_text_size_ = content.size();
  p.marker_game_id_ = game_id;
  p.marker_ready_.store(true, std::memory_order_release);
}

bool StorageXkqHelper::SaveGameCrashedIdentifyFile() {
  // Runs inside a crash or signal handler: no allocation, no lock, no
  // logger, and errno as it was found.
  int saved_errno = errno;
  Pimpl& p = *pimpl_;
  char line[1024];
  if (!p.marker_ready_.load(std::memory_order_acquire)) {
    DebugLine(
        "[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile] "
        "no storage path yet");
    errno = saved_errno;
    return false;
  }
  FixedText call(line, sizeof(line));
  call.Add("[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile]"
           " Call,gameid:")
      .Add(p.marker_game_id_);
  DebugLine(line);
  platform::MakeFoldersSignalSafe(p.marker_folder_);
  int error = 0;
  bool ok = platform::WriteFileSignalSafe(p.marker_path_, p.marker_text_,
                                          p.marker_text_size_, &error);
  FixedText outcome(line, sizeof(line));
  if (!ok) {
    outcome
        .Add("[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile]"
             "WriteFile Fialed,path:")
        .Add(p.marker_path_)
        .Add(", gameid:")
        .Add(p.marker_game_id_)
        .Add(",error:")
        .Add(static_cast<uint64_t>(platform::Win32ErrorOfErrno(error)));
  } else {
    outcome
        .Add("[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile]"
             "Succeed,path:")
        .Add(p.marker_path_)
        .Add(", gameid:")
        .Add(p.marker_game_id_);
  }
  DebugLine(line);
  errno = saved_errno;
  return ok;
}

// ---- The description document

bool StorageXkqHelper::ParseDescriptionJsonFile(StorageFileDescriptionMap* map,
                                                const std::u16string& path) {
  if (map == nullptr || path.empty()) return false;
  std::error_code code;
  bool exists = fs::exists(NativePath(path), code);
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
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  auto it = pimpl_->file_descriptions_.find(file_name);
  if (it == pimpl_->file_descriptions_.end()) return false;
  *out = it->second;
  return true;
}

void StorageXkqHelper::SetFileDescription(
    const StorageFileDescription& description) {
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  pimpl_->file_descriptions_[description.file_name] = description;
}

void StorageXkqHelper::RemoveFileDescription(const std::u16string& file_name) {
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  pimpl_->file_descriptions_.erase(file_name);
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
  if (ParseDescriptionJsonFile(&pimpl_->file_descriptions_, path)) return true;
  pimpl_->file_descriptions_.clear();
  // A document that is there but cannot be read keeps its records for
  // whoever repairs it: the next save would otherwise replace them with the
  // empty map.
  std::error_code code;
  fs::path native = NativePath(path);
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
  std::lock_guard<platform::CriticalSection> lock(pimpl_->descriptions_lock_);
  std::u16string root;
  GetStorageRootPath(&root);
  if (CommonInfo::Instance().GetWStringValue(key::kUserDataPath).empty()) {
    return false;
  }
  return SaveDescriptionJsonFile(&pimpl_->file_descriptions_,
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
    if (!fs::exists(NativePath(full_path), code)) {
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
  if (erased) SaveLocalDescriptionJsonFile();
}

// ---- Cloud files

namespace {

// The game's name as the description map keys it.
std::u16string DescribedName(const VelkString& file_name) {
  return Utf8ToWide(NormalizeStorageFileName(file_name.c_str()));
}

}  // namespace

IVelkFile* StorageXkqHelper::OpenFile(const VelkString& file_name,
                                      VelkResult* result) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::OpenFile]Input Param1: %s, "
      "Param2 is a Output Param",
      file_name.c_str());
  if (result != nullptr) *result = kErrorOpenFileFailed;
  auto* file = new VelkStorageFile(this, file_name);
  if (file->Initialize(false) == kSuccess) {
    if (result != nullptr) *result = kSuccess;
    VELK_LOG_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::OpenFile]OpenFile Succeed");
    return file;
  }
  VelkResult mapped =
      MapWin32ErrorToResult(file->last_system_error(), kErrorOpenFileFailed);
  if (result != nullptr) *result = mapped;
  VELK_LOGF_ERROR(
      "[VelkRemoteStorage][StorageXkqHelper::OpenFile]velk_file->initialize "
      "failed,error:%d",
      static_cast<int>(mapped));
  file->Release();
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::OpenFile]OpenFile Failed");
  return nullptr;
}

IVelkFile* StorageXkqHelper::CreateFile(const VelkString& file_name,
                                        VelkResult* result) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::CreateFile]Input Param1: %s, "
      "Param2 is a Output Param",
      file_name.c_str());
  if (result != nullptr) *result = kErrorCreateFileFailed;
  auto* file = new VelkStorageFile(this, file_name);
  if (file->Initialize(true) == kSuccess) {
    if (result != nullptr) *result = kSuccess;
    VELK_LOG_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::CreateFile]CreateFile Succeed");
    return file;
  }
  VelkResult mapped =
      MapWin32ErrorToResult(file->last_system_error(), kErrorCreateFileFailed);
  if (result != nullptr) *result = mapped;
  VELK_LOGF_ERROR(
      "[VelkRemoteStorage][StorageXkqHelper::CreateFile] "
      "velk_file->initialize failed,error:%d",
      static_cast<int>(mapped));
  file->Release();
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::CreateFile]CreateFile Failed");
  return nullptr;
}

bool StorageXkqHelper::IsFileExist(const VelkString& file_name) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] Input Param1: %s",
      file_name.c_str());
  bool exists = false;
  if (file_name.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] Input Param1 "
        "Sizeis 0 or Input Param1 is NULL");
  } else {
    std::u16string name = DescribedName(file_name);
    StorageFileDescription description;
    if (!IsStorageNameInsideFolder(name) ||
        !GetFileDescription(&description, name)) {
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage][VelkStorageFile::initialize]file not int "
          "description file: %s;",
          file_name.c_str());
    } else {
      std::u16string full_path;
      GetFileFullPath(name, &full_path);
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][StorageXkqHelper::IsFileExist]full_path;{};",
          full_path);
      std::error_code code;
      exists = fs::exists(NativePath(full_path), code);
      if (code) {
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] "
            "filesystem_error: %s",
            code.message().c_str());
        exists = false;
      }
    }
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] IsFileExist:%d",
      exists ? 1 : 0);
  return exists;
}

bool StorageXkqHelper::ListFiles(VelkArray<VelkString>* file_names) {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::ListFiles]Param1 is a Output "
      "Param");
  if (file_names == nullptr) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::ListFiles] Input Param is NULL");
    return false;
  }
  std::u16string root;
  GetStorageRootPath(&root);
  if (!IsDirectory(root)) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::ListFiles] Root Path Not "
        "Exist:{}",
        root);
    return false;
  }
  std::vector<std::u16string> names;
  ListDescribedFileNames(&names);
  for (const std::u16string& name : names) {
    StorageFileDescription description;
    if (!GetFileDescription(&description, name)) continue;
    if (description.is_stream_file) continue;
    if (!description.remove.empty() && description.remove != u"0") continue;
    file_names->push_back(VelkString(WideToUtf8(name).c_str()));
  }
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::ListFiles]ListFiles Succeed");
  return true;
}

uint32_t StorageXkqHelper::GetFileCount() {
  VELK_LOG_TRACE("[VelkRemoteStorage] [StorageXkqHelper::GetFileCount]Call");
  VelkArray<VelkString> names;
  uint32_t count = ListFiles(&names) ? names.size() : 0;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::GetFileCount] Count=:%u", count);
  return count;
}

VelkResult StorageXkqHelper::GetFileNameAndSize(uint32_t index,
                                                VelkString* file_name,
                                                uint64_t* file_size) {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::GetFileNameAndSize] Call");
  if (file_name == nullptr || file_size == nullptr) {
    VELK_LOG_TRACE(
        "[VelkRemoteStorage] [StorageXkqHelper::GetFileNameAndSize] file_name "
        "or file_size is NULL");
    return kFailure;
  }
  VelkArray<VelkString> names;
  ListFiles(&names);
  if (index >= names.size()) {
    VELK_LOG_TRACE(
        "[VelkRemoteStorage] [StorageXkqHelper::GetFileNameAndSize]index out "
        "of range");
    return kErrorFileQueryIndexOutofRange;
  }
  *file_name = names.Item(index);
  if (file_name->size() == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileNameAndSize]file_name."
        "size() == 0;");
    return kErrorFileNotFound;
  }
  std::u16string full_path;
  GetFileFullPath(Utf8ToWide(file_name->c_str()), &full_path);
  std::error_code code;
  fs::path native = NativePath(full_path);
  bool regular = fs::is_regular_file(native, code);
  uint64_t size = regular ? fs::file_size(native, code) : 0;
  if (!regular || code) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileNameAndSize]"
        "GetFileAttributesExW: {} failed; getlastError = {};",
        full_path, platform::Win32ErrorOfErrno(code.value()));
    return kFailure;
  }
  *file_size = size;
  return kSuccess;
}

VelkResult StorageXkqHelper::RemoveFile(const VelkString& file_name) {
  std::u16string name = DescribedName(file_name);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::RemoveFile]Param1 is a input "
      "Param, %s",
      file_name.c_str());
  StorageFileDescription description;
  if (!IsStorageNameInsideFolder(name) ||
      !GetFileDescription(&description, name)) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage]RemoveFile,file does not exist in the description "
        "file,file_name=%s",
        file_name.c_str());
    return kErrorFileNotFound;
  }
  auto fail = [&](VelkResult result) {
    VELK_LOGF_ERROR("[VelkRemoteStorage]RemoveFile,failed with %lu ,file_name=%s",
                    static_cast<unsigned long>(result), file_name.c_str());
    return result;
  };
  if (file_name.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::FileDelete] file_name_.size() "
        "== 0;");
    return fail(kErrorFileNotFound);
  }
  std::u16string full_path;
  GetFileFullPath(name, &full_path);
  fs::path native = NativePath(full_path);
  std::error_code code;
  fs::file_status status = fs::status(native, code);
  if (!fs::exists(status)) {
    uint32_t error = code ? platform::Win32ErrorOfErrno(code.value())
                          : platform::kWin32FileNotFound;
    return fail(MapWin32ErrorToResult(error, kErrorFileNotFound));
  }
  // Only files go: a folder of the files folder is never taken for one.
  auto delete_file = [&](const fs::path& path, const std::u16string& shown) {
    std::error_code removed;
    if (fs::is_directory(path, removed) || !fs::remove(path, removed)) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage]RemoveFile,DeleteFileW failed with %lu "
          ",file_name=%s",
          static_cast<unsigned long>(
              platform::Win32ErrorOfErrno(removed.value())),
          WideToUtf8(shown).c_str());
      return false;
    }
    return true;
  };
  if (!delete_file(native, name)) return fail(kErrorFileDelete);
  for (const StorageFileBlock& block : description.file_blocks) {
    std::u16string block_path;
    GetFileFullPath(block.file_name, &block_path);
    fs::path block_native = NativePath(block_path);
    std::error_code block_code;
    if (!fs::exists(fs::status(block_native, block_code))) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage]RemoveFile,GetFileAttributesW failed with %lu "
          ",file_name=%s",
          static_cast<unsigned long>(
              block_code ? platform::Win32ErrorOfErrno(block_code.value())
                         : platform::kWin32FileNotFound),
          WideToUtf8(block.file_name).c_str());
      return fail(kErrorFileDelete);
    }
    if (!delete_file(block_native, block.file_name)) {
      return fail(kErrorFileDelete);
    }
  }
  RemoveFileDescription(name);
  SaveLocalDescriptionJsonFile();
  return kSuccess;
}

bool StorageXkqHelper::IsFileSyncedToCloud(const VelkString& file_name) {
  std::u16string root;
  GetStorageRootPath(&root);
  if (!IsDirectory(root)) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::FilePersisted]Root Path Not "
        "Exist:{}",
        root);
    return false;
  }
  StorageFileDescription description;
  if (!GetFileDescription(&description, DescribedName(file_name))) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::IsFileSyncedToCloud]"
        "IsFileSyncedToCloudCan't find file,%s",
        file_name.c_str());
    return false;
  }
  if (description.modify != u"0") return false;
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::FilePersisted]FilePersisted true");
  return true;
}

VelkResult StorageXkqHelper::GetFileTimestamp(const VelkString& file_name,
                                              uint64_t* time_stamp) {
  std::u16string name = DescribedName(file_name);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::GetFileTimestamp]Call, "
      "file_name:%s",
      file_name.c_str());
  if (time_stamp == nullptr) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileTimestamp]time_stamp is "
        "NULL,file_name:%s",
        file_name.c_str());
    return kFailure;
  }
  StorageFileDescription description;
  if (!GetFileDescription(&description, name)) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileTimestamp]"
        "GetFileTimestampCan't find file,%s",
        file_name.c_str());
    return kFailure;
  }
  uint64_t value = 0;
  StringToNumber(WideToUtf8(description.timestamp), &value);
  VELK_LOGF_TRACE("[StorageXkqHelper]GetFileTimestamp,timestamp=%llu,file_name=%s",
                  static_cast<unsigned long long>(value), file_name.c_str());
  *time_stamp = value;
  return kSuccess;
}

VelkResult StorageXkqHelper::SetSyncFileOption(
    const VelkString& file_name, const VelkSyncFileOption& option) {
  std::u16string name = DescribedName(file_name);
  VELK_LOGF_TRACE("[StorageXkqHelper]SetSyncFileOption Call,file_name=%s",
                  file_name.c_str());
  StorageFileDescription description;
  if (!GetFileDescription(&description, name)) {
    VELK_LOGF_TRACE(
        "[StorageXkqHelper]SetSyncFileOption,file does not exist in the "
        "description file,file_name=%s",
        file_name.c_str());
    return kFailure;
  }
  description.no_upload = option.sync_file_not_to_remote ? u"1" : u"0";
  SetFileDescription(description);
  SaveLocalDescriptionJsonFile();
  return kSuccess;
}

// ---- Quota

VelkResult StorageXkqHelper::AsyncQueryQuota() {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::AsyncQueryQuota] Call");
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::AsyncQueryQuota]Failed, "
        "Offlinemode");
    return kErrorOfflineMode;
  }
  // The folder is taken here, so the task needs nothing of the helper.
  std::u16string files_folder;
  GetFileFullPath(u"", &files_folder);
  AsyncPostTask([files_folder] { DoQueryQuota(files_folder); }, nullptr);
  return kSuccess;
}

void StorageXkqHelper::DoQueryQuota(const std::u16string& files_folder) {
  VELK_LOG_TRACE("[VelkRemoteStorage] [StorageXkqHelper::DoQueryQuota] Call");
  CommonInfo& info = CommonInfo::Instance();
  auto* event = new velk_event::AsyncQueryQuotaResult();
  event->velk_id = info.GetLongValue(key::kVelkId);
  event->game_id = info.GetLongValue(key::kGameId);
  event->result = kSuccess;
  event->total_quota = info.GetLongValue(key::kCloudQuota) * 1024;
  event->available_quota = 0;
  uint64_t used = 0;
  try {
    fs::path folder = NativePath(files_folder);
    std::error_code code;
    if (fs::is_directory(folder, code)) {
      for (const fs::directory_entry& entry :
           fs::recursive_directory_iterator(folder)) {
        std::error_code entry_code;
        if (entry.is_regular_file(entry_code)) {
          uint64_t size = entry.file_size(entry_code);
          if (!entry_code) used += size;
        }
      }
    }
  } catch (const std::exception& e) {
    VELK_LOGF_ERROR("[StorageXkqHelper::DoQueryQuota] filesystem_error: %s",
                    e.what());
    used = 0;
  }
  if (used <= event->total_quota) {
    event->available_quota = event->total_quota - used;
  } else {
    event->result = kErrorQuotaExceeded;
  }
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// ---- Stream files and what other issues build

VelkResult StorageXkqHelper::AsyncPublishFileToUserSpace(
    const VelkPublishFileToUserSpaceOption& /*option*/,
    const VelkString& /*user_data*/) {
  return kFailure;
}

IVelkStreamFile* StorageXkqHelper::OpenStreamFile(
    const VelkString& file_name, const VelkStreamFileOption& option,
    VelkResult* result) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile] "
      "Callfilename:%s,VelkStreamFileOption,para1:%d,para2:%d",
      file_name.c_str(), static_cast<int>(option.open_type),
      option.unavaliabe_when_new_file_writing ? 1 : 0);
  auto answer = [result](VelkResult code) {
    if (result != nullptr) *result = code;
  };
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]Failed, "
        "Offlinemode");
    answer(kErrorOfflineMode);
    return nullptr;
  }
  // The object's name in the store: "\" travels as %5C.
  std::string name = UrlEncode(NormalizeStorageFileName(file_name.c_str()));
  if (name.size() > kMaxStreamFileNameBytes) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]namne's length "
        "too long, Input Param1: %s(formatto:%s),  Param2 is a Output Param",
        file_name.c_str(), name.c_str());
    answer(kErrorStreamFileNameTooLong);
    return nullptr;
  }
  if (!IsCloudStorageEnabledForApp()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]"
        "IsCloudStorageEnabledForApp false");
    answer(kErrorCloudStorageOffForApp);
    return nullptr;
  }
  if (!IsCloudStorageEnabledForPlayer()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]"
        "IsCloudStorageEnabledForPlayer false");
    answer(kErrorCloudStorageOffForPlayer);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(pimpl_->stream_files_lock_);
    auto it = pimpl_->stream_files_.find(name);
    if (it != pimpl_->stream_files_.end()) {
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]already open, "
          "Input Param1: %s, Param2 is a Output Param",
          name.c_str());
      it->second->AddReference();
      answer(kSuccess);
      return it->second;
    }
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]Input Param1: %s, "
      "Param2 is a Output Param",
      name.c_str());
  answer(kErrorOpenFileFailed);
  VelkStorageStreamFile* file =
      VelkStorageStreamFile::Create(VelkString(name.c_str()), option);
  if (file->Open() != kSuccess) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]velk_file->"
        "initialize failed");
    file->Release();
    VELK_LOG_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]OpenStreamFile "
        "Failed");
    return nullptr;
  }
  answer(kSuccess);
  {
    std::lock_guard<std::mutex> lock(pimpl_->stream_files_lock_);
    pimpl_->stream_files_[name] = file;
  }
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]OpenStreamFile "
      "Succeed");
  return file;
}

VelkResult StorageXkqHelper::AsyncListStreamFiles(
    const VelkString& /*contents*/, const VelkListStreamFileOption& /*option*/,
    const VelkString& /*user_data*/) {
  return kFailure;
}

VelkResult StorageXkqHelper::AsyncRenameStreamFile(
    const VelkString& /*file_name*/, const VelkString& /*new_file_name*/,
    const VelkString& /*user_data*/) {
  return kFailure;
}

VelkResult StorageXkqHelper::AsyncDeleteStreamFile(
    const VelkString& /*file_name*/, const VelkString& /*user_data*/) {
  return kFailure;
}

uint32_t StorageXkqHelper::GetVelkFileEnabledOS(
    const VelkString& /*file_name*/) {
  return 0;
}

VelkResult StorageXkqHelper::SetVelkFileEnabledOS(
    const VelkString& /*file_name*/, uint32_t /*os*/) {
  return kSuccess;
}

void StorageXkqHelper::RemoveOpenStreamFile(const VelkString& file_name) {
  std::lock_guard<std::mutex> lock(pimpl_->stream_files_lock_);
  pimpl_->stream_files_.erase(std::string(file_name.c_str(), file_name.size()));
}

void StorageXkqHelper::OnVelkEvent(int32_t /*event_id*/,
                                   EventBase* /*event*/) {}

}  // namespace velk
