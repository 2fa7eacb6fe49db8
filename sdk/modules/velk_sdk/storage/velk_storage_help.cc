/*
 * Keeps storage ids and cloud-storage switches per game, derives the running game's cloud folder
 * from its id, opens shared stream files and writes a crash marker. Ids and switches sit behind
 * the settings lock and are copied out before anything is logged or sent; open stream files have a
 * lock of their own. InitStoragePath must run after the user data folder and storage id are known,
 * since the paths, the loaded description map and the marker buffers all follow from them.
 * SaveGameCrashedIdentifyFile then only reads those buffers, because it runs in a crash handler.
 */
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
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
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_file.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help_pimpl.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

namespace velk {

namespace key = common_info_key;

namespace {

// A bounded text for the crash marker, built without allocating.
class FixedText {
 public:
  // The buffer is borrowed and must outlive this object, and the capacity must be at least 1
  // because the terminator is written at once. That first write also lets a used buffer start over
  // as an empty text.
  FixedText(char* buffer, size_t capacity)
      : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = '\0';
  }
  // Text that does not fit is cut, not refused: with a capacity of 4, "abcd" leaves "abc" and sets
  // the overflow flag. The "+ 1" keeps the last byte for the terminator.
  FixedText& Add(const char* text) {
    while (*text != '\0' && size_ + 1 < capacity_) buffer_[size_++] = *text++;
    // The loop moved the text pointer along, so anything but a terminator here is the first
    // character that found no room.
    if (*text != '\0') overflow_ = true;
    buffer_[size_] = '\0';
    return *this;
  }
  FixedText& Add(uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits; the 21st byte is for the
    // terminator added to the reversed copy.
    char digits[21];
    size_t n = 0;
    // The body runs before the test, so that 0 gives "0" and not an empty text.
    do {
      // Digits come out lowest first: 137 is stored as 7, 3, 1 and turned round below.
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char reversed[21];
    for (size_t i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
    reversed[n] = '\0';
    return Add(reversed);
  }
  size_t size() const { return size_; }
  // Stays true once set, so a single test after a chain of Add calls covers them all.
  bool overflow() const { return overflow_; }

 private:
  char* buffer_;
  size_t capacity_;
  // Counts the characters without the terminator.
  size_t size_ = 0;
  bool overflow_ = false;
};

// A game the platform never named has its switch on.
bool SwitchOf(std::mutex* lock, const std::map<uint64_t, bool>& switches,
              uint64_t game_id) {
  // The lock is taken here and is not recursive, so a caller must not already hold it. The map is
  // passed by reference and is first read under the lock.
  std::lock_guard<std::mutex> guard(*lock);
  auto it = switches.find(game_id);
  return it == switches.end() || it->second;
}

// Passes a view of the text instead of building a string, as the crash handler calls this and may
// not allocate.
void DebugLine(const char* text) {
  platform::OutputDebugText(std::string_view(text, std::strlen(text)));
}

}  // namespace

StorageXkqHelper& StorageXkqHelper::Instance() {
  // Never destroyed, so a pool task or SDK thread that reaches it while the
  // process exits finds it; its journal is still folded at exit, where its
  // destruction folded it.
  static StorageXkqHelper* const helper = [] {
    auto* made = new StorageXkqHelper;
    // The handler runs at exit, when the static is already set, so its call to Instance does not
    // enter this initialiser again. It stands in for the fold in Pimpl's destructor, which a
    // helper that is never destroyed does not reach.
    std::atexit([] { Instance().pimpl_->FoldJournalAtExit(); });
    return made;
  }();
  return *helper;
}

IStorageXkqHelper* StorageHelperInstance() {
  return &StorageXkqHelper::Instance();
}

// The callbacks are registered with a plain pointer to this object, so the destructor has to take
// back the same two events.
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
  VELK_LOGF_TRACE(
      "[StorageXkqHelper::SetStorageID]gameid:%llu, storage_id:%llu",
      static_cast<unsigned long long>(game_id),
      static_cast<unsigned long long>(storage_id));
  // An id of 0 is not stored, so the 0 that GetStorageID returns can be read as "no id" by the
  // code that builds the root path.
  if (storage_id == 0) return;
  std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
  pimpl_->storage_ids_[game_id] = storage_id;
}

uint64_t StorageXkqHelper::GetStorageID(uint64_t game_id) {
  return pimpl_->GetStorageID(game_id);
}

uint64_t StorageXkqHelper::Pimpl::GetStorageID(uint64_t game_id) {
  uint64_t storage_id = 0;
  bool found;
  {
    // The lock covers the lookup alone; the value is copied out so that both log calls below run
    // without it.
    std::lock_guard<std::mutex> lock(settings_lock_);
    auto it = storage_ids_.find(game_id);
    found = it != storage_ids_.end();
    if (found) storage_id = it->second;
  }
  if (!found) {
    VELK_LOGF_ERROR(
        "[StorageXkqHelper::GetStorageID]cant find storageid,gameid:%llu",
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
  // Adds the game or replaces its earlier switch; the game need not be the running one.
  pimpl_->app_storage_enabled_[game_id] = enabled;
}

void StorageXkqHelper::SetCloudStorageEnabledForPlayer(uint64_t game_id,
                                                       bool enabled) {
  std::lock_guard<std::mutex> lock(pimpl_->settings_lock_);
  pimpl_->player_storage_enabled_[game_id] = enabled;
}

bool StorageXkqHelper::IsCloudStorageEnabledForAppOf(uint64_t game_id) {
  // SwitchOf takes the settings lock and lets it go before the quota is read for the log line.
  bool enabled =
      SwitchOf(&pimpl_->settings_lock_, pimpl_->app_storage_enabled_, game_id);
  VELK_LOGF_TRACE(
      "[StorageXkqHelper]IsCloudStorageEnabledForApp,gameid=%llu,"
      "is_enabled_for_app=  %u, is_enabled_for_app, quota = [%llu]",
      static_cast<unsigned long long>(game_id), enabled ? 1u : 0u,
      static_cast<unsigned long long>(
          CommonInfo::Instance().GetLongValue(key::kCloudQuota)));
  return enabled;
}

bool StorageXkqHelper::IsCloudStorageEnabledForPlayerOf(uint64_t game_id) {
  bool enabled = SwitchOf(&pimpl_->settings_lock_,
                          pimpl_->player_storage_enabled_, game_id);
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
  // The switches are pushed per game, and a message naming another game must not change what this
  // process holds.
  if (info.game_id() != RunningGameId()) return;
  VELK_LOGF_TRACE(
      "[VelkDlcHelper]ReceiveCloudStorageEnableInfo, game id = [%llu], "
      "enable_for_app:%d, enable_for_player:%d",
      static_cast<unsigned long long>(info.game_id()),
      static_cast<int>(info.enable_storage_for_app()),
      static_cast<int>(info.enable_storage_for_player()));
  // The message carries numbers, and any value other than 0 turns the switch on.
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
  // A game with no stored switch is sent as 1, the same default that the local queries give.
  info->set_enable_storage_for_app(IsCloudStorageEnabledForAppOf(game_id) ? 1
                                                                          : 0);
  info->set_enable_storage_for_player(
      IsCloudStorageEnabledForPlayerOf(game_id) ? 1 : 0);
  // The pipe number is the low 32 bits of the game id plus a fixed offset, in unsigned arithmetic
  // that wraps: game 2000001 gives 1502000001, while 3000000000 gives 205032704.
  uint32_t pipe_id = static_cast<uint32_t>(game_id) + 1500000000u;
  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  if (!pipes.IsPipeAvailable(pipe_id)) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, pipe id = [%u] is "
        "not available",
        pipe_id);
    return false;
  }
  VELK_LOGF_TRACE(
      "[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, pipe id = [%u]",
      pipe_id);
  if (!pipes.SendPackage(pipe_id, &message)) {
    VELK_LOG_ERROR(
        "[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, send data failed");
    return false;
  }
  VELK_LOG_TRACE("[VelkDlcHelper]SyncCloudStorageEnabledInfoToGame, true");
  return true;
}

VelkRemoteStorage* StorageXkqHelper::CreateRemoteStorage() {
  return VelkRemoteStorage::Create();
}

// ---- Folders

void StorageXkqHelper::GetStorageRootPath(std::u16string* out) {
  pimpl_->GetStorageRootPath(out);
}

// The path is written to the output even when the answer is false, so a caller that needs a real
// folder has to test the result or the user data path.
bool StorageXkqHelper::Pimpl::GetStorageRootPath(std::u16string* out) {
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
  if (user_data.empty()) return false;
  try {
    // An existing folder is the usual case and ends here; creation is tried only when it is
    // missing.
    if (IsDirectory(root)) return true;
    if (CreateDirectoryRecursively(root)) return true;
    VELK_LOG_ERROR("[VelkRemoteStorage::GetStorageRootPath] cannot create {}",
                   root);
  } catch (const std::exception& e) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::GetStorageRootPath] filesystem_error: %s",
        e.what());
  }
  return false;
}

