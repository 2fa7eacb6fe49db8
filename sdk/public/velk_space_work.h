/// \file
/// One published or new space work: its published properties, the player's
/// pending edits, and the sync that downloads or uploads its content. The
/// user-space helper hands these out; the game ends each with Release.
#ifndef VELK_SDK_PUBLIC_VELK_SPACE_WORK_H_
#define VELK_SDK_PUBLIC_VELK_SPACE_WORK_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {

/// One space work, made by IVelkUserSpaceHelper::OpenSpaceWork (a published
/// work) or CreateSpaceWork (a new one); the caller owns it until Release.
/// The getters read the work's copy of the service's item, filled by
/// AsyncUpdateMetadata (event 4004): they answer 0, or kErrorInvalidParam (2)
/// for a null output, and empty values before the first update. The setters
/// record an edit, for an editable work only (the player is among its
/// creators), that the next StartSync uploads; they answer 0 or a failure
/// code for a work that is not editable or a value refused. One sync runs
/// per work id, also across processes. Game thread. The order of the
/// operations is the binary interface (slots 0 to 2 are IVelkComponent's).
/// Do not reorder.
class IVelkSpaceWork : public IVelkComponent {
 public:
  /// Stops what the work runs and lets it go; Release ends the object.
  virtual void Close() = 0;
  /// The work's id; 0 for a new work until its first upload created it.
  virtual const SpaceWorkID& GetSpaceWorkID() = 0;
  /// Whether the player may edit the work (is among its creators).
  virtual bool Editable() = 0;
  /// Downloads the work's missing or wrong files into
  /// `{user data path}/user_space/{id}/temp/` and installs them over
  /// `formal/`, or, with pending edits, uploads them (creating a new work
  /// first).
  /// Answered by event 4005 kVelkEventUserSpaceSyncResult
  /// (velk_event::SyncSpaceWorkResult; 13002 when the transfer channel stayed
  /// silent past VELK_SPACE_WORK_SILENT_MS, 13031 or 13043 for a refused
  /// upload). Results: 0 started; kResultOfflineMode (8) for an upload
  /// offline; kErrorUserSpaceNoVersionField (13012) for an upload of a new
  /// work or of new content without SetVersion;
  /// kErrorUserSpaceSpaceWorkAlreadySyncing (13010) while a sync of this
  /// object, or of the same work by another object or process, runs.
  virtual VelkResult StartSync(const VelkString& user_data) = 0;
  /// How far the running sync is.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetSyncProgress(VelkSpaceWorkSyncProgress* progress) = 0;
  /// Stops the running sync; a cancelled transfer writes nothing more.
  /// Results: 0 (the running sync then ends as cancelled,
  /// kErrorUserSpaceUserCancelSync, 13005); kErrorUserSpaceNoSyncingNow
  /// (13009) when no sync runs; kFailure (1) when a transfer could not be
  /// stopped.
  virtual VelkResult CancelSync() = 0;
  /// The folder the installed content lies in.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetWorkLocalFolder(VelkString* folder) = 0;
  /// Refreshes the work's item, as SetUpdateOptions asks.
  /// Answered by event 4004 kVelkEventUserSpaceUpdateMetadataResult
  /// (velk_event::AsyncUpdateMetadataResult). Results: 0 posted;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncUpdateMetadata(const VelkString& user_data) = 0;
  /// The work's name.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetName(VelkString* name) = 0;
  /// The work's description.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetDescription(VelkString* description) = 0;
  /// The work's detail address.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetUrl(VelkString* url) = 0;
  /// When the work was made, seconds since 1970.
  virtual uint32_t GetCreateTime() = 0;
  /// When the work last changed, seconds since 1970.
  virtual uint32_t GetLastUpdateTime() = 0;
  /// The size of the work's content in bytes.
  virtual uint64_t GetWorkFileSize() = 0;
  /// The work's tags.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetTags(VelkArray<VelkString>* tags) = 0;
  /// The local file of the preview picture.
  /// Results: 0; kErrorInvalidParam (2) for a null output;
  /// kErrorUserSpaceNoData (13007) when the work has no preview file.
  virtual VelkResult GetPreviewImage(VelkString* path) = 0;
  /// The version text of the published content.
  /// Results: 0; kErrorInvalidParam (2) for a null output; kFailure (1) when
  /// the work has no version.
  virtual VelkResult GetVersion(VelkString* version) = 0;
  /// How often the work was downloaded.
  virtual uint64_t GetDownloadCount() = 0;
  /// How many players subscribed to it.
  virtual uint64_t GetSubscribedCount() = 0;
  /// Who may see the work.
  virtual EnumVelkSpaceWorkShareLevel GetShareLevel() = 0;
  /// The work's score.
  virtual int64_t GetScore() = 0;
  /// One value of the work's key/values. Results: 0; kErrorInvalidParam (2)
  /// for a null output; 7 (a code without a name) for a key beginning with
  /// "velk" (in any case), which the library keeps for itself; kFailure (1)
  /// for a key the work lacks.
  virtual VelkResult GetMetadata(const VelkString& key, VelkString* value) = 0;
  /// The player's vote (with SetUpdateOptions' `with_my_vote`).
  virtual EnumVelkSpaceWorkVoteValue GetMyVote() = 0;
  /// Whether it is among the player's favourites (with `check_has_favorited`).
  virtual bool IsFavorite() = 0;
  /// Whether the player subscribed to it (with `check_has_subscribed`).
  virtual bool IsSubscribed() = 0;
  /// Edits the name.
  /// Results: 0.
  virtual VelkResult SetName(const VelkString& name) = 0;
  /// Edits the description.
  /// Results: 0.
  virtual VelkResult SetDescription(const VelkString& description) = 0;
  /// Edits the tags.
  /// Results: 0.
  virtual VelkResult SetTags(const VelkArray<VelkString>& tags) = 0;
  /// Edits the preview picture (a local file; stored under its MD5 name).
  /// Results: 0.
  virtual VelkResult SetPreviewImage(const VelkString& local_path) = 0;
  /// Edits the version text.
  /// Results: 0; kErrorInvalidParam (2) for an empty version.
  virtual VelkResult SetVersion(const VelkString& version) = 0;
  /// Edits who may see the work; public when no level is given (the only level
  /// of kVelkSpaceWorkTypeGameInternal works).
  /// Results: 0; kErrorInvalidParam (2) for a level out of range, or one other
  /// than public on a kVelkSpaceWorkTypeGameInternal work.
  virtual VelkResult SetShareLevel(
      EnumVelkSpaceWorkShareLevel level = kVelkSpaceWorkShareLevelPublic) = 0;
  /// Edits one key/value.
  /// Results: 0; 7 (a code without a name) for a key the library reserves.
  virtual VelkResult SetMetadata(const VelkString& key,
                                 const VelkString& value) = 0;
  /// Makes the folder's files the work's next content version.
  /// Results: 0; kErrorInvalidParam (2) for an empty folder.
  virtual VelkResult SetContentFromFolder(const VelkString& folder) = 0;
  /// Appends every key/value of the work.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetAllMetadata(VelkArray<VelkKeyValue>* metadata) = 0;
  /// The addresses of the further previews.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetAdditionalPreviewUrls(
      VelkArray<VelkString>* preview_urls) = 0;
  /// The works this one names as belonging to it.
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetAssociatedSpaceWorks(VelkArray<SpaceWorkID>* ids) = 0;
  /// The languages the work is given in.
  /// Results: 0 (also when none are given); kErrorInvalidParam (2) for a null
  /// output.
  virtual VelkResult GetLanguages(VelkArray<VelkString>* languages) = 0;
  /// Edits: removes one key/value.
  /// Results: 0; 7 (a code without a name) for a key the library reserves.
  virtual VelkResult RemoveMetadata(const VelkString& key) = 0;
  /// Edits the further previews (local files).
  /// Results: 0; kErrorInvalidParam (2) for more than 20 files.
  virtual VelkResult SetAdditionalPreviews(
      const VelkArray<VelkString>& local_paths) = 0;
  /// Edits the works this one names.
  /// Results: 0.
  virtual VelkResult SetAssociatedSpaceWorks(
      const VelkArray<SpaceWorkID>& ids) = 0;
  /// Edits the languages.
  /// Results: 0.
  virtual VelkResult SetLanguages(const VelkArray<VelkString>& languages) = 0;
  /// The address of the preview picture.
  /// Results: 0; kErrorInvalidParam (2) for a null output; kFailure (1) when
  /// the work has no preview address.
  virtual VelkResult GetPreviewUrl(VelkString* url) = 0;
  /// The vote tallies (with `with_vote_detail`).
  /// Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetVoteDetail(
      VelkArray<VelkSpaceWorkVoteDetail>* details) = 0;
  /// The players who uploaded the work.
  /// Results: 0; kErrorInvalidParam (2) for a null output; kFailure (1) when
  /// the work names no uploader.
  virtual VelkResult GetUploaderIDs(VelkArray<VelkID>* ids) = 0;
  /// What the next AsyncUpdateMetadata refreshes.
  /// Results: 0.
  virtual VelkResult SetUpdateOptions(
      const VelkSpaceWorkUpdateOptions& options) = 0;
  /// One of the work's counts.
  /// Results: 0; kErrorInvalidParam (2) for a null output or an unknown type.
  virtual VelkResult GetStatistic(EnumVelkSpaceWorkStatisticType type,
                                  uint64_t* value) = 0;
  /// Edits: removes the preview picture.
  /// Results: 0.
  virtual VelkResult RemovePreviewImage() = 0;
  /// What the installed copy and the syncs are doing (EnumVelkSpaceWorkState
  /// flags).
  virtual EnumVelkSpaceWorkState GetState() = 0;
  /// Edits: names further games the work belongs to.
  /// Results: 0.
  virtual VelkResult AddAssociatedGameIDs(
      const VelkArray<VelkGameID>& game_ids) = 0;
  /// Edits: no longer names these games.
  /// Results: 0.
  virtual VelkResult RemoveAssociatedGameIDs(
      const VelkArray<VelkGameID>& game_ids) = 0;
  /// The games the work belongs to.
  /// Results: 0 (also when none are named); kErrorInvalidParam (2) for a null
  /// output; kFailure (1) when the stored list does not read as texts.
  virtual VelkResult GetAssociatedGameIDs(VelkArray<VelkGameID>* game_ids) = 0;
  /// The version text of the installed content.
  /// Results: 0; kErrorInvalidParam (2) for a null output; kFailure (1) when
  /// the installed description file cannot be read.
  virtual VelkResult GetLocalVersion(VelkString* version) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SPACE_WORK_H_
