// The end of every synchronisation: the status, download and upload result
// events with their QoS record, the crash marker that turns a pending upload
// into a "game crash" status, and the progress of a space-work transfer,
// sampled on a queue of its own.
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/file_util.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/crash_marker.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/public/velk_space_work.h"

namespace velk {

namespace {

// Notices: a sync's progress.
const NoticeIds kNotices{kRemoteStorageSyncProgress};

// The longest crash marker that is read.
constexpr size_t kCrashMarkerReadLimit = 1024;
// How long the progress procedure sleeps between looks at the clock.
constexpr uint32_t kProgressNapMs = 50;

// Works for event types that have both a velk_id and a game_id member. Each result and progress
// event below goes through it before it is fired.
template <typename Event>
void StampIds(Event* event, uint64_t user_id, uint64_t game_id) {
  event->velk_id = VelkID(user_id);
  event->game_id = VelkGameID(game_id);
}

}  // namespace

// Ends a status check. It clears the running operation, fills one event with the server and local
// figures, may turn the code into a crash status, then fires the event and the QoS record. What
// follows the QoS record is bookkeeping that depends on the mode and on whether initialisation
// succeeded.
void VelkRemoteStorage::FireStatusCheckEvent(int32_t code) {
  run_.request_state_ = 0;
  sync_operation_ = 0;
  auto* event = new StorageBeginSyncResult();
  const bool storage_server = IsNeedMoveToCalvaneCloud();
  // A space work takes precedence over the storage server as the source of the server figures. A
  // work file size of 0 counts as no server files, and the event's server fields then keep their
  // initial values.
  if (space_work_ != nullptr) {
    const uint64_t size = space_work_->GetWorkFileSize();
    if (size != 0) {
      event->has_server_files = true;
      event->server_file_size = size;
      event->server_time_stamp = space_work_->GetLastUpdateTime();
    }
  } else if (storage_server) {
    uint64_t size = 0;
    uint32_t time_stamp = 0;
    event->has_server_files = GetPebblecrestServerFileSize(&size, &time_stamp);
    event->server_file_size = size;
    event->server_time_stamp = time_stamp;
  }
  const uint64_t need_upload = GetNeedUploadFilesSize();
  if (need_upload != 0) {
    event->local_file_size = need_upload;
    event->has_local_files = true;
  }
  // In storage-server mode these figures replace the ones set from GetNeedUploadFilesSize just
  // above, so the order of the two blocks matters.
  if (storage_server) {
    uint64_t size = 0;
    event->has_local_files = GetPebblecrestLocalFileSize(&size);
    event->local_file_size = size;
  }
  // The marker file is read only when the first two conditions hold, because && stops early. A
  // marker counts only if the id inside it equals the current game's.
  if (!first_time_ && code == kRemoteStorageNeedUpload &&
      GetGameCrashIdentifyGameId() == game_info_.game_id) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::FireStatusCheckEvent] has crash "
        "idenfityfileold_result:%d,new_result:%d,",
        code, static_cast<int32_t>(kRemoteStorageGameCrashed));
    // Changing code itself, not just the event, makes the QoS record and last_status_ below carry
    // the crash status too. The marker is removed right after, so one crash is reported once and a
    // later check that still needs an upload returns the plain code.
    code = kRemoteStorageGameCrashed;
    RemoveGameCrashIdentifyFile();
  }
  event->sync_result = code;
  StampIds(event, user_id_, game_id_);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::FireStatusCheckEvent]result:%d;0:not need "
      "sync;1201:conflict;1202:srv up_to_data,need download;1203:client "
      "up_to_data,need upload;1200:sync error;1211:game crash",
      code);
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);

  // The copied user folder is dropped here only when nothing needs syncing. With any other code it
  // stays, and FireDownFileEvent or FireUploadFileEvent deletes it when the transfer ends.
  if (storage_server && code == kRemoteStorageOk && is_init_ok_) {
    DeleteDirFile(CopyUserFolder());
  }
  ReportStorageQos(kQosKindStatusCheck, code);
  // Without a successful initialisation the caller still gets its event and the QoS record, but
  // last_status_ and the description state stay as they were.
  if (!is_init_ok_) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::FireStatusCheckEvent] is_init_ok_ false");
    return;
  }
  if (storage_server) return;
  last_status_ = code;
  if (first_time_ && code == kRemoteStorageOk) {
    if (need_convert_description_) {
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage::FireStatusCheckEvent] ConvertDescription File");
      need_convert_description_ = false;
    }
    SetFilesToNormal();
  }
}

