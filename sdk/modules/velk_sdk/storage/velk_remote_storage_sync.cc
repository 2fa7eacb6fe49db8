// The remote storage's synchronisation: the status checks at game start and
// exit, the download and the upload that follow, cancellation, the serial
// queue of storage-service requests and the dispatch of the events that
// bring their results back to the game's thread.
#include <filesystem>
#include <string>
#include <system_error>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_space_work.h"

namespace velk {

namespace {

// The error_code overload keeps a failed lookup from throwing. A path that cannot be examined, for
// example for lack of access rights, counts as missing, so callers take their nothing-there
// branch.
bool PathExists(const std::u16string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(WideToUtf8(path)),
                                 error) &&
         !error;
}

bool IsOneOf(int32_t value, std::initializer_list<int32_t> set) {
  for (int32_t v : set) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

// Starts the status check that precedes a download or an upload. The server route posts a list
// request; the other route queries the user's space work, or at game exit compares at once if a
// work is already held. An early end fires one status event, because the caller waits for exactly
// that event before going on.
void VelkRemoteStorage::BeginSynchronize(bool first_time) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronize] Call, "
      "game_id=%llu, first_time=%d",
      static_cast<unsigned long long>(game_id_), first_time ? 1 : 0);
  if (!is_init_ok_) {
    FireStatusCheckEvent(kRemoteStorageSyncError);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronize] "
        "is_init_ok_ false");
    return;
  }
  // A cancel of an earlier run must not mark this one as cancelled.
  cancelled_ = false;
  // 1 stands for the check, 2 for the download and 3 for the upload. EndSyncWithFailure uses it to
  // choose which result event reports a failure.
  sync_operation_ = 1;
  if (IsNeedMoveToCalvaneCloud()) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronize] "
        "IsNeedMoveToCalvaneCloud true");
    // The reset replaces the whole of run_, so it must come before the folder name and the
    // comparison mark are set; afterwards it would wipe both.
    ResetSyncState();
    upload_description_only_ = false;
    run_.curlist_dir_name_ = kSignFolderName;
    // Routes the list reply in OnVelkEvent to OnCompareResult instead of OnListRequstSuccess.
    run_.list_is_compare_ = true;
    SetConnState(kRemoteStorageOpList);
    SendRequestFromList();
    return;
  }

  first_time_ = first_time;
  const bool use_fixed_path = game_info_.use_fixed_path != 0;
  const std::u16string fixed_folder = FixedFilePath();
  // A fixed path that trims to nothing is refused here, because the later existence test would
  // take it for a missing folder and report success.
  if (use_fixed_path && TrimString(WideToUtf8(fixed_folder)).empty()) {
    FireStatusCheckEvent(kRemoteStorageSyncError);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronize] "
        "fixed_file_path empty");
    return;
  }
  if (first_time) {
    // A start check begins with a clean history: with 0 as the last status, MergeGameExitStatus
    // passes the exit check's finding through unchanged.
    last_status_ = kRemoteStorageOk;
    // A work kept from an earlier check is given back, so that the query's answer decides which
    // work this session uses.
    if (space_work_ != nullptr) {
      space_work_->Release();
      space_work_ = nullptr;
    }
    // Zero means that the query is on its way and its result event continues the check in
    // OnVelkEvent. With any other value no such event can be counted on, so the failure is
    // reported here.
    if (QuerySaveSpaceWork(kQueryUserspaceUserData) != 0) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronize] "
          "AsyncQuerySpaceWorks failed");
      FireStatusCheckEvent(kRemoteStorageSyncError);
    }
    return;
  }
  // The work found at the start is still held, so the exit check can compare at once without
  // another query.
  if (space_work_ != nullptr) {
    BeginSynchronizeWhenGameExit();
    return;
  }
  // Without its fixed folder the game has left nothing to upload, so the check ends with success
  // and no query.
  if (use_fixed_path && !PathExists(fixed_folder)) {
    FireStatusCheckEvent(kRemoteStorageOk);
    return;
  }
  if (QuerySaveSpaceWork(kQueryUserspaceUserDataWhenGameExit) != 0) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronize] Game Exit "
        "AsyncQuerySpaceWorks failed");
    FireStatusCheckEvent(kRemoteStorageSyncError);
  }
}

