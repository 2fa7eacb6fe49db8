// The remote storage's life: construction with its event registration, the
// settings record and the folders derived from it, the quota report, and
// release.
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/debug_output.h"
#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/storage/save_work_content.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_space_work.h"

namespace velk {

namespace {

// Counting starts at 1, so a new storage does not get serial 0. The constructor's atomic increment
// gives storages made on different threads different numbers.
std::atomic<uint64_t> next_storage_serial{1};

// The events the storage listens to besides 210024, in registration order.
constexpr int32_t kSpaceWorkEventIds[] = {
    kVelkEventUserSpaceQuerySpaceWorksResult,
    velk_event::kVelkInternalEventRemoteStorageUpdateMeta,
    velk_event::kVelkInternalEventRemoteStorageSync};

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The folder above `path`: separators at the end go first, then the last
// separator with everything after it.
std::u16string ParentOf(std::u16string path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  // After the trimming, "/saves/game/" has become "/saves/game" and yields "/saves". A name
  // without a separator has no parent and yields empty text.
  size_t last = path.find_last_of(u"/\\");
  if (last == std::u16string::npos) return std::u16string();
  return path.substr(0, last);
}

// The text of a fixed-size, NUL-terminated field, without its padding.
std::u16string FieldText(const char16_t* field, size_t units) {
  // The bound is tested before the character is read, so a field filled to its last unit without a
  // NUL is taken whole and nothing behind it is read.
  size_t length = 0;
  while (length < units && field[length] != u'\0') ++length;
  return std::u16string(field, length);
}

// Copies `text` into a field of `units` code units, cut to leave room for
// the NUL; the rest of the field is zero.
void SetFieldText(char16_t* field, size_t units, const std::u16string& text) {
  // `units` must be at least 1, or the subtraction would wrap. A field of 520 units takes at most
  // 519 from `text`.
  size_t length = std::min(text.size(), units - 1);
  std::memset(field, 0, units * sizeof(char16_t));
  std::memcpy(field, text.data(), length * sizeof(char16_t));
}

std::filesystem::path FsPath(const std::u16string& path) {
  return std::filesystem::path(WideToUtf8(path));
}

// Decimal digits from the start of `name`, stopping at the first other
// character; 0 without digits or on overflow.
uint64_t LeadingDecimal(const std::string& name) {
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since an unsigned product would wrap unnoticed. With
    // 1844674407370955161 read so far, a digit 5 still fits and gives UINT64_MAX, while a 6 lowers
    // the bound to 1844674407370955160 and the result is 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// The functions capture nothing and look up their singletons when called, so building the set does
// not yet touch the QoS, the helpers or the global state.
RemoteStorageOutside RemoteStorageOutside::Library() {
  RemoteStorageOutside outside;
  outside.tick_ms = [] { return platform::GetTickCount(); };
  outside.sleep_ms = [](uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  outside.report_qos = [](const qos::QosRecord& record) {
    qos::Qos* qos = qos::Qos::GetInstance();
    return qos != nullptr && qos->Report(record);
  };
  outside.debug_output = [](const std::string& text) {
    platform::OutputDebugText(text);
  };
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.storage_helper = [] { return StorageHelperInstance(); };
  outside.user_space = [] { return &UserSpaceBaseHelper::GetInstance(); };
  // A work of another implementation cannot say; the storage then keeps
  // its own start and an empty folder.
  outside.sync_start_tick = [](IVelkSpaceWork* work) {
    SaveWorkContent* library_work = SaveWorkContent::Of(work);
    return library_work == nullptr ? uint32_t{0}
                                   : library_work->GetLastSyncActivityTick();
  };
  outside.content_folder = [](IVelkSpaceWork* work, std::string* folder) {
    SaveWorkContent* library_work = SaveWorkContent::Of(work);
    VelkString text;
    // `*folder` is written only on success; a caller that gets false finds its string as it was.
    if (library_work == nullptr ||
        library_work->GetContentFolder(&text) != kSuccess) {
      return false;
    }
    *folder = text.c_str();
    return true;
  };
  outside.content_backup_missing = [](IVelkSpaceWork* work) {
    SaveWorkContent* library_work = SaveWorkContent::Of(work);
    // A work that is not a SaveWorkContent counts as a failed backup, so the caller is never told
    // that a backup exists when none was run.
    return library_work == nullptr || library_work->IsContentBackupMissing();
  };
  return outside;
}

VelkRemoteStorage* VelkRemoteStorage::Create(RemoteStorageOutside outside) {
  std::shared_ptr<VelkRemoteStorage> storage(
      new VelkRemoteStorage(std::move(outside)));
  storage->weak_self_ = storage;
  // The object now owns itself: when the local pointer goes at the return, `self_` keeps it alive.
  // The raw pointer handed out carries no ownership, so it must be given up through Release and
  // not deleted.
  storage->self_ = storage;
  return storage.get();
}

VelkRemoteStorage::VelkRemoteStorage(RemoteStorageOutside outside)
    : outside_(std::move(outside)), serial_(next_storage_serial++) {
  std::memset(&game_info_, 0, sizeof(game_info_));
  // Only the storage-service event is registered here. The ids in kSpaceWorkEventIds follow at the
  // end of Initial.
  CallbackMgr::Instance().AddCallback(kRemoteStorageSyncOperation, this);
}

VelkRemoteStorage::~VelkRemoteStorage() {
  RemoveCallbacks();
  ResetSyncState();
  // The work is held through a raw pointer, so the reference has to be given back by hand. This is
  // done last, after the callbacks are gone and the sync state is reset.
  if (space_work_ != nullptr) {
    space_work_->Release();
    space_work_ = nullptr;
  }
}

// Undoes the registrations of both the constructor and Initial. It runs in Release and again in
// the destructor, so it must bear being called when nothing is registered any more.
void VelkRemoteStorage::RemoveCallbacks() {
  CallbackMgr& callbacks = CallbackMgr::Instance();
  callbacks.RemoveCallback(kRemoteStorageSyncOperation, this);
  for (int32_t id : kSpaceWorkEventIds) callbacks.RemoveCallback(id, this);
}

uint64_t VelkRemoteStorage::GetComponentVersion() { return 0; }

int32_t VelkRemoteStorage::Release() {
  // A running progress procedure holds the object; it ends with the sync.
  is_syncing_ = false;
  ResetSyncState();
  changed_files_.clear();
  // A released storage answers no event, also while a queued task still
  // holds it.
  RemoveCallbacks();
  released_ = true;
  // Moving the hold into a local keeps the object whole until the function returns; resetting the
  // member directly could destroy the object from inside its own member. If a queued task still
  // holds the object, only this hold ends here.
  std::shared_ptr<VelkRemoteStorage> last_hold = std::move(self_);
  // `this` may be gone once `last_hold` goes: nothing after this line.
  return 0;
}

bool VelkRemoteStorage::Initial(const StorageGameInfo* info) {
  // A null record leaves the settings and registrations alone, and the answer is that of earlier
  // calls: true if one of them succeeded.
  if (info == nullptr) {
    VELK_LOGF_ERROR("[VelkRemoteStorage][VelkRemoteStorage::Initial]info NULL");
    return is_init_ok_;
  }
  // The record is packed: copy before reading wide fields.
  StorageGameInfo given;
  std::memcpy(&given, info, sizeof(given));
  const std::u16string file_path =
      FieldText(given.file_path, kStorageGameInfoPathUnits);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::Initial]file_path:%s, "
      "total_quota:%u, game_id:%llu, user_id:%llu",
      WideToUtf8(file_path).c_str(), static_cast<unsigned>(given.total_quota),
      static_cast<unsigned long long>(given.game_id),
      static_cast<unsigned long long>(given.user_id));

  // Copied field by field, so `not_read` stays zero in the kept record and the two folders lose
  // whatever followed their NUL.
  game_info_.game_id = given.game_id;
  game_info_.user_id = given.user_id;
  game_info_.session_id = given.session_id;
  SetFieldText(game_info_.file_path, kStorageGameInfoPathUnits, file_path);
  game_info_.total_quota = given.total_quota;
  game_info_.use_fixed_path = given.use_fixed_path;

  // Either separator counts; doubled ones collapse.
  std::u16string fixed =
      FieldText(given.fixed_file_path, kStorageGameInfoPathUnits);
  // Backslashes must go first: a mixed pair such as "\/" only becomes "//" here, and the next call
  // can then collapse it. In the other order it would stay doubled.
  WStringReplaceAll(fixed, u"\\", u"/");
  WStringReplaceAll(fixed, u"//", u"/");
  SetFieldText(game_info_.fixed_file_path, kStorageGameInfoPathUnits, fixed);

  game_id_ = given.game_id;
  user_id_ = given.user_id;

  if (game_id_ == 0 || user_id_ == 0 || file_path.empty()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::Initial]game_id_ == 0|| "
        "user_id_ == 0|| IsStringEmpty(game_info_.file_path);");
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::Initial]Intial Failed");
  } else {
    // Needs `game_info_.file_path` and `user_id_` from above, and sets `description_conf_path_`,
    // which the cleanup below reads.
    GetPathAndFileInfo();
    // A description save a kill cut short leaves its fresh copy beside it;
    // a purge killed in earlier versions left a whole second description
    // (".purge") and that file's own fresh copies.
    const std::string description =
        platform::WidePathToNative(description_conf_path_);
    const std::string folder = platform::DirName(description);
    const std::string purge = platform::BaseName(description) + ".purge";
    const std::string copied[] = {platform::BaseName(description), purge};
    platform::RemoveLeftOverReplacements(folder, copied);
    // The error_code overload does not throw, and the result is dropped because a missing ".purge"
    // file is the normal case.
    std::error_code ignored;
    std::filesystem::remove(folder + "/" + purge, ignored);
    is_init_ok_ = true;
    if (outside_.offline && outside_.offline()) {
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage][VelkRemoteStorage::Initial]offline "
          "modeAnalyzeSpaceworkIdFromPath");
      // Offline, the id comes from the folders on disk. It is handed to the same helper that
      // GetStorageFolder later asks for the id of this game.
      storage_id_ = AnalyzeSpaceworkIdFromPath();
      IStorageXkqHelper* helper =
          outside_.storage_helper ? outside_.storage_helper() : nullptr;
      if (helper != nullptr) helper->SetStorageID(game_id_, storage_id_);
    }
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::Initial]Intial Success");
  }
  // Both branches above arrive here, so these events can reach the storage even when its record
  // was refused.
  for (int32_t id : kSpaceWorkEventIds) {
    CallbackMgr::Instance().AddCallback(id, this);
  }
  return is_init_ok_;
}