VelkResult StorageXkqHelper::GetFileFullPath(const std::u16string& file_name,
                                             std::u16string* out) {
  std::u16string root;
  // This form of the call drops the result, so a root that could not be created still leads to
  // kSuccess below. Only a missing user data folder counts as a failure here.
  GetStorageRootPath(&root);
  *out = root + u"files\\" + file_name;
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::GetFileFullPath]file full path: "
      "{};",
      *out);
  // Before the platform named the user data folder the path would start at
  // the top of the disk; nobody may create or open files there.
  if (CommonInfo::Instance().GetWStringValue(key::kUserDataPath).empty()) {
    return kFailure;
  }
  return kSuccess;
}

void StorageXkqHelper::InitStoragePath() {
  std::u16string files_folder;
  // An empty name yields the files folder itself, with its closing separator.
  if (GetFileFullPath(u"", &files_folder) != kSuccess) {
    // Without the platform's user data folder the document would lie at the
    // top of the disk: no document there is read, its journal folded or a
    // corrupt one renamed. The game has no cloud files until a start-up
    // names the folder.
    VELK_LOG_INFO(
        "[StorageXkqHelper]InitStoragePath, the platform named no user data "
        "folder: no cloud files");
    // The empty path makes the load clear the map and then fail before it looks at the disk, so
    // records of an earlier start-up do not linger.
    LoadLocalDescriptionJsonFile(u"");
  } else {
    std::u16string root = files_folder;
    while (!root.empty() && root.back() == u'\\') root.pop_back();
    size_t last = root.find_last_of(u'\\');
    root.resize(last == std::u16string::npos ? 0 : last);
    LoadLocalDescriptionJsonFile(root + u"\\" + kDescriptionFileName);
    // The order matters: this check works on the records just loaded, and the clean-up of copies
    // after it spares files that the map still describes.
    RemoveMissingFilesFromLocalDescriptionJsonFile();
    RemoveLeftOverFileCopies();
  }

  // The marker is written from a crash handler, which may not allocate:
  // its path and text are made now.
  Pimpl& p = *pimpl_;
  // Lowered before the buffers are rewritten. Both early returns below leave it false, so the
  // crash handler then reports failure instead of using an old or partial path.
  p.marker_ready_.store(false, std::memory_order_release);
  std::u16string user_data =
      CommonInfo::Instance().GetWStringValue(key::kUserDataPath);
  if (user_data.empty()) return;
  uint64_t game_id = RunningGameId();
  std::string folder =
      platform::WidePathToNative(user_data + u"\\crash_identify");
  // The texts are built straight into the Pimpl's arrays, so they remain after these FixedText
  // objects are gone.
  FixedText folder_text(p.marker_folder_, sizeof(p.marker_folder_));
  folder_text.Add(folder.c_str());
  FixedText path_text(p.marker_path_, sizeof(p.marker_path_));
  // For game 42 the file is 42_crash_identify.id in the crash_identify folder, and its text is
  // {"game_id":"42"} with a line end, 17 bytes in all.
  path_text.Add(folder.c_str()).Add("/").Add(game_id).Add("_crash_identify.id");
  FixedText content(p.marker_text_, sizeof(p.marker_text_));
  content.Add("{\"game_id\":\"").Add(game_id).Add("\"}\n");
  // A path cut short would name a different file or folder, so one overflow in any of the three
  // gives up the marker as a whole.
  if (folder_text.overflow() || path_text.overflow() || content.overflow()) {
    VELK_LOG_ERROR(
        "[StorageXkqHelper]InitStoragePath, crash marker path too long: {}",
        folder);
    return;
  }
  p.marker_text_size_ = content.size();
  p.marker_game_id_ = game_id;
  // Set last: the release store pairs with the acquire load in SaveGameCrashedIdentifyFile, so a
  // handler that sees true also sees the finished buffers, size and game id.
  p.marker_ready_.store(true, std::memory_order_release);
}

