// The remote storage the platform client drives to keep one player's saves of
// one game in step between machines: a status check at game start and exit,
// then a download or an upload, with the results and the progress as events
// 210001 to 210004. Game 2000001 talks to the storage service directly; every
// other game keeps its saves in a private save space work.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_events.h"
#include "sdk/modules/velk_sdk/storage/storage_file_description.h"
#include "sdk/modules/velk_sdk/user_space/user_space_required_datas.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_space_work_types.h"
#include "velk/share/proto/cs/storage_message.pb.h"

namespace velk {

class IStorageXkqHelper;
class IVelkSpaceWork;
class UserSpaceBaseHelper;
namespace testing_remote_storage {
class StorageFields;
}

// UTF-16 code units of the record's two folders, NUL included.
inline constexpr size_t kStorageGameInfoPathUnits = 520;

// The settings the hosting program fills and hands to Initial. Its layout is
// the interface with that program, so it is packed; copy a field before
// binding a reference to it.
#pragma pack(push, 1)
struct StorageGameInfo {
  uint64_t game_id;
  uint64_t user_id;
  uint64_t session_id;
  uint8_t not_read[52004];  // the hosting program's own
  char16_t file_path[kStorageGameInfoPathUnits];
  uint32_t total_quota;  // bytes
  char16_t fixed_file_path[kStorageGameInfoPathUnits];
  uint8_t use_fixed_path;
};
#pragma pack(pop)
static_assert(sizeof(StorageGameInfo) == 54113);
static_assert(offsetof(StorageGameInfo, file_path) == 52028);
static_assert(offsetof(StorageGameInfo, total_quota) == 53068);
static_assert(offsetof(StorageGameInfo, fixed_file_path) == 53072);
static_assert(offsetof(StorageGameInfo, use_fixed_path) == 54112);

// The hosting program's door to a remote storage. The order of the
// operations is the binary interface; do not reorder.
class IVelkStorage : public IVelkComponent {
 public:
  virtual bool Initial(const StorageGameInfo* info) = 0;
  virtual void BeginSynchronize(bool first_time) = 0;
  virtual void SynClientFromSvr() = 0;
  virtual void SynSvrFromClient() = 0;
  virtual void SetStopFlag(bool stop) = 0;
  virtual bool GetQuota(int32_t* total_bytes, int32_t* available_bytes) = 0;
  virtual void CancelSync() = 0;
  virtual void BeginServerSynchronize() = 0;
};

// What the remote storage needs of the rest of the library. The library
// passes the real ones (Library()); tests pass their own clock, QoS sink and
// helpers. Each function may be called from any thread.
struct RemoteStorageOutside {
  // Millisecond tick counter; wraps like a 32-bit tick.
  std::function<uint32_t()> tick_ms;
  // How the progress procedure waits between samples.
  std::function<void(uint32_t ms)> sleep_ms;
  std::function<bool(const qos::QosRecord&)> report_qos;
  // The system debug output.
  std::function<void(const std::string&)> debug_output;
  // The platform reports offline mode.
  std::function<bool()> offline;
  std::function<IStorageXkqHelper*()> storage_helper;
  std::function<UserSpaceBaseHelper*()> user_space;
  // The tick at which the save space work's running transfer began; 0 when
  // it cannot say (the progress procedure then counts from its own start).
  std::function<uint32_t(IVelkSpaceWork*)> sync_start_tick;
  // The save space work's content folder (UTF-8); false when it cannot say.
  std::function<bool(IVelkSpaceWork*, std::string*)> content_folder;
  // Runs the backup of the work's local content; true when it failed.
  std::function<bool(IVelkSpaceWork*)> content_backup_missing;