// Derives the working paths from the save folder. For "/saves/game" and user 42 they are
// "/saves/game/files", "/saves/42_Copy/cloud_storage" and "/saves/game/files_description.conf";
// the copy thus lies beside the save folder, not in it.
void VelkRemoteStorage::GetPathAndFileInfo() {
  const std::u16string file_path = GetLegacySaveFolder();
  files_dir_ = file_path + u"/files";
  // The longest text is 26 characters (the slash, 20 digits and "_Copy"), so 64 bytes cannot cut
  // it.
  char user_folder[64];
  std::snprintf(user_folder, sizeof(user_folder), "/%llu_Copy",
                static_cast<unsigned long long>(user_id_));
  copy_dir_ = ParentOf(file_path) + Utf8ToWide(user_folder) + u"/cloud_storage";
  description_conf_path_ = file_path + u"/files_description.conf";
  VELK_LOGF_TRACE("[VelkRemoteStorage::GetPathAndFileInfo]file_path:%s;",
                  WideToUtf8(files_dir_).c_str());
}

// Takes the largest number that a folder name under "user_space" starts with. Folders "1005",
// "1010_old" and "notes" give 1010; without a numbered folder, or when "user_space" cannot be
// opened, the result is 0.
uint64_t VelkRemoteStorage::AnalyzeSpaceworkIdFromPath() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::AnalyzeSpaceworkIdFromPath] "
      "Call");
  const std::filesystem::path folder =
      FsPath(GetLegacySaveFolder() + u"/user_space");
  uint64_t largest = 0;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][AnalyzeSpaceworkIdFromPath]FindFirstFile fail;");
    return 0;
  }
  for (const std::filesystem::directory_iterator end; it != end;
       it.increment(error)) {
    if (error) break;
    std::error_code type_error;
    // Plain files are passed over whatever their name, as are entries whose type cannot be read;
    // one bad entry does not end the search.
    if (!it->is_directory(type_error) || type_error) continue;
    largest = std::max(largest, LeadingDecimal(it->path().filename().string()));
  }
  VELK_LOGF_ERROR(
      "[VelkRemoteStorage][VelkRemoteStorage::AnalyzeSpaceworkIdFromPath] "
      "storage_id:%llu",
      static_cast<unsigned long long>(largest));
  return largest;
}