// Ends a download, successful or not. The per-transfer state is cleared before the event is fired,
// so a sync started in answer to the event does not have its state wiped by this one.
// changed_files_ is left alone because the event's file count is taken from it.
void VelkRemoteStorage::FireDownFileEvent(int32_t code) {
  sync_direction_ = 0;
  sync_operation_ = 0;
  const bool storage_server = IsNeedMoveToCalvaneCloud();
  // In storage-server mode a final 100 percent goes out ahead of the result, whatever the code, so
  // it does not by itself mean success.
  if (storage_server) FireSyncProgress(100, 0);
  run_.cur_downloadfile_size_ = 0;
  run_.cur_download_file_.clear();
  run_.download_version_.clear();
  run_.download_files_.clear();
  run_.list_dir_path_.clear();
  run_.downloaded_files_.clear();
  run_.request_state_ = 0;
  if (storage_server && is_init_ok_) {
    DeleteDirFile(CopyUserFolder());
  }

  auto* event = new StorageDownloadResult();
  event->sync_result = code;
  // Only a failed replace carries a content folder. Without the hook, or when the hook returns
  // false, the field is left as constructed and the event is still sent.
  if (code == kRemoteStorageReplaceFailed && space_work_ != nullptr) {
    std::string folder;
    if (outside_.content_folder &&
        outside_.content_folder(space_work_, &folder)) {
      // A folder that does not fit is left out rather than cut: a cut path
      // names some other folder.
      const std::u16string wide = Utf8ToWide(folder);
      // std::copy writes no terminator, so the strict comparison keeps the text at least one unit
      // short of the limit.
      if (wide.size() < kRemoteStorageContentFolderUnits) {
        std::copy(wide.begin(), wide.end(), event->content_folder);
      } else {
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage::FireDownFileEvent]content folder too long:%u",
            static_cast<unsigned>(wide.size()));
      }
    }
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::FireDownFileEvent]result:%d;0:download "
      "success;1204:download failed;",
      code);
  StampIds(event, user_id_, game_id_);
  event->file_count = static_cast<int32_t>(changed_files_.size());
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  ReportStorageQos(kQosKindDownload, code);

  if (storage_server) return;
  last_status_ = code;
  // The conversion flag is cleared whatever the code, so this branch runs once even if the
  // download failed. A failure here adds a second QoS record of its own kind to the ordinary
  // download record above.
  if (first_time_ && need_convert_description_) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::FireDownFileEvent] ConvertDescription File");
    need_convert_description_ = false;
    if (game_info_.use_fixed_path == 0) CreateNewDescriptionFile();
    if (code != kRemoteStorageOk) {
      ReportStorageQos(kQosKindFirstDownloadAfterMove, code);
    }
  }
  if (code == kRemoteStorageOk) SetFilesToNormal();
}

// Ends an upload in the same order as FireDownFileEvent: clear the transfer state, fire the
// result, report QoS, then record the status outside storage-server mode. The folder and file
// creation state is reset as well, so the next upload does not resume from this one's position.
void VelkRemoteStorage::FireUploadFileEvent(int32_t code) {
  sync_direction_ = 0;
  sync_operation_ = 0;
  const bool storage_server = IsNeedMoveToCalvaneCloud();
  if (storage_server) FireSyncProgress(100, 0);
  run_.dir_create_mode_ = 0;
  run_.file_create_mode_ = 0;
  listing_sign_folder_ = false;
  run_.curlist_dir_name_.clear();
  server_dirs_exist_ = false;
  run_.file_create_info_ = FileCreateInfo();
  run_.m_strUploadVersion.clear();
  run_.cur_upload_file_.clear();
  run_.upload_files_.clear();
  run_.request_state_ = 0;
  if (storage_server && is_init_ok_) {
    DeleteDirFile(CopyUserFolder());
  }
  if (!storage_server && code == kRemoteStorageOk && space_work_ != nullptr) {
    // A hook that is not set counts as a missing backup, so the trace then shows 1.
    const bool missing = !outside_.content_backup_missing ||
                         outside_.content_backup_missing(space_work_);
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::FireUploadFileEvent]BackupLocalContentFiles, "
        "game_id:%llu, result:%d",
        static_cast<unsigned long long>(game_id_), missing ? 1 : 0);
  }
  auto* event = new StorageUploadResult();
  event->sync_result = code;
  event->file_count = static_cast<int32_t>(changed_files_.size());
  StampIds(event, user_id_, game_id_);
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::FireUploadFileEvent]result:%d;{0:upload "
      "success;1205:upload failed;1206\xEF\xBC\x9A"
      "upload file too big}",
      code);
  ReportStorageQos(kQosKindUpload, code);

  if (storage_server) return;
  last_status_ = code;
  if (first_time_ && need_convert_description_) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::FireUploadFileEvent] ConvertDescription File");
    need_convert_description_ = false;
  }
  if (code == kRemoteStorageOk) SetFilesToNormal();
}