bool StorageXkqHelper::SaveGameCrashedIdentifyFile() {
  // Runs inside a crash or signal handler: no allocation, no lock, no
  // logger, and errno as it was found.
  int saved_errno = errno;
  Pimpl& p = *pimpl_;
  // One stack buffer serves both debug lines. A line longer than this is cut, which is accepted
  // here because it is only debug output.
  char line[1024];
  if (!p.marker_ready_.load(std::memory_order_acquire)) {
    DebugLine(
        "[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile] "
        "no storage path yet");
    errno = saved_errno;
    return false;
  }
  FixedText call(line, sizeof(line));
  call.Add(
          "[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile]"
          " Call,gameid:")
      .Add(p.marker_game_id_);
  DebugLine(line);
  // The folder has to exist before the file can be written in it; if it could not be made, the
  // write below fails and reports it.
  platform::MakeFoldersSignalSafe(p.marker_folder_);
  int error = 0;
  bool ok = platform::WriteFileSignalSafe(p.marker_path_, p.marker_text_,
                                          p.marker_text_size_, &error);
  // Starting a second FixedText on the same buffer discards the first line, which has already been
  // sent.
  FixedText outcome(line, sizeof(line));
  if (!ok) {
    outcome
        .Add(
            "[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile]"
            "WriteFile Fialed,path:")
        .Add(p.marker_path_)
        .Add(", gameid:")
        .Add(p.marker_game_id_)
        .Add(",error:")
        .Add(static_cast<uint64_t>(platform::Win32ErrorOfErrno(error)));
  } else {
    outcome
        .Add(
            "[VelkRemoteStorage][StorageXkqHelper::SaveGameCrashedIdentifyFile]"
            "Succeed,path:")
        .Add(p.marker_path_)
        .Add(", gameid:")
        .Add(p.marker_game_id_);
  }
  DebugLine(line);
  // Restored after the last debug line, since the calls above may change errno and the interrupted
  // code may still read it.
  errno = saved_errno;
  return ok;
}