std::u16string VelkRemoteStorage::GetLegacySaveFolder() const {
  return FieldText(game_info_.file_path, kStorageGameInfoPathUnits);
}

std::u16string VelkRemoteStorage::FixedFilePath() const {
  return FieldText(game_info_.fixed_file_path, kStorageGameInfoPathUnits);
}

// The work's own folder is used only if the helper knows a non-zero id for the game, a work is
// held and that work can name its folder. If one of these fails, the legacy save folder serves
// instead.
std::u16string VelkRemoteStorage::GetStorageFolder() {
  IStorageXkqHelper* helper =
      outside_.storage_helper ? outside_.storage_helper() : nullptr;
  if (helper != nullptr && helper->GetStorageID(game_id_) != 0 &&
      space_work_ != nullptr) {
    VelkString folder;
    if (space_work_->GetWorkLocalFolder(&folder) == 0) {
      return Utf8ToWide(folder.c_str());
    }
  }
  return GetLegacySaveFolder();
}

void VelkRemoteStorage::SetStopFlag(bool stop) { stop_requested_ = stop; }

bool VelkRemoteStorage::GetQuota(int32_t* total_bytes,
                                 int32_t* available_bytes) {
  if (total_bytes == nullptr || available_bytes == nullptr) return false;
  // The available bytes are counted from the uncapped total. With a quota of 3221225472 and
  // 1073741824 used, 2147483648 remain, so both outputs read 2147483647.
  const uint32_t total = game_info_.total_quota;
  *total_bytes = static_cast<int32_t>(std::min<uint32_t>(total, INT32_MAX));
  *available_bytes = AvailableQuota(total, GetUsedQuota());
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetQuota]GetQuotatotal_quota_"
      "bytes:%d, available_quota_bytes:%d, result:%d",
      *total_bytes, *available_bytes, 1);
  return true;
}

