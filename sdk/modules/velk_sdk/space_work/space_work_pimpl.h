// The implementation behind every space-work object: the published item and
// the player's relation to it, the pending edits, the local folder tree and
// its descriptions, and the sync (download here, upload in its own files).
#ifndef VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_PIMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/space_work/space_work.h"
#include "sdk/modules/velk_sdk/space_work/space_work_description.h"
#include "sdk/modules/velk_sdk/space_work/space_work_outside.h"
#include "sdk/modules/velk_sdk/space_work/space_work_records.h"
#include "sdk/modules/velk_sdk/storage/arca_listener.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk {

// The metadata calls' answer for a reserved key; no name in the lookup.
inline constexpr VelkResult kSpaceWorkInvalidCustomKey =
    static_cast<VelkResult>(7);

// Kinds of pending edits.
enum SpaceWorkEditKind : int {
  kEditName = 0,
  kEditDescription = 1,
  kEditTags = 2,
  kEditPreview = 3,
  kEditAdditionalPreviews = 4,
  kEditVersion = 5,
  kEditShareLevel = 6,
  kEditMetadata = 7,
  kEditContent = 8,
  kEditAssociatedWorks = 9,
};

// The `sync_state` machine.
enum SpaceWorkSyncState : int32_t {
  kSyncStateIdle = 0,
  kSyncStatePreparing = 1,
  kSyncStateFetchingDescription = 2,
  kSyncStateStartingDownloads = 3,
  kSyncStateDownloading = 4,
  kSyncStateInstalling = 5,
  kSyncStateUploading = 6,
  kSyncStateCompleted = 7,
};

inline constexpr uint32_t kNoTask = 0xFFFFFFFFu;
inline constexpr size_t kMaxAdditionalPreviews = 20;
inline constexpr size_t kMaxLocalPathBytes = 260;
inline constexpr uint64_t kSmallFileBytes = 1048576;

// The game's edits since the last upload; a value type, so that the upload
// can take a snapshot and a completion can tell what changed since.
struct SpaceWorkPendingEdits {
  std::string name;
  std::string description;
  std::set<std::string> tags;
  std::string preview_path;
  bool remove_preview = false;
  std::vector<std::string> additional_previews;
  std::string version;
  EnumVelkSpaceWorkShareLevel share_level = kVelkSpaceWorkShareLevelPublic;
  std::map<std::string, std::string> set_metadata;
  std::set<std::string> remove_metadata;
  std::set<std::string> add_game_ids;
  std::set<std::string> remove_game_ids;
  std::string content_folder;  // without a final separator
  std::string content_base_dir;
  std::set<std::string> content_files;
  std::set<uint64_t> associated_works;
  // The kinds changed; a kind counts as changed when it is a key.
  std::map<int, bool> changed;

  bool Has(int kind) const { return changed.count(kind) != 0; }
  // Drops every kind whose values still equal those in `taken`.
  void ClearTaken(const SpaceWorkPendingEdits& taken);
};

// Five paths of one stage, every folder with a final separator.
struct SpaceWorkLocalPaths {
  std::string folder;
  std::string content_folder;
  std::string description_file;
  std::string preview_folder;
  std::string preview_file;
};

struct SpaceWorkCacheEntry {
  uint32_t subscribed = 0;
  uint32_t subscribed_tick = 0;
  uint32_t favorited = 0;
  uint32_t favorited_tick = 0;
  uint32_t my_vote = 0;
  uint32_t my_vote_tick = 0;
};

// What a metadata refresh covers: the six public flags, then three of its
// own.
struct SpaceWorkUpdateFlags {
  VelkSpaceWorkUpdateOptions options;
  bool need_update_item = false;
  bool fire_result_event = false;
  bool remove_cached_metadata = false;
};