// Asks for the works this user created, and returns 0 once the query is posted. The user_data text
// tells a start query from an exit query. Without a user-space helper it returns 1, which callers
// treat like a refused query.
VelkResult VelkRemoteStorage::QuerySaveSpaceWork(const char* user_data) {
  UserSpaceBaseHelper* user_space =
      outside_.user_space ? outside_.user_space() : nullptr;
  if (user_space == nullptr) return static_cast<VelkResult>(1);
  UserSpaceRequiredDatas datas;
  datas.velk_id = user_id_;
  datas.game_id = game_id_;
  datas.user_data_path = WideToUtf8(GetLegacySaveFolder());
  VelkSpaceWorkFilter filter;
  filter.creator_list.push_back(VelkID(user_id_));
  filter.type.push_back(static_cast<EnumVelkSpaceWorkType>(3));
  VelkQueryWorkFileOptions options;
  // Zeroed as a whole so that no option field carries leftover stack contents into the query.
  std::memset(static_cast<void*>(&options), 0, sizeof(options));
  return user_space->AsyncQuerySpaceWorks(
      datas, filter, 0, 10, static_cast<EnumVelkSpaceWorkOrderBy>(0), options,
      VelkString(user_data));
}

// Runs the server route's list and comparison directly, without the initialisation check or the
// routing of BeginSynchronize. The reset comes first because it also drops a pending stop; a stop
// meant for this run has to be set after this call.
void VelkRemoteStorage::BeginServerSynchronize() {
  VELK_LOGF_TRACE("[VelkRemoteStorage::BeginSynchronize]BeginSynchronize;");
  ResetSyncState();
  sync_operation_ = 1;
  upload_description_only_ = false;
  run_.curlist_dir_name_ = kSignFolderName;
  run_.list_is_compare_ = true;
  SetConnState(kRemoteStorageOpList);
  SendRequestFromList();
}

// Combines the status left by the last transfer or check with what the exit check finds now. An
// unfinished transfer must not be forgotten because the files look equal: 1208, a cancelled
// upload, with 0 gives 1203. Returns false and leaves merged untouched if the pair has no row.
bool VelkRemoteStorage::MergeGameExitStatus(int32_t last, int32_t now,
                                            int32_t* merged) {
  const int32_t l = last;
  const int32_t v = now;
  int32_t out = -1;
  // The order of the branches is the priority: 1210 on either side wins over everything, then a
  // 1201 found now, and only then does the last status count.
  if (l == 1210 || v == 1210) {
    out = 1210;
  } else if (v == 1201) {
    out = 1201;
  } else if (l == 0) {
    out = v;
  } else if (IsOneOf(l, {1203, 1205, 1206, 1208})) {
    // These statuses all merge as an upload still due. A check of 0 or 1203 keeps it due, while
    // 1202 points the other way and gives 1201: 1206 with 1202 ends as 1201. Other values leave
    // out at -1.
    if (v == 0 || v == 1203) out = 1203;
    if (v == 1202) out = 1201;
  } else if (l == 1204 || l == 1207) {
    // The mirror case, a download still due: 1207 with 0 gives 1202, and 1203 now pulls the other
    // way and gives 1201.
    if (v == 0 || v == 1202) out = 1202;
    if (v == 1203) out = 1201;
  } else if (l == 1200) {
    // After 1200 a finding of 1202 or 0 stands as it is, but 1203 still becomes 1201.
    if (v == 1203) out = 1201;
    if (v == 1202) out = 1202;
    if (v == 0) out = 0;
  } else if (l == 1201 || l == 1202) {
    // A finding of 0 does not settle these two: both 1201 and 1202 then end as 1202.
    if (v == 1203) out = 1201;
    if (v == 0 || v == 1202) out = 1202;
  }
  // Real statuses are not negative, so -1 can mark a pair without a row.
  if (out < 0) return false;
  *merged = out;
  return true;
}