void VelkRemoteStorage::FireSyncProgress(uint32_t progress,
                                         uint32_t left_time) {
  auto* event = new StorageSyncProgress();
  event->progress = progress;
  event->left_time = left_time;
  StampIds(event, user_id_, game_id_);
  char text[1024];
  std::snprintf(text, sizeof(text),
                "[VelkRemoteStorage][VelkRemoteStorage::FireSyncProgress] "
                "progress:%u, left_time:%u\n",
                progress, left_time);
  if (outside_.debug_output) outside_.debug_output(text);
  std::string line(text);
  // The debug output gets the text with its newline, while the log line goes out without it.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  VELK_LOGF_TRACE("%s", line.c_str());
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// space_work_ and is_syncing_ must be set before this call: the posted procedure ends at once if
// it finds no space work or no sync running.
void VelkRemoteStorage::StartFireProgressProc() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::StartFireProgressProc] Call");
  // Idle goes before the post so that the 205002 handler, which may run
  // before the procedure starts, waits for it.
  progress_proc_idle_ = false;
  task_queue_id_ = 0;
  PostHeld([this] { FireProgressProc(); }, &task_queue_id_);
}

// Estimates the seconds left from the average speed so far. With total 1000, finished 250 and 5000
// ms elapsed, 750 * 5000 / 250 / 1000 gives 15. The raw estimate goes to left and the return value
// is its mean with previous, so a caller that feeds left back in smooths over two samples only.
uint64_t VelkRemoteStorage::EstimateLeftTime(uint64_t total, uint64_t finished,
                                             uint64_t elapsed_ms,
                                             uint64_t previous,
                                             uint64_t* left) {
  uint64_t fresh = 0;
  // Guards both the division by zero and the unsigned subtraction, which would wrap if finished
  // passed total.
  if (finished != 0 && total > finished) {
    // 128 bits: a large transfer times a long time would wrap 64.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(total - finished) * elapsed_ms;
    const unsigned __int128 seconds = product / finished / 1000;
    fresh = seconds > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(seconds);
  }
  // The floor of 1 keeps 0 free to mean "no previous estimate" in the check below. It is also the
  // answer when nothing has finished yet or everything has.
  if (fresh == 0) fresh = 1;
  if (left != nullptr) *left = fresh;
  // The last term of the mean below restores the half lost twice when both values are odd: 15 and
  // 15 give 7 + 7 + 1 = 15. For 20 and 15 it adds 0, giving 10 + 7 = 17.
  if (previous == 0) return fresh;
  // Halves first: two large estimates must not wrap.
  return previous / 2 + fresh / 2 + ((previous & 1) + (fresh & 1)) / 2;
}