// `used` is capped at half of INT64_MAX so that neither the cast nor the subtraction can overflow.
// A total of 100 with 150 used gives -50; a total of 4294967295 with nothing used gives
// 2147483647.
int32_t VelkRemoteStorage::AvailableQuota(uint32_t total, uint64_t used) {
  const int64_t capped_used =
      static_cast<int64_t>(std::min<uint64_t>(used, uint64_t{INT64_MAX} / 2));
  return static_cast<int32_t>(std::clamp<int64_t>(
      static_cast<int64_t>(total) - capped_used, INT32_MIN, INT32_MAX));
}

// For "/saves/42_Copy/cloud_storage" this is "/saves/42_Copy". It is empty until
// GetPathAndFileInfo has set `copy_dir_`.
std::u16string VelkRemoteStorage::CopyUserFolder() const {
  return ParentOf(copy_dir_);
}

// The locked pointer travels with the task and is what keeps the object alive after Release. It is
// null before Create has set `weak_self_` and once destruction has begun, so neither the
// constructor nor the destructor may post through here.
void VelkRemoteStorage::PostHeld(std::function<void()> task,
                                 uint32_t* queue_id) {
  *queue_id =
      AsyncPostQueuedTask(std::move(task), weak_self_.lock(), *queue_id);
}

}  // namespace velk