// Compares on the spot, merges the finding with last_status_ and fires one status event. It posts
// no request, so the whole exit check is over when it returns.
void VelkRemoteStorage::BeginSynchronizeWhenGameExit() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronizeWhenGameExit] "
      "Call");
  int32_t now = CheckFilesStatus(0);
  // For a fixed-path game the work's own version numbers decide, and their result replaces the one
  // from CheckFilesStatus.
  if (game_info_.use_fixed_path != 0 && space_work_ != nullptr) {
    VelkString local_version;
    VelkString server_version;
    space_work_->GetLocalVersion(&local_version);
    space_work_->GetVersion(&server_version);
    now = CompareVersion(local_version.c_str(), server_version.c_str(),
                         space_work_->GetWorkFileSize());
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronizeWhenGameExit]"
        " CompareVersion:%d ",
        now);
  }
  int32_t merged = 0;
  if (!MergeGameExitStatus(last_status_, now, &merged)) {
    // No row for this pair (a start status of 1209 or 1211): the exit
    // check's own finding is the best answer; a check without one would
    // leave the driving program waiting for ever.
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::BeginSynchronizeWhenGameExit]"
        " no merge for last_status:%d, check:%d",
        last_status_, now);
    merged = now;
  }
  // This call also stores the reported status in last_status_, and can turn a 1203 into the crash
  // status when a crash marker for this game exists.
  FireStatusCheckEvent(merged);
}

// Starts the download by one of two routes: a chain of list and file requests for the server
// route, or a single StartSync of the space work. Each refusal on the way fires the download
// result with a failure, so the caller is not left waiting.
void VelkRemoteStorage::SynClientFromSvr() {
  VELK_LOGF_TRACE("[VelkRemoteStorage::SynClientFromSvr]SynClientFromSvr;");
  if (!is_init_ok_) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::SynClientFromSvr]is_init_ok_ false");
    FireDownFileEvent(kRemoteStorageDownloadFailed);
    return;
  }
  if (IsNeedMoveToCalvaneCloud()) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::SynClientFromSvr]IsNeedMoveToCalvaneCloud, true");
    ResetSyncState();
    // Set before the request goes out: if a stop is pending or the state is invalid,
    // SendRequestFromList ends the run at once and needs this to report a download.
    sync_operation_ = 2;
    run_.curlist_dir_name_ = kSignFolderName;
    // Progress and direction before the post: a stopped request ends the
    // download at once, and its result must come last.
    FireSyncProgress(0, 0);
    sync_direction_ = 2;
    SetConnState(kRemoteStorageOpList);
    SendRequestFromList();
    return;
  }
  sync_operation_ = 2;
  CleanLegacyFilesFolder();
  if (space_work_ == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::SynClientFromSvr] Failedspace_work_ == NULL");
    FireDownFileEvent(kRemoteStorageDownloadFailed);
    return;
  }
  if (game_info_.use_fixed_path != 0) SaveFixedContentUser();
  // The progress procedure runs only while this is set, so it has to be true before
  // StartFireProgressProc. A refused StartSync takes it back below, as no transfer is left to end.
  is_syncing_ = true;
  if (space_work_->StartSync(VelkString(kDownloadRemoteStorageUserData)) == 0) {
    // CancelSync reads the direction to record which transfer was interrupted; 2 is the download,
    // 1 the upload.
    sync_direction_ = 2;
    StartFireProgressProc();
    return;
  }
  is_syncing_ = false;
  VELK_LOGF_ERROR("[VelkRemoteStorage::SynClientFromSvr] StartSyncfailed");
  FireDownFileEvent(kRemoteStorageDownloadFailed);
}