  static RemoteStorageOutside Library();
};

// The game's thread (the thread that drives the library and delivers its
// events) calls every operation and OnVelkEvent. The storage-service requests
// run one at a time on the serial queue `task_queue_id_` and touch only the
// current request's members and the reply buffers until they fire 210024;
// the progress procedure runs on a queue of its own and reads only the
// atomic flags and the space work's progress. `progress_mutex_` guards the
// hand-over from the progress procedure to what waits for its end.
//
// A queued request or progress procedure holds the object, so Release while
// one is queued only drops the hosting program's hold: the object is freed on
// the game's thread once the task has run.
class VelkRemoteStorage : public IVelkStorage, public IVelkEvent {
 public:
  // User data texts of the storage's space-work calls.
  static constexpr const char* kQueryUserspaceUserData =
      "remote_storage_query_user_space";
  static constexpr const char* kQueryUserspaceUserDataWhenGameExit =
      "remote_storage_query_user_space_game_exit";
  static constexpr const char* kDownloadRemoteStorageUserData =
      "download_remote_storage";
  static constexpr const char* kUploadRemoteStorageUserData =
      "upload_remote_storage";
  static constexpr const char* kFirstUploadUserData =
      "first_upload_remote_storage";
  static constexpr const char* kFirstUploadUserDataWhenGameExit =
      "first_upload_remote_storage_game_exit";
  static constexpr const char* kRemoteStorageWorkName =
      "velk_remote_storage_user_mod";
  // The server folder that holds one label file per completed upload.
  static constexpr const char* kSignFolderName = "velk_storage_sign_folder";
  static constexpr uint64_t kStorageServerGameId = 2000001;
  static constexpr int32_t kRemoteStorageQosId = 7354;
  static constexpr uint32_t kProgressSampleMs = 500;

  // QoS kinds of the result operations.
  static constexpr int32_t kQosKindStatusCheck = 6;
  static constexpr int32_t kQosKindUpload = 9;
  static constexpr int32_t kQosKindDownload = 10;
  static constexpr int32_t kQosKindFirstDownloadAfterMove = 11;

  // A new object, held by the caller until Release.
  static VelkRemoteStorage* Create(
      RemoteStorageOutside outside = RemoteStorageOutside::Library());

  VelkRemoteStorage(const VelkRemoteStorage&) = delete;
  VelkRemoteStorage& operator=(const VelkRemoteStorage&) = delete;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;
  ~VelkRemoteStorage() override;

  // IVelkStorage.
  bool Initial(const StorageGameInfo* info) override;
  void BeginSynchronize(bool first_time) override;
  void SynClientFromSvr() override;
  void SynSvrFromClient() override;
  void SetStopFlag(bool stop) override;
  bool GetQuota(int32_t* total_bytes, int32_t* available_bytes) override;
  void CancelSync() override;
  void BeginServerSynchronize() override;

  // IVelkEvent: 210024, 4003, 205001 and 205002.
  void OnVelkEvent(int32_t event_id, EventBase* event) override;

  // ---- Settings and folders.
  void GetPathAndFileInfo();
  uint64_t AnalyzeSpaceworkIdFromPath();
  std::u16string GetLegacySaveFolder() const;
  std::u16string GetStorageFolder();
  // The record's fixed folder, without its padding.
  std::u16string FixedFilePath() const;
  // The bytes left of `total` after `used`, in the interface's signed 32
  // bits: negative past the quota, saturated rather than wrapped.
  static int32_t AvailableQuota(uint32_t total, uint64_t used);
  // The working copy's user folder, the parent of `copy_dir_`.
  std::u16string CopyUserFolder() const;

  // ---- Synchronisation.
  void BeginSynchronizeWhenGameExit();
  // Posts the save space work query with `user_data`; its answer (0 when
  // posted) is that of the user-space helper.
  VelkResult QuerySaveSpaceWork(const char* user_data);
  // The game-exit merge of the start status `last` with the exit check
  // `now`; false when no row applies (no status event then).
  static bool MergeGameExitStatus(int32_t last, int32_t now, int32_t* merged);
  void SendRequestFromList();
  void SetConnState(int32_t state);
  int32_t GetConnState() const;
  void ResetSyncState();
  void CleanLegacyFilesFolder();
  // Fires the 210024 of a finished request; called by the Do methods.
  void FireSyncOperation(int32_t operation, int64_t call_result,
                         const void* response);
  // The serial number that this storage's 210024 events carry.
  uint64_t serial() const { return serial_; }
  // Ends the running check, download or upload with its failure event
  // (1200, 1204, 1205) when something stopped it short of its own end: the
  // stop flag or an invalid request state.
  void EndSyncWithFailure();