// ---- Stream files and what other issues build

IVelkStreamFile* StorageXkqHelper::OpenStreamFile(
    const VelkString& file_name, const VelkStreamFileOption& option,
    VelkResult* result) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile] "
      "Callfilename:%s,VelkStreamFileOption,para1:%d,para2:%d",
      file_name.c_str(), static_cast<int>(option.open_type),
      option.unavaliabe_when_new_file_writing ? 1 : 0);
  // The result pointer is optional, so each outcome goes through this test for null.
  auto answer = [result](VelkResult code) {
    if (result != nullptr) *result = code;
  };
  // The checks run in a fixed order (offline mode, name length, app switch, player switch), and
  // the first that fails decides the error code.
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]Failed, "
        "Offlinemode");
    answer(kErrorOfflineMode);
    return nullptr;
  }
  // The object's name in the store: "\" travels as %5C.
  std::string name = UrlEncode(NormalizeStorageFileName(file_name.c_str()));
  // The length is measured after encoding, where one backslash takes three bytes, so a name can be
  // within the limit as typed and still be refused.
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
    // A name that is already open gives back the same object with one more reference, and the
    // option passed with this call has no effect on it. The key is the encoded name, not the one
    // the game passed.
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
  // Set ahead of the attempt so that the failure return below already has its code; success
  // overwrites it.
  answer(kErrorOpenFileFailed);
  VelkStorageStreamFile* file = VelkStorageStreamFile::Create(
      VelkString(name.c_str()), option, pimpl_.get());
  if (file->Open() != kSuccess) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]velk_file->"
        "initialize failed");
    // Drops the reference from Create. The file is not in the map yet, so no entry has to be taken
    // out.
    file->Release();
    VELK_LOG_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]OpenStreamFile "
        "Failed");
    return nullptr;
  }
  answer(kSuccess);
  {
    std::lock_guard<std::mutex> lock(pimpl_->stream_files_lock_);
    // Only a file that opened gets here. The map stores a bare pointer and takes no reference, so
    // the entry must be gone, through RemoveOpenStreamFile, before the object is.
    pimpl_->stream_files_[name] = file;
  }
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::OpenStreamFile]OpenStreamFile "
      "Succeed");
  return file;
}

uint32_t StorageXkqHelper::GetVelkFileEnabledOS(
    const VelkString& /*file_name*/) {
  return 0;
}

VelkResult StorageXkqHelper::SetVelkFileEnabledOS(
    const VelkString& /*file_name*/, uint32_t /*os*/) {
  return kSuccess;
}

void StorageXkqHelper::Pimpl::RemoveOpenStreamFile(
    const VelkString& file_name) {
  // Takes the stream files lock itself, so it must not be called with that lock held.
  std::lock_guard<std::mutex> lock(stream_files_lock_);
  // Expects the encoded name that OpenStreamFile used as the key; a name that is not in the map
  // changes nothing.
  stream_files_.erase(std::string(file_name.c_str(), file_name.size()));
}

}  // namespace velk