// Starts the upload. The server route sends the description and the changed files through the
// request queue, beginning with a version query; the other route checks the quota and the source
// folder, then hands over to UploadRemoteStorage.
void VelkRemoteStorage::SynSvrFromClient() {
  VELK_LOGF_TRACE("[VelkRemoteStorage::SynSvrFromClient]SynSvrFromClient;");
  if (!is_init_ok_) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::SynSvrFromClient]is_init_ok_ false");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  if (IsNeedMoveToCalvaneCloud()) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::SynSvrFromClient]IsNeedMoveToCalvaneCloud true;");
    // With no changed file and no changed description there is nothing to send, so the upload
    // reports success without posting a request.
    if (compare_upload_files_.empty() && !upload_description_only_) {
      FireSyncProgress(0, 0);
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage::SynSvrFromClient] FireUpload Success Directly");
      FireUploadFileEvent(kRemoteStorageOk);
      return;
    }
    // The list of files to upload and upload_description_only_ live outside run_, so this reset
    // leaves them in place for the requests that follow.
    ResetSyncState();
    sync_operation_ = 3;
    // Has to run before the copy below, or the copy would still hold the entries dropped here.
    PurgeRemovedDescriptionEntries();
    const std::filesystem::path source(WideToUtf8(description_conf_path_));
    const std::u16string target_text = copy_dir_ + u"/files_description.conf";
    const std::filesystem::path target(WideToUtf8(target_text));
    std::error_code error;
    // copy_file hands the file's attributes on to a new target, so a read-only source would leave
    // a read-only copy that a later upload could not overwrite.
    std::filesystem::permissions(source, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, error);
    // Errors of the preparing steps are dropped on purpose: if one of them matters, copy_file
    // fails as well, and that error is logged.
    error.clear();
    std::filesystem::create_directories(target.parent_path(), error);
    error.clear();
    std::filesystem::copy_file(
        source, target, std::filesystem::copy_options::overwrite_existing,
        error);
    if (error) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::SynSvrFromClient] CopyFileW "
          "Failed:%d,src:%s,dest:%s",
          error.value(), WideToUtf8(description_conf_path_).c_str(),
          WideToUtf8(target_text).c_str());
    }
    sync_direction_ = 1;
    FireSyncProgress(0, 0);
    SetConnState(kRemoteStorageOpQueryVersion);
    SendRequestFromList();
    return;
  }
  sync_operation_ = 3;
  // Tested before anything is changed or sent, so an upload over the quota leaves the folders and
  // the work as they were.
  if (!CheckQuota()) {
    FireUploadFileEvent(kRemoteStorageUploadTooBig);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::SynSvrFromClient]SynSvrFromClient;upload "
        "filesbigger than quota");
    return;
  }
  if (space_work_ == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::SynSvrFromClient] space_work_ == NULL");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  const bool use_fixed_path = game_info_.use_fixed_path != 0;
  const std::u16string source =
      use_fixed_path ? FixedFilePath() : GetStorageFolder();
  // A missing source folder means that there is nothing to upload, which counts as success.
  if (!PathExists(source)) {
    FireUploadFileEvent(kRemoteStorageOk);
    return;
  }
  if (use_fixed_path) SaveFixedContentUser();
  CleanLegacyFilesFolder();
  RemoveGameCrashIdentifyFile();
  space_work_->SetName(VelkString(kRemoteStorageWorkName));
  space_work_->SetShareLevel(static_cast<EnumVelkSpaceWorkShareLevel>(0));
  UploadRemoteStorage();
}