  // ---- Results and progress.
  void FireStatusCheckEvent(int32_t code);
  void FireDownFileEvent(int32_t code);
  void FireUploadFileEvent(int32_t code);
  void FireSyncProgress(uint32_t progress, uint32_t left_time);
  void StartFireProgressProc();
  void FireProgressProc();
  // Runs `then` on the game's thread once no progress procedure runs: at
  // once when none does, else when it has ended. The handler of 205002 must
  // not wait for it: the procedure's events would wait for the delivery
  // pass the handler runs in.
  void RunWhenProgressProcIdle(std::function<void()> then);
  // Seconds left of a transfer with `finished` of `total` bytes after
  // `elapsed_ms`, averaged with a non-zero `previous` estimate; never 0.
  // `left` receives the fresh estimate before averaging.
  static uint64_t EstimateLeftTime(uint64_t total, uint64_t finished,
                                   uint64_t elapsed_ms, uint64_t previous,
                                   uint64_t* left);
  void ReportStorageQos(int32_t kind, int32_t value);
  uint64_t GetGameCrashIdentifyGameId();
  void RemoveGameCrashIdentifyFile();
  std::u16string CrashIdentifyFilePath() const;

  // ---- Checks and local files.
  void LoadDescriptionFile(const std::u16string& ini_path,
                           StorageFileDescriptionMap* map);
  void SaveDescriptionFile(const StorageFileDescriptionMap& map);
  void UpdateDescriptionEntry(const std::u16string& name,
                              StorageFileDescriptionMap* map);
  bool CalculateFileSize(std::u16string path, uint64_t* size);
  uint64_t GetDirectorySize(const std::u16string& folder);
  uint64_t GetNeedUploadFilesSize();
  bool CheckQuota();
  uint64_t GetUsedQuota();
  bool GetPebblecrestLocalFileSize(uint64_t* size);
  bool GetPebblecrestServerFileSize(uint64_t* size, uint32_t* time_stamp);
  int32_t CompareVersion(const std::string& local_version,
                         const std::string& server_version,
                         uint64_t server_size);
  bool GetFixedContentUser(uint64_t* user_id);
  bool SaveFixedContentUser();
  bool GetFileSha(std::u16string path, std::array<uint8_t, 20>* sha);
  bool CheckClientFile(const std::u16string& ini_path);
  bool CheckFileMD5(const std::u16string& ini_path,
                    const std::u16string& folder);
  bool CopyFiles(const std::u16string& target_folder,
                 const std::u16string& source_folder, bool from_download_list);
  bool DeleteDirFile(const std::u16string& folder);

  // ---- Storage-service requests (on the serial queue).
  void DoListRequest();
  void DolistDir();
  void DoVersionRequest();
  void DoDirCreate();
  void DoFileCreate();
  void DoUploadFile();
  void DoDownloadFile();
  static std::string EncodeServerName(const std::u16string& name);

  // ---- Storage-service replies (game's thread).
  void OnCompareResult(const ListResponse* response, int32_t call_result);
  void OnListRequstSuccess(const ListResponse* response, int32_t call_result);
  void OnDownLoadSuccess(const DownLoadFileResponse* response,
                         int32_t call_result);
  void OnVersionQequestSuccess(const QueryVersionResponse* response,
                               int32_t call_result);
  void OnCreateDirResp(const DirCreateResponse* response, int32_t call_result);
  void OnCreateFileResp(const FileCreateResponse* response,
                        int32_t call_result);
  void OnUploadSuccess(const UploadFileResponse* response, int32_t call_result);
  void OnListDirSuccess(const ListResponse* response, int32_t call_result);

  // ---- Save storage in a space work.
  bool IsNeedMoveToCalvaneCloud();
  void OnReceiveQuerySpaceWorksResult(EventBase* event);
  void OnReceiveUpdateMetadataResult(EventBase* event);
  void OnReceiveSyncSpaceWorkResult(EventBase* event);
  void UploadRemoteStorage();

  // ---- Save folders and description files.
  int32_t CheckCloudStorageDirStatus();
  int32_t CheckFilesStatus(uint64_t server_size);
  void CutFilesFromStorageToSpaceWork();
  void SetFilesToNormal();
  bool CreateNewDescriptionFile();
  void PurgeRemovedDescriptionEntries();
  void CompareWithServerDescription();

  // ---- Save space work: the version bump of its uploads.
  // The version an upload gives the save space work after `version`.
  static std::string BumpSaveVersion(const std::string& version);

  const RemoteStorageOutside& outside() const { return outside_; }

 private:
  friend class testing_remote_storage::StorageFields;

  explicit VelkRemoteStorage(RemoteStorageOutside outside);
  // Posts `task` onto the serial queue `*queue_id`, holding this object
  // until the task has run.
  void PostHeld(std::function<void()> task, uint32_t* queue_id);
  void RemoveCallbacks();