// Samples the space work until is_syncing_ turns false, then hands over any waiting callback. The
// failure branches also fall through to that last part; returning early from them would leave
// progress_proc_idle_ false and a waiting result unsent.
void VelkRemoteStorage::FireProgressProc() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::FireProgressProc] Call");
  const uint32_t proc_start = outside_.tick_ms ? outside_.tick_ms() : 0;
  if (space_work_ == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::FireProgressProc] Failed "
        "space_work_ == NULL");
  } else if (!is_syncing_) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::FireProgressProc] Failed "
        "is_syncing_ is false");
  } else {
    IVelkSpaceWork* work = space_work_;
    uint32_t last_sample = 0;
    bool sampled = false;
    uint64_t previous_finished = 0;
    uint64_t previous_estimate = 0;
    uint32_t start_tick = 0;
    bool started = false;
    while (is_syncing_) {
      const uint32_t now = outside_.tick_ms();
      // Unsigned distance: survives the tick's wrap.
      if (sampled &&
          static_cast<uint32_t>(now - last_sample) < kProgressSampleMs) {
        outside_.sleep_ms(kProgressNapMs);
        continue;
      }
      VelkSpaceWorkSyncProgress progress;
      if (work->GetSyncProgress(&progress) == 0 &&
          progress.current_state != kVelkSpaceWorkSyncStateNone) {
        // The fraction is scaled to percent and truncated, so 0.456 is reported as 45.
        const uint32_t percent =
            static_cast<uint32_t>(progress.progress * 100.0f);
        // Progress is reported only when the finished bytes have grown since the last accepted
        // sample. A stalled transfer therefore sends no events.
        if (progress.finished_bytes != 0 && progress.progress > 0.001f &&
            progress.finished_bytes > previous_finished) {
          // The first sample with real progress only fixes the start time and the byte baseline;
          // events begin with the next growth. If the hook is unset or returns 0, the tick taken
          // when the procedure began is used instead.
          if (!started) {
            start_tick = outside_.sync_start_tick
                             ? outside_.sync_start_tick(work)
                             : uint32_t{0};
            if (start_tick == 0) start_tick = proc_start;
            started = true;
          } else {
            uint64_t left = 0;
            const uint64_t reported =
                EstimateLeftTime(progress.total_bytes, progress.finished_bytes,
                                 static_cast<uint32_t>(now - start_tick),
                                 previous_estimate, &left);
            FireSyncProgress(percent, static_cast<uint32_t>(reported));
            // Keeps the raw estimate, not the averaged one that was reported, so old estimates do
            // not linger in later means.
            previous_estimate = left;
          }
          previous_finished = progress.finished_bytes;
        }
      }
      // Updated even when the query failed or showed no progress, so the loop waits a full sample
      // interval before asking again.
      last_sample = now;
      sampled = true;
    }
  }
  std::function<void()> then;
  {
    // Setting idle and taking the callback under one lock closes the gap with
    // RunWhenProgressProcIdle: a callback is either stored before this point and picked up here,
    // or its caller sees idle and runs it directly.
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_proc_idle_ = true;
    then = std::move(after_progress_proc_);
    after_progress_proc_ = nullptr;
  }
  if (then) {
    // Runs on the game's thread, which also sets `released_`.
    Async_task_mgr::Instance().PostToMainThread(
        [this, then = std::move(then)] {
          if (!released_) then();
        },
        weak_self_.lock());
  }
}

// Runs the callback at once on the caller's thread if the procedure is idle, otherwise leaves it
// for the end of FireProgressProc, which posts it to the main thread. There is one slot, so a
// second call during the wait replaces the first callback.
void VelkRemoteStorage::RunWhenProgressProcIdle(std::function<void()> then) {
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    if (!progress_proc_idle_) {
      after_progress_proc_ = std::move(then);
      return;
    }
  }
  // Called after the lock is released, so the callback may itself start or wait for the progress
  // procedure without deadlocking on progress_mutex_.
  then();
}

// Ends the running operation with its own failure result: 1 is a status check, 2 a download, 3 an
// upload. An operation of 0 means nothing is running, which is also the state after a result has
// been fired, so a late call does nothing.
void VelkRemoteStorage::EndSyncWithFailure() {
  const int32_t operation = sync_operation_;
  if (operation == 0) return;
  // Must come before the wait below: the progress loop ends only when it sees this flag false, and
  // the callback is released only after the loop ends.
  is_syncing_ = false;
  RunWhenProgressProcIdle([this, operation] {
    switch (operation) {
      case 1:
        FireStatusCheckEvent(kRemoteStorageSyncError);
        break;
      case 2:
        FireDownFileEvent(kRemoteStorageDownloadFailed);
        break;
      case 3:
        FireUploadFileEvent(kRemoteStorageUploadFailed);
        break;
      default:
        break;
    }
  });
}

void VelkRemoteStorage::ReportStorageQos(int32_t kind, int32_t value) {
  qos::QosRecord record;
  record.qos_id = kRemoteStorageQosId;
  record.int_values = {kind, value};
  char ids[260];
  // The game id comes first, then the user id: game 7 and user 9 give "7;9". Two 64-bit ids take
  // at most 42 bytes with the separator and terminator.
  std::snprintf(ids, sizeof(ids), "%llu;%llu",
                static_cast<unsigned long long>(game_id_),
                static_cast<unsigned long long>(user_id_));
  record.str_values = {ids};
  if (outside_.report_qos) outside_.report_qos(record);
}

// The marker lies in a crash_identify folder beside the legacy save folder, with the game id in
// its name, so each game has its own file.
std::u16string VelkRemoteStorage::CrashIdentifyFilePath() const {
  char name[64];
  std::snprintf(name, sizeof(name), "%llu_crash_identify.id",
                static_cast<unsigned long long>(game_info_.game_id));
  return GetLegacySaveFolder() + u"/../crash_identify/" + Utf8ToWide(name);
}