// Interrupts a space-work transfer; the server route is left alone. No result event is fired here.
// The interruption is kept in last_status_, so the next exit check asks for the transfer again:
// 1207 merges with 0 to 1202, and 1208 with 0 to 1203.
void VelkRemoteStorage::CancelSync() {
  VELK_LOGF_TRACE("[VelkRemoteStorage::CancelSync]Call");
  if (IsNeedMoveToCalvaneCloud()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::CancelSync] IsNeedMoveToCalvaneCloud TRUE");
    return;
  }
  if (space_work_ == nullptr) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::CancelSync]space_work_ == NULL");
    return;
  }
  // The flags and the status are written before the work is told to cancel, so whatever the cancel
  // sets off already finds the run marked as cancelled.
  cancelled_ = true;
  is_syncing_ = false;
  if (sync_direction_ == 2) {
    last_status_ = kRemoteStorageDownloadCancelled;
  } else if (sync_direction_ == 1) {
    last_status_ = kRemoteStorageUploadCancelled;
  } else if (last_status_ == kRemoteStorageGameCrashed) {
    // Without a running transfer a crash status is turned back into a pending upload. The merge
    // has no row for 1211 and would fall back to the exit check's finding, while 1203 with 0 stays
    // 1203.
    last_status_ = kRemoteStorageNeedUpload;
  }
  space_work_->CancelSync();
}

// Posts the request named by request_state_, so callers set the state first. A pending stop or an
// unknown state ends the run here with one failure and posts nothing.
void VelkRemoteStorage::SendRequestFromList() {
  if (stop_requested_) {
    // The reset also clears the stop flag, so one stop ends one run. sync_operation_ survives it,
    // and EndSyncWithFailure still knows which result to fire.
    ResetSyncState();
    EndSyncWithFailure();
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::SendRequestFromList]SendRequestFromList "
      "GetConnState;%d",
      run_.request_state_);
  void (VelkRemoteStorage::*request)() = nullptr;
  switch (run_.request_state_) {
    case kRemoteStorageOpList:
      request = &VelkRemoteStorage::DoListRequest;
      break;
    case kRemoteStorageOpDownLoadFile:
      request = &VelkRemoteStorage::DoDownloadFile;
      break;
    case kRemoteStorageOpQueryVersion:
      request = &VelkRemoteStorage::DoVersionRequest;
      break;
    case kRemoteStorageOpCreateDir:
      request = &VelkRemoteStorage::DoDirCreate;
      break;
    case kRemoteStorageOpCreateFile:
      request = &VelkRemoteStorage::DoFileCreate;
      break;
    case kRemoteStorageOpUploadFile:
      request = &VelkRemoteStorage::DoUploadFile;
      break;
    case kRemoteStorageOpListDir:
      request = &VelkRemoteStorage::DolistDir;
      break;
    default:
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::SendRequestFromList] Current Request State is "
          "Invalid!");
      EndSyncWithFailure();
      return;
  }
  // The request is picked now and not when the task runs, so a later SetConnState cannot change
  // what is already queued. PostHeld keeps the storage alive until the task has run, and the
  // shared queue id makes requests run one after another.
  PostHeld([this, request] { (this->*request)(); }, &task_queue_id_);
}

void VelkRemoteStorage::SetConnState(int32_t state) {
  run_.request_state_ = state;
}

int32_t VelkRemoteStorage::GetConnState() const { return run_.request_state_; }