  // The step record of a reply handler: step, result and, for a transfer,
  // its time and the file.
  void ReportStep(int32_t step, int32_t result,
                  const uint32_t* elapsed_ms = nullptr, uint64_t size = 0,
                  const std::u16string& file = {});
  // The save space work: the record that opens or creates it, its content
  // folder, its creation and, after an upload, its binding to the game.
  UserSpaceRequiredDatas SaveWorkRequiredDatas() const;
  void GiveNewWorkItsContentFolder(IVelkSpaceWork* work);
  IVelkSpaceWork* CreateSaveWork();
  void BindSaveWork();

  // What the last CreateFile reply handed out.
  struct FileCreateInfo {
    std::string check_key;
    std::string server_name;
    uint32_t server_port = 0;
    std::string sha;
  };

  // One synchronisation's state on the storage-service road: the request
  // that runs, the files it downloads or uploads and the versions they bear.
  // ResetSyncState makes a fresh one when a check, a download or an upload
  // begins, and the request, reply and transfer members work on it.
  struct SyncRun {
    int32_t request_state_ = 0;
    std::string download_version_;
    std::u16string cur_download_file_;
    std::vector<std::u16string> download_files_;
    std::vector<std::u16string> downloaded_files_;
    uint64_t cur_downloadfile_size_ = 0;
    std::string m_strUploadVersion;
    std::u16string cur_upload_file_;
    std::vector<std::u16string> upload_files_;
    FileCreateInfo file_create_info_;
    bool list_is_compare_ = false;
    std::u16string list_dir_path_;
    StorageFileDescriptionMap local_files_;
    StorageFileDescriptionMap copy_files_;
    std::string curlist_dir_name_;
    int32_t dir_create_mode_ = 0;
    int32_t file_create_mode_ = 0;
    bool comparing_ = false;

    // Before the first run the two versions read "0"; a fresh run has none.
    static SyncRun BeforeFirst() {
      SyncRun run;
      run.download_version_ = "0";
      run.m_strUploadVersion = "0";
      return run;
    }
  };

  // The state the slices (velk_remote_storage_*.cc) share; the tests reach
  // it through testing_remote_storage::StorageFields.
  RemoteStorageOutside outside_;
  SyncRun run_ = SyncRun::BeforeFirst();
  // The hosting program's stop (SetStopFlag, from any thread), read where a
  // step of the run begins; a fresh run spends it, as it replaces the run.
  std::atomic<bool> stop_requested_{false};
  uint64_t game_id_ = 0;
  uint64_t user_id_ = 0;
  std::u16string files_dir_;
  std::u16string copy_dir_;
  std::u16string description_conf_path_;
  std::vector<std::u16string> changed_files_;
  StorageGameInfo game_info_{};
  uint32_t task_queue_id_ = 0;
  bool server_dirs_exist_ = false;
  bool listing_sign_folder_ = false;
  FileCreateResponse file_create_resp_;
  DirCreateResponse dir_create_resp_;
  DownLoadFileResponse m_Downloadresp;
  ListResponse list_resp_;
  UploadFileResponse upload_resp_;
  QueryVersionResponse version_resp_;
  StorageFileDescriptionMap server_files_;
  std::vector<std::u16string> compare_download_files_;
  std::vector<std::u16string> compare_upload_files_;
  bool upload_description_only_ = false;
  std::string compared_version_;
  uint32_t upload_start_tick_ = 0;
  uint64_t upload_total_size_ = 0;
  uint32_t download_start_tick_ = 0;
  bool first_time_ = true;
  bool need_convert_description_ = false;
  IVelkSpaceWork* space_work_ = nullptr;
  int32_t last_status_ = 0;
  bool is_init_ok_ = false;
  std::atomic<bool> is_syncing_{false};
  std::atomic<bool> progress_proc_idle_{true};
  int32_t sync_direction_ = 0;
  std::atomic<bool> cancelled_{false};
  uint64_t storage_id_ = 0;
  // Which operation awaits its result event: 1 a status check, 2 a
  // download, 3 an upload, 0 none. Cleared by the result operations.
  int32_t sync_operation_ = 0;

  const uint64_t serial_;
  // The hosting program's hold, dropped by Release; queued tasks hold the
  // object through weak_self_.
  std::shared_ptr<VelkRemoteStorage> self_;
  std::weak_ptr<VelkRemoteStorage> weak_self_;
  // Set by Release on the game's thread: what the progress procedure hands
  // over afterwards is dropped.
  bool released_ = false;
  std::mutex progress_mutex_;
  std::function<void()> after_progress_proc_;  // under progress_mutex_
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_H_