namespace remote_storage {

// Tells apart text that is not a JSON object, an object without a string game_id, and a readable
// id. The output is 0 in the first two cases, and also with kGameId when the string does not start
// with a digit or its number exceeds 64 bits.
CrashMarkerRead ReadCrashMarker(const std::string& marker, uint64_t* game_id) {
  *game_id = 0;
  // A longer marker is cut here, not rejected, so it usually fails to parse and ends as kNotJson.
  std::string bytes = marker.substr(0, kCrashMarkerReadLimit);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parsed = false;
  try {
    parsed = reader->parse(bytes.data(), bytes.data() + bytes.size(), &root,
                           &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  // The object check has to come before the member lookup, since jsoncpp does not allow a lookup
  // by name on arrays or plain values.
  if (!parsed || !root.isObject()) return CrashMarkerRead::kNotJson;
  const Json::Value& member = root["game_id"];
  if (!member.isString()) return CrashMarkerRead::kNoGameId;
  uint64_t id = 0;
  // Reads leading digits only, so "42abc" gives 42. At the upper end, 1844674407370955161 followed
  // by 5 still fits, while a following 6 fails the check below and leaves the output at 0.
  for (char c : member.asString()) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // An id past 64 bits is no game's: wrapped, it could name this one.
    if (id > (UINT64_MAX - digit) / 10) return CrashMarkerRead::kGameId;
    id = id * 10 + digit;
  }
  *game_id = id;
  return CrashMarkerRead::kGameId;
}

}  // namespace remote_storage

// Returns the id stored in the marker, or 0 when the file is missing, is not a regular file, does
// not parse or holds no string id. The error_code overload makes a failed file check a logged 0
// and not an exception.
uint64_t VelkRemoteStorage::GetGameCrashIdentifyGameId() {
  const std::u16string path = CrashIdentifyFilePath();
  const std::string path_text = WideToUtf8(path);
  const std::u16string fixed = FixedFilePath();
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetGameCrashIdentifyGameId] "
      "Call,gameid:%llu, usefixpath:%d,fixpath:%s",
      static_cast<unsigned long long>(game_info_.game_id),
      static_cast<int>(game_info_.use_fixed_path), WideToUtf8(fixed).c_str());
  std::error_code error;
  const std::filesystem::path fs_path(path_text);
  if (!std::filesystem::is_regular_file(fs_path, error) || error) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::GetGameCrashIdentifyGameId]"
        "CreateFile Fialed,path:%s, user_id:%llu,error:%d",
        path_text.c_str(), static_cast<unsigned long long>(user_id_),
        error.value());
    return 0;
  }
  uint64_t game_id = 0;
  switch (remote_storage::ReadCrashMarker(ReadFileToString(path), &game_id)) {
    case remote_storage::CrashMarkerRead::kNotJson:
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::GetGameCrashIdentifyGameId]"
          "parse Fialed,path:%s, user_id:%llu",
          path_text.c_str(), static_cast<unsigned long long>(user_id_));
      return 0;
    case remote_storage::CrashMarkerRead::kNoGameId:
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::GetGameCrashIdentifyGameId]"
          "no userid,path:%s, user_id:%llu",
          path_text.c_str(), static_cast<unsigned long long>(user_id_));
      return 0;
    case remote_storage::CrashMarkerRead::kGameId:
      break;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetGameCrashIdentifyGameId]"
      "parse from json,gameid:%llu",
      static_cast<unsigned long long>(game_id));
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::GetGameCrashIdentifyGameId]"
      "path:%s, game_id:%llu",
      path_text.c_str(), static_cast<unsigned long long>(game_id));
  return game_id;
}

void VelkRemoteStorage::RemoveGameCrashIdentifyFile() {
  const std::u16string fixed = FixedFilePath();
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::RemoveGameCrashIdentifyFile] "
      "Call,gameid:%llu, usefixpath:%d,fixpath:%s",
      static_cast<unsigned long long>(game_info_.game_id),
      static_cast<int>(game_info_.use_fixed_path), WideToUtf8(fixed).c_str());
  const std::string path = WideToUtf8(CrashIdentifyFilePath());
  std::error_code error;
  // remove returns false without setting an error when the file does not exist, so that case is
  // logged with error 0. A failure is only logged; the marker then stays and can turn a later
  // pending upload into a crash status again.
  if (!std::filesystem::remove(std::filesystem::path(path), error) || error) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::RemoveGameCrashIdentifyFile]"
        "DeleteFileW Fialed,path:%s,error:%d",
        path.c_str(), error.value());
  }
}

}  // namespace velk