// Carries a finished request's result from the queue to the event thread. The response travels as
// an untyped pointer, and OnVelkEvent casts it by operation, so the two must match.
void VelkRemoteStorage::FireSyncOperation(int32_t operation,
                                          int64_t call_result,
                                          const void* response) {
  auto* event = new RemoteStorageSyncOperation();
  event->game_id = VelkGameID(game_id_);
  event->operation = operation;
  event->call_result = call_result;
  event->response = response;
  // Several storages can listen to the same event id, even for the same game; the serial lets each
  // one pick out its own replies.
  event->storage = serial_;
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// Receives the events of both routes. The tests run in a fixed order: a null event, another
// storage's reply, a pending stop, and only then the dispatch by event id and operation.
void VelkRemoteStorage::OnVelkEvent(int32_t event_id, EventBase* event) {
  if (event == nullptr) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::OnRecvMsg]param NULL");
    return;
  }
  if (event_id == kRemoteStorageSyncOperation) {
    // Another storage's reply is none of this one's business, not even for
    // the stop flag.
    auto* operation = static_cast<RemoteStorageSyncOperation*>(event);
    if (operation->storage != serial_) return;
  }
  if (stop_requested_) {
    // The event in hand is dropped unread: the run ends with its one failure, and the next run
    // starts without the flag.
    ResetSyncState();
    EndSyncWithFailure();
    return;
  }
  switch (event_id) {
    case kVelkEventUserSpaceQuerySpaceWorksResult:
      OnReceiveQuerySpaceWorksResult(event);
      return;
    case velk_event::kVelkInternalEventRemoteStorageUpdateMeta:
      OnReceiveUpdateMetadataResult(event);
      return;
    case velk_event::kVelkInternalEventRemoteStorageSync:
      OnReceiveSyncSpaceWorkResult(event);
      return;
    case kRemoteStorageSyncOperation:
      break;
    default:
      return;
  }
  // Only kRemoteStorageSyncOperation leaves the switch above by break, so the cast is valid for
  // what arrives here.
  auto* operation = static_cast<RemoteStorageSyncOperation*>(event);
  const uint64_t event_game = operation->game_id.get_id();
  if (event_game != game_id_) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnRecvMsg]game id not the same,game_id_:%llu, "
        "input game_id:%llu",
        static_cast<unsigned long long>(game_id_),
        static_cast<unsigned long long>(event_game));
    return;
  }
  const int32_t code = static_cast<int32_t>(operation->call_result);
  const void* response = operation->response;
  switch (operation->operation) {
    case kRemoteStorageOpList:
      if (run_.list_is_compare_) {
        // Mark and state are cleared before the handler runs. Clearing them afterwards would erase
        // whatever the handler sets up for a following request.
        run_.list_is_compare_ = false;
        run_.request_state_ = 0;
        OnCompareResult(static_cast<const ListResponse*>(response), code);
      } else {
        OnListRequstSuccess(static_cast<const ListResponse*>(response), code);
      }
      return;
    case kRemoteStorageOpDownLoadFile:
      OnDownLoadSuccess(static_cast<const DownLoadFileResponse*>(response),
                        code);
      return;
    case kRemoteStorageOpQueryVersion:
      OnVersionQequestSuccess(
          static_cast<const QueryVersionResponse*>(response), code);
      return;
    case kRemoteStorageOpCreateDir:
      OnCreateDirResp(static_cast<const DirCreateResponse*>(response), code);
      return;
    case kRemoteStorageOpCreateFile:
      OnCreateFileResp(static_cast<const FileCreateResponse*>(response), code);
      return;
    case kRemoteStorageOpUploadFile:
      OnUploadSuccess(static_cast<const UploadFileResponse*>(response), code);
      return;
    case kRemoteStorageOpListDir:
      OnListDirSuccess(static_cast<const ListResponse*>(response), code);
      return;
    default:
      return;
  }
}

// Replaces the state of one run and drops a pending stop. The operation, the direction and the
// upload list are not touched, while anything in run_ has to be set again after this call.
void VelkRemoteStorage::ResetSyncState() {
  run_ = SyncRun();
  stop_requested_ = false;
}

// Deletes the old files folder once the space work has taken its place. It does so only if the
// folder status asks for an upload, the work has a local folder and that folder holds its own
// description; otherwise the old files stay, as they may be the only copy.
void VelkRemoteStorage::CleanLegacyFilesFolder() {
  if (CheckCloudStorageDirStatus() != kRemoteStorageNeedUpload ||
      space_work_ == nullptr) {
    return;
  }
  VelkString folder;
  if (space_work_->GetWorkLocalFolder(&folder) != 0) return;
  const std::u16string description =
      Utf8ToWide(folder.c_str()) + u"/files_description.json";
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::CheckFilesStatus], "
      "CheckCloudStorageDirStatus new_path_descript_file=%s",
      WideToUtf8(description).c_str());
  if (PathExists(description)) DeleteDirFile(GetLegacySaveFolder() + u"/files");
}

}  // namespace velk