// Threads: the facade's calls on the game's thread; metadata updates on the
// shared serial queue; the sync on pool workers; transfer answers on the
// thread that pumps the pipe (or the proxy's). Locks, in the order they are
// taken: `completion_lock_`, then `transfer_lock_`, then `data_lock_` and
// `edits_lock_` (each held only around a copy or a store, never across a
// call to outside code).
class SpaceWork::Pimpl : public std::enable_shared_from_this<SpaceWork::Pimpl>,
                         public INamedPipeListener,
                         public ArcaListener {
 public:
  using SpaceWorkDescription = velk::SpaceWorkDescription;
  using ContentFileEntry = velk::ContentFileEntry;
  using DescriptionContent = velk::DescriptionContent;
  using SpaceWorkLocalPaths = velk::SpaceWorkLocalPaths;

  Pimpl(SpaceWorkOutside outside,
        std::shared_ptr<UserSpaceBaseHelper::Pimpl> helper);
  ~Pimpl() override;
  Pimpl(const Pimpl&) = delete;
  Pimpl& operator=(const Pimpl&) = delete;

  // After construction, with the shared pointer in place.
  void Initialize(const SpaceWorkConstruction& construction);
  // `from_destructor`: no unregistration.
  void Close(bool from_destructor = false);

  const SpaceWorkID& GetSpaceWorkID() const { return id_; }
  EnumVelkSpaceWorkState GetState();

  // Properties and edits.
  bool Editable();
  bool IsSubscribed();
  bool IsFavorite();
  EnumVelkSpaceWorkVoteValue GetMyVote();
  VelkResult GetName(VelkString* name);
  VelkResult GetDescription(VelkString* description);
  VelkResult GetUrl(VelkString* url);
  uint32_t GetCreateTime();
  uint32_t GetLastUpdateTime();
  uint64_t GetWorkFileSize();
  VelkResult GetTags(VelkArray<VelkString>* tags);
  VelkResult GetPreviewImage(VelkString* path);
  VelkResult GetVersion(VelkString* version);
  uint64_t GetDownloadCount();
  uint64_t GetSubscribedCount();
  EnumVelkSpaceWorkShareLevel GetShareLevel();
  int64_t GetScore();
  VelkResult GetMetadata(const VelkString& key, VelkString* value);
  VelkResult GetAllMetadata(VelkArray<VelkKeyValue>* metadata);
  VelkResult GetAdditionalPreviewUrls(VelkArray<VelkString>* urls);
  VelkResult GetAssociatedSpaceWorks(VelkArray<SpaceWorkID>* ids);
  VelkResult GetLanguages(VelkArray<VelkString>* languages);
  VelkResult GetPreviewUrl(VelkString* url);
  VelkResult GetVoteDetail(VelkArray<VelkSpaceWorkVoteDetail>* details);
  VelkResult GetUploaderIDs(VelkArray<VelkID>* ids);
  VelkResult GetStatistic(EnumVelkSpaceWorkStatisticType type, uint64_t* value);
  VelkResult GetAssociatedGameIDs(VelkArray<VelkGameID>* ids);
  VelkResult GetLocalVersion(VelkString* version);
  VelkResult GetGameID(VelkGameID* game_id);
  VelkResult SetName(const VelkString& name);
  VelkResult SetDescription(const VelkString& description);
  VelkResult SetTags(const VelkArray<VelkString>& tags);
  VelkResult SetPreviewImage(const VelkString& path);
  VelkResult RemovePreviewImage();
  VelkResult SetAdditionalPreviews(const VelkArray<VelkString>& paths);
  VelkResult SetVersion(const VelkString& version);
  VelkResult SetShareLevel(EnumVelkSpaceWorkShareLevel level);
  VelkResult SetMetadata(const VelkString& key, const VelkString& value);
  VelkResult RemoveMetadata(const VelkString& key);
  VelkResult SetLanguages(const VelkArray<VelkString>& languages);
  VelkResult AddAssociatedGameIDs(const VelkArray<VelkGameID>& ids);
  VelkResult RemoveAssociatedGameIDs(const VelkArray<VelkGameID>& ids);
  VelkResult SetAssociatedSpaceWorks(const VelkArray<SpaceWorkID>& ids);
  VelkResult SetContentFromFolder(const VelkString& folder);
  VelkResult SetUpdateOptions(const VelkSpaceWorkUpdateOptions& options);
  VelkResult SetContentFileList(const VelkString& base_dir,
                                const VelkArray<VelkString>& paths);
  VelkResult SetFixedContentDownloadPath(const VelkString& path);
  VelkResult GetContentBackupFolder(VelkString* folder);
  bool IsContentBackupMissing();

  // The pending edits as they stand, taken under the setters' lock; and the
  // clearing of what one upload took once it has completed.
  SpaceWorkPendingEdits SnapshotEdits();
  void ClearTakenEdits(const SpaceWorkPendingEdits& taken);

  // Local layout.
  void GenerateLocalPath();
  void GeneratePreviewLocalPath(const SpaceWorkItem& item);
  static std::string GetDescDownloadUrl(const SpaceWorkItem& item,
                                        const DescriptionLog& log);
  VelkResult GetWorkLocalFolder(VelkString* folder);
  SpaceWorkLocalPaths FormalPaths();
  SpaceWorkLocalPaths TempPaths();

  // Replacement, backup and restore.
  void RemoveDir(const std::string& folder);
  bool ReplaceNormally(const SpaceWorkLocalPaths& source,
                       const ContentFileMap& list, bool replace_preview,
                       const SpaceWorkLocalPaths& target);
  uint32_t ReplaceStrictly(const SpaceWorkLocalPaths& source,
                           const ContentFileMap& list, bool replace_preview,
                           const SpaceWorkLocalPaths& target);
  bool BuckupContent(const SpaceWorkLocalPaths& formal);
  uint32_t RestoreContentFromBackup(const SpaceWorkLocalPaths& formal);
  // False when the description could not be written.
  bool RewriteFormalContent(SpaceWorkDescription* description, bool force);
  bool CleanInvalidFormalFiles(const SpaceWorkDescription& description);
  // Ends an install that a kill cut short, from the journal it left in the
  // formal folder: finished when every file had been staged, else what was
  // staged is dropped; either way the formal copy holds one version whole.
  // Does nothing while an install of this process runs.
  void FinishInterruptedInstall();
  // Called after each file an install stages (phase 0) or puts in place
  // (phase 1), with its index; for tests that kill an install halfway.
  static void (*install_step_for_testing)(int phase, size_t index);

  // Local-content checks.
  bool ParseDescriptionJsonFile(const std::string& path,
                                SpaceWorkDescription* description);
  // On `formal`, which it may load; sets `*preview_missing`.
  bool QuickCheckFormalContent(bool check_version, SpaceWorkDescription* formal,
                               bool* preview_missing);
  bool CheckLocalContent(const ContentFileMap& files,
                         const std::string& base_folder,
                         ContentFileMap* collection);
  bool IsLocalContentNotChanged();

  // Metadata.
  VelkResult AsyncUpdateMetadata(const VelkString& user_data);
  bool CheckMetaCache(SpaceWorkUpdateFlags* working);
  bool DoUpdateMetadata(const std::string& user_data,
                        SpaceWorkUpdateFlags flags, SpaceWorkDownloadQos* qos);
  void ApplySpaceWorkItem(const SpaceWorkItem& item);
  void FireUpdateMetadataResult(VelkResult result, const std::string& data);
  bool QuerySubscribe();
  bool QueryFavorite();
  uint32_t QueryMyVote();

  // Sync control.
  VelkResult StartSync(const VelkString& user_data);
  VelkResult GetSyncProgress(VelkSpaceWorkSyncProgress* progress);
  VelkResult CancelSync();
  void OnReceivePlatformPackage(
      uint32_t pipe_id,
      const velk_game_protocol::VelkGameMessage* message) override;
  bool StartDownload(const std::string& remote_url,
                     const std::string& local_path, const std::string& uuid,
                     uint32_t download_type);
  bool CancelDownload(uint32_t task_id, const std::string& uuid);
  bool CancelDownload(uint32_t task_id);
  uint32_t GetLastSyncActivityTick() const { return activity_tick_.load(); }

  // What the run of every sync has: the game's user data, which its result
  // carries back.
  struct SyncRun {
    std::string user_data;
  };

  // One upload's own state, made by StartSync for each upload sync and
  // handed to the steps that work on it. The pool task holds it; the
  // uploader's listener, the cancel, the progress and the completion reach
  // it through `upload_run_` while it is the current one.
  // Public so that an item can be filled from a run outside a sync.
  struct UploadRun : SyncRun {
    explicit UploadRun(SpaceWorkPendingEdits taken) : edits(std::move(taken)) {}

    // What the upload took of the edits; its completion clears them, and
    // edits made while it ran stay for the next sync.
    const SpaceWorkPendingEdits edits;
    // Asked by CancelSync and Close, read by the steps and the uploader.
    std::atomic<bool> cancel_requested{false};
    // Read by the progress and the completion.
    std::atomic<uint64_t> finished_bytes{0};
    std::atomic<uint64_t> current_bytes{0};
    std::atomic<uint64_t> total_bytes{0};
    // The store's write ticket, renewed when the store refuses it; under
    // `data_lock_`.
    std::string write_ticket;
    // The worker only: the new version's description and the addresses of
    // the previews it stored.
    SpaceWorkDescription description;
    std::string uploaded_preview_url;
    std::vector<std::string> uploaded_preview_urls;
  };

  // Writes the pending edits the upload took into `item`.
  void FillUploadItem(SpaceWorkItem* item, bool for_create,
                      const UploadRun& run);
  // Takes an item the service accepted as the published state;
  // `metadata_rebuilt`: its metadata list is the whole of it.
  void ApplyEditedItem(SpaceWorkItem item, bool metadata_rebuilt);
  // The uploader's result code as the sync's result.
  static VelkResult ConvertUploaderResult(int32_t code);

  // The uploader's listener.
  void OnProgress(uint64_t total_bytes, uint64_t done_bytes,
                  ArcaUploader* uploader) override;
  bool GetNewTicket(std::string* ticket, ArcaUploader* uploader) override;
  // "UserSpaceServer.GetTicket" of the given sign type; false on failure.
  bool GetTicket(int32_t sign_type, std::string* sign);

  // Shared with the upload's files.
  const SpaceWorkOutside& outside() const { return outside_; }
  UserSpaceBaseHelper::Pimpl* helper() const { return helper_.get(); }
  UserSpaceRequiredDatas RequiredDatas() const;
  void Log(int level, const std::string& line) const;
  SpaceWorkItem ItemCopy();
  EnumVelkSpaceWorkType CreationType() const { return creation_type_; }
  std::atomic<int32_t>& sync_state() { return sync_state_; }

 private:
  friend class SpaceWorkTestPeer;

  // One download's own state, made by StartSync for each download sync and
  // handed to the steps that work on it. The pool task holds it, and so do
  // the silent-channel watch and the install it posts; the channel's answers
  // reach it through `download_run_` while it is the current one. A worker
  // or a watch of an ended sync holds a run that is no longer current, so
  // what it still does never reaches the next sync.
  struct DownloadRun : SyncRun {
    // The sync's worker only: the description being installed, the files
    // it lists that the formal copy lacks, and whether the preview is
    // missing too.
    SpaceWorkDescription new_description;
    ContentFileMap files_to_download;
    bool preview_missing = false;
    // Under `transfer_lock_`: the starts asked for and not answered yet (by
    // uuid), the accepted transfers and the finished ones (task id to
    // bytes), and the description's transfer. The completion empties them.
    std::vector<std::string> pending_starts;
    std::map<uint32_t, uint64_t> running_transfers;
    std::map<uint32_t, uint64_t> finished_transfers;
    uint32_t description_task_id = kNoTask;
    std::string description_uuid;

    // The tasks to cancel: the running transfers and the description's;
    // under `transfer_lock_`.
    std::vector<uint32_t> Tasks() const {
      std::vector<uint32_t> tasks;
      for (const auto& [task, bytes] : running_transfers) tasks.push_back(task);
      if (description_task_id != kNoTask) tasks.push_back(description_task_id);
      return tasks;
    }
    // The bytes of the running and the finished transfers; under
    // `transfer_lock_`.
    uint64_t TransferredBytes() const {
      uint64_t bytes = 0;
      for (const auto& [task, n] : running_transfers) bytes += n;
      for (const auto& [task, n] : finished_transfers) bytes += n;
      return bytes;
    }
  };

  // Ends `run` with its one result: the state, the QoS report, the clean-up
  // and the event. Does nothing when `run` is not the sync that runs now,
  // so a worker of an ended sync never ends the next one.
  void InnerComplete(const SyncRun* run, bool success, VelkResult result,
                     uint32_t replace_result);

  // Download.
  void DownloadThreadProc(const std::shared_ptr<DownloadRun>& run);
  bool UpdateBeforeDownload(DownloadRun* run);
  bool DownloadDescFile(DownloadRun* run);
  bool DownloadContent(const std::shared_ptr<DownloadRun>& run);
  bool DownloadFiles(DownloadRun* run, const ContentFileMap& table,
                     const std::string& root_dir,
                     const std::string& base_folder);
  bool DownloadPreview(DownloadRun* run, const std::string& local_path);
  bool CheckDownloadContent(DownloadRun* run);
  void FinishDownload(DownloadRun* run);
  // Cancels the transfers `run` still has, then ends the sync.
  void AbortDownloads(DownloadRun* run);
  // Whether `run` is the download that runs now.
  bool IsCurrentDownload(const DownloadRun* run);
  // Notes a start that `run` asked for; an ended run's goes with the stale
  // ones, whose tasks are cancelled when they are answered.
  void NotePendingStart(DownloadRun* run, const std::string& uuid);
  std::string SignQuery() const;
  void WatchSilentChannel(const std::weak_ptr<DownloadRun>& run);
  bool SendOnChannel(const velk_game_protocol::VelkGameMessage& message);
  VelkResult FailStart(VelkResult result);
  void OnStartDownload(const velk_game_protocol::VelkDownloadStartResponse& r);
  void OnDownloadProgress(const velk_game_protocol::VelkDownloadProgress& p);
  void OnDownloadResult(const velk_game_protocol::VelkDownloadResult& r);
  bool PerUserQuery(int which, SpaceWorkCacheEntry* entry);
  DescriptionLog DescLog() const;

  // The upload; its own files.
  void UploadThreadProc(const std::shared_ptr<UploadRun>& run);
  // Upload steps, on the upload's worker; a false answer has completed the
  // sync already.
  bool ResolveForEdit(const UploadRun& run, SpaceWorkItem* item);
  bool CreateOnService(const UploadRun& run, SpaceWorkItem* item);
  bool SendEdit(const UploadRun& run, const std::string& method,
                SpaceWorkItem* item);
  bool UploadNewVersionFiles(UploadRun* run, bool is_new, SpaceWorkItem* item);
  VelkResult GenerateUploadDescFile(UploadRun* run, const SpaceWorkItem& item,
                                    bool is_new);
  // The content the version before `item`'s lists, into `*content`.
  VelkResult LoadPreviousDescription(const SpaceWorkItem& item,
                                     DescriptionContent* content);
  VelkResult UploadContents(UploadRun* run, const SpaceWorkItem& item);
  VelkResult UploadDirInfo(UploadRun* run, const SpaceWorkItem& item,
                           const SpaceWorkDescription& description);
  VelkResult UploadPictures(UploadRun* run, const SpaceWorkItem& item);
  VelkResult UploadOnePreview(UploadRun* run, const std::string& local_path,
                              const SpaceWorkItem& item,
                              const FileLimitRule& rule, std::string* address);
  VelkResult UploadOneFile(UploadRun* run, const std::string& destination,
                           const std::string& source_path,
                           const std::string& content, bool make_public);
  std::string UploadTicket(const UploadRun& run);
  // The upload that runs now, or null.
  std::shared_ptr<UploadRun> CurrentUpload();

  const SpaceWorkOutside outside_;
  const std::shared_ptr<UserSpaceBaseHelper::Pimpl> helper_;

  SpaceWorkID id_;
  uint64_t game_id_ = 0;
  uint64_t velk_id_ = 0;
  EnumVelkSpaceWorkType creation_type_{0};

  // Guards the published side and the local layout below.
  std::mutex data_lock_;
  // Held by an install and by the recovery of a cut one.
  std::mutex install_lock_;
  EnumVelkSpaceWorkType type_{0};
  VelkSpaceWorkUpdateOptions update_options_;
  SpaceWorkItem item_;
  std::map<std::string, std::string> metadata_;
  bool editable_ = false;
  bool subscribed_ = false;
  bool favorited_ = false;
  std::vector<VelkSpaceWorkVoteDetail> vote_details_;
  uint32_t my_vote_ = 0;
  std::string user_data_path_;
  std::string fixed_content_folder_;
  SpaceWorkLocalPaths formal_paths_;
  SpaceWorkLocalPaths temp_paths_;
  std::string description_url_;
  // The installed copy's description; read from disk when `not_loaded`.
  SpaceWorkDescription formal_description_;

  // Guards `edits_`.
  std::mutex edits_lock_;
  SpaceWorkPendingEdits edits_;

  // The read signature of the store, taken by a download and reused by the
  // uploads after it: it outlives the sync that took it. The sync's worker
  // only.
  std::string download_signature_;

  std::mutex completion_lock_;
  // Guards the current runs, their transfer tables and the stale starts.
  std::mutex transfer_lock_;
  // The download or the upload that runs now; none between syncs.
  std::shared_ptr<DownloadRun> download_run_;
  std::shared_ptr<UploadRun> upload_run_;
  // The starts of ended runs not answered yet: their answers come after
  // the run, often during the next sync, and the tasks they start are
  // cancelled.
  std::set<std::string> stale_starts_;

  std::atomic<int32_t> sync_state_{kSyncStateIdle};
  std::unique_ptr<SpaceWorkSyncMark> sync_mutex_;  // completion_lock_
  // The sync's owner. One per work rather than per run: the details of the
  // last failed upload transfer (texts 3 and 4) stay for later reports.
  SpaceWorkDownloadQos sync_qos_;
  std::atomic<uint32_t> activity_tick_{0};
  std::atomic<bool> last_sync_succeeded_{false};
  // Set by the first Close; an upload begun after it starts cancelled.
  std::atomic<bool> closed_{false};
};

// The per-user state cache of the process (work and player to their
// subscribed, favourite and vote values with the ticks they were stored).
bool GetSpaceWorkCache(SpaceWorkCacheEntry* out, uint64_t sw_id,
                       uint64_t velk_id);
void SetSpaceWorkCache(const SpaceWorkCacheEntry& entry, uint64_t sw_id,
                       uint64_t velk_id);
// Forgets every entry; for tests.
void ClearSpaceWorkCacheForTesting();

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_PIMPL_H_
