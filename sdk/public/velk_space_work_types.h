/// \file
/// Space-work (user-created content) records and the user-space result events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_SPACE_WORK_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_SPACE_WORK_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"

namespace velk {

/// The ordering of a space-work query, sent to the service unchanged.
enum EnumVelkSpaceWorkOrderBy : int32_t {
  kVelkSpaceWorkOrderByLastUpdateTime = 0,   ///< newest change first (default)
  kVelkSpaceWorkOrderByCreateTime = 1,       ///< newest first
  kVelkSpaceWorkOrderByDownloadCount = 2,    ///< most downloaded first
  kVelkSpaceWorkOrderByScore = 3,            ///< best score first
  kVelkSpaceWorkOrderBySubscribedCount = 4,  ///< most subscribed first
  kVelkSpaceWorkOrderBySubscribedCountOfDay = 5,   ///< of the last day
  kVelkSpaceWorkOrderBySubscribedCountOfWeek = 6,  ///< of the last week
  kVelkSpaceWorkOrderByAverageScore = 7,           ///< best average vote first
};

/// Who may see a work; the service keeps it unchanged.
enum EnumVelkSpaceWorkShareLevel : int32_t {
  kVelkSpaceWorkShareLevelPrivate = 0,  ///< its creators only (default)
  kVelkSpaceWorkShareLevelFriend = 1,   ///< the creators' friends too
  kVelkSpaceWorkShareLevelPublic = 2,   ///< everyone
};

/// What a work's sync is doing (VelkSpaceWorkSyncProgress::current_state).
enum EnumVelkSpaceWorkSyncState : int32_t {
  kVelkSpaceWorkSyncStateNone = 0,         ///< no sync running
  kVelkSpaceWorkSyncStateDownloading = 1,  ///< downloading
  kVelkSpaceWorkSyncStateUploading = 2,    ///< uploading
};

/// Flags of IVelkSpaceWork::GetState; the combinations that occur are 0, 1,
/// 2, 6 and 10.
enum EnumVelkSpaceWorkState : int32_t {
  kVelkSpaceWorkStateNone = 0,         ///< nothing installed, nothing to do
  kVelkSpaceWorkStateDownloaded = 1,   ///< the installed content is complete
  kVelkSpaceWorkStateNeedSync = 2,     ///< a sync would change the content
  kVelkSpaceWorkStateDownloading = 4,  ///< a download runs
  kVelkSpaceWorkStateUploading = 8,    ///< an upload runs
};

/// Which count IVelkSpaceWork::GetStatistic answers.
enum EnumVelkSpaceWorkStatisticType : int32_t {
  kVelkSpaceWorkStatisticTypeSubscribedCount = 1,  ///< subscriptions
  kVelkSpaceWorkStatisticTypeFavoritedCount = 2,   ///< favourites
  kVelkSpaceWorkStatisticTypeDownloadCount = 3,    ///< downloads
  kVelkSpaceWorkStatisticTypeScore = 4,            ///< the score
};

/// How far a work's sync is (IVelkSpaceWork::GetSyncProgress).
struct VelkSpaceWorkSyncProgress {
  uint64_t finished_bytes = 0;  ///< bytes moved
  uint64_t total_bytes = 0;     ///< bytes to move
  float progress = 0.0f;        ///< 0 to 1
  /// What the sync is doing.
  EnumVelkSpaceWorkSyncState current_state = kVelkSpaceWorkSyncStateNone;
};

/// What a metadata update (IVelkSpaceWork::AsyncUpdateMetadata) refreshes;
/// by default the detail alone.
struct VelkSpaceWorkUpdateOptions {
  bool with_detail = true;            ///< the published item
  bool with_metadata = false;         ///< the key/values
  bool check_has_subscribed = false;  ///< whether the player subscribed
  bool check_has_favorited = false;   ///< whether it is a favourite
  bool with_my_vote = false;          ///< the player's vote
  bool with_vote_detail = false;      ///< the vote tallies
};

/// What each descriptor of a query answer carries; by default nothing extra.
struct VelkQueryWorkFileOptions {
  bool with_url = false;           ///< the detail address
  bool with_description = false;   ///< the description
  bool query_total_only = false;   ///< only the count, no descriptors
  bool with_uploader_ids = false;  ///< the uploaders
  bool with_preview_url = false;   ///< the preview address
  bool with_vote_detail = false;   ///< the vote tallies
};

/// The filter of a space-work query; every list may be empty.
struct VelkSpaceWorkFilter {
  VelkArray<VelkID> subscriber_list;         ///< works these players subscribed
  VelkArray<VelkID> creator_list;            ///< works these players made
  VelkArray<EnumVelkSpaceWorkType> type;     ///< works of these types
  VelkArray<VelkID> collector_list;          ///< works these players favourited
  VelkArray<EnumVelkWorkFileClass> classes;  ///< works of these classes
};

/// How many players gave one vote value.
struct VelkSpaceWorkVoteDetail {
  /// The vote value.
  EnumVelkSpaceWorkVoteValue vote_value{kVelkSpaceWorkVoteValueNone};
  int32_t voted_players = 0;  ///< how many players gave it
};

/// One work of a query answer; the options say which parts are filled.
struct VelkSpaceWorkDescriptor {
  SpaceWorkID id;                                   ///< the work
  VelkString name;                                  ///< its name
  VelkString description;                           ///< its description
  VelkString detail_url;                            ///< its detail address
  VelkArray<VelkID> uploader_ids;                   ///< its uploaders
  VelkString preview_url;                           ///< its preview address
  VelkArray<VelkSpaceWorkVoteDetail> vote_details;  ///< its vote tallies
};

/// The filter of IVelkUserSpaceHelper::AsyncSearchSpaceWork.
struct VelkSpaceWorkSearchFilter {
  VelkString search_text;                     ///< the text searched for
  VelkArray<VelkString> required_tags;        ///< tags a work must have
  VelkArray<VelkString> excluded_tags;        ///< tags a work must not have
  VelkArray<VelkKeyValue> required_metadata;  ///< pairs a work must have
  VelkArray<VelkKeyValue> excluded_metadata;  ///< pairs a work must not have
  /// True: every required pair must match; false: any one.
  bool match_all_required_metadata = false;
};

/// The answer of the synchronous subscription query
/// (IVelkUserSpaceHelper::GetMySubscribedWorks).
struct QueryMySubscribedSpaceWorksResult {
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;  ///< the page
  /// The type asked for.
  EnumVelkSpaceWorkType spacework_type{kVelkSpaceWorkTypeMod};
  uint32_t total_available_works = 0;  ///< the works there are
};

namespace velk_event {

/// Event 4001, the answer of IVelkUserSpaceHelper::AsyncGetMySubscribedWorks.
/// The library owns it; it lives until the handler returns.
class AsyncGetMySubscribedWorksResult
    : public VelkEvent<kVelkEventUserSpaceGetMySubscribedWorksResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;  ///< the page
  int32_t total_available_works = 0;  ///< the works there are
};

/// Event 4002, the answer of IVelkUserSpaceHelper::AsyncGetMyFavoritesWorks.
/// The library owns it; it lives until the handler returns.
class AsyncGetMyFavoritesWorksResult
    : public VelkEvent<kVelkEventUserSpaceGetMyFavoritesWorksResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;  ///< the page
  int32_t total_available_works = 0;  ///< the works there are
};

/// Event 4003, the answer of IVelkUserSpaceHelper::AsyncQuerySpaceWorks. The
/// library owns it; it lives until the handler returns.
class AsyncQuerySpaceWorksResult
    : public VelkEvent<kVelkEventUserSpaceQuerySpaceWorksResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;  ///< the page
  int32_t total_available_works = 0;  ///< the works there are
};

/// Event 4004, the answer of IVelkSpaceWork::AsyncUpdateMetadata. The library
/// owns it; it lives until the handler returns.
class AsyncUpdateMetadataResult
    : public VelkEvent<kVelkEventUserSpaceUpdateMetadataResult> {
 public:
  SpaceWorkID id;                                     ///< the work
  EnumVelkSpaceWorkType type{kVelkSpaceWorkTypeMod};  ///< the work's type
};

/// Event 4005, the end of IVelkSpaceWork::StartSync (download or upload).
/// The library owns it; it lives until the handler returns.
class SyncSpaceWorkResult : public VelkEvent<kVelkEventUserSpaceSyncResult> {
 public:
  SpaceWorkID id;  ///< the work (a new work's id once created)
};

/// Event 4006, the answer of IVelkUserSpaceHelper::AsyncSubscribeSpaceWorks;
/// `subscribe` false: the ids were unsubscribed. The library owns it; it lives
/// until the handler returns.
class AsyncSubscribeSpaceWorksResult
    : public VelkEvent<kVelkEventUserSpaceSubscribeResult> {
 public:
  VelkArray<SpaceWorkID> success_ids;  ///< the works changed
  VelkArray<SpaceWorkID> failure_ids;  ///< the works not changed
  bool subscribe = true;               ///< what was asked
};

/// Event 4008, the answer of IVelkUserSpaceHelper::AsyncRemoveSpaceWork. The
/// library owns it; it lives until the handler returns.
class AsyncRemoveSpaceWorkResult
    : public VelkEvent<kVelkEventUserSpaceRemoveSpaceWorkResult> {
 public:
  SpaceWorkID id;  ///< the work
};

/// Event 4009, the answer of IVelkUserSpaceHelper::AsyncVoteSpaceWork. The
/// library owns it; it lives until the handler returns.
class AsyncVoteSpaceWorkResult
    : public VelkEvent<kVelkEventUserSpaceVoteSpaceWorkResult> {
 public:
  SpaceWorkID id;  ///< the work
};

/// Event 4007, the answer of IVelkUserSpaceHelper::AsyncModifyFavoritesWorks.
/// The library owns it; it lives until the handler returns.
class AsyncModifyFavoritesWorksResult
    : public VelkEvent<kVelkEventUserSpaceModifyFavoritesWorksResult> {
 public:
  VelkArray<SpaceWorkID> success_ids;  ///< the works changed
  VelkArray<SpaceWorkID> failure_ids;  ///< the works not changed
  /// What was asked.
  EnumVelkModifyFavoritesSpaceWorkType modify_flag{
      kVelkModifyFavoritesSpaceWorkTypeAdd};
};

/// Event 4010, the answer of IVelkUserSpaceHelper::AsyncSearchSpaceWork. The
/// library owns it; it lives until the handler returns.
class AsyncSearchSpaceWorksResult
    : public VelkEvent<kVelkEventUserSpaceSearchSpaceWorkResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;  ///< the page
  int32_t total_available_works = 0;  ///< the works there are
};

/// Event 18001, the answer of IVelkScreenshotHelper::AsyncTakeScreenshot: the
/// files the platform wrote. It reports failure until its producer sets the
/// result. The library owns it; it lives until the handler returns.
class TakeScreenshotResult
    : public VelkEvent<kVelkEventScreenshotTakeScreenshotFinished> {
 public:
  /// A failure until the answer fills it.
  TakeScreenshotResult() { result = kFailure; }
  VelkString image_file_path;        ///< the picture's file
  uint32_t image_file_size = 0;      ///< its size in bytes
  VelkString thumbnail_filepath;     ///< the thumbnail's file
  uint32_t thumbnail_file_size = 0;  ///< its size in bytes
};

/// Event 18002, raised by the platform's screenshot hot key while the game
/// hooked it (IVelkScreenshotHelper::HookScreenshotHotKey): the game takes the
/// screenshot itself. The library owns it; it lives until the handler returns.
class ScreenshotRequestInfo
    : public VelkEvent<kVelkEventScreenshotTakeScreenshotRequest> {};

/// Event 18003, the answer of IVelkScreenshot::AsyncPublishScreenshot: the
/// space work the screenshot became. It reports failure until its producer sets
/// the result. The library owns it; it lives until the handler returns.
class PublishScreenshotResult
    : public VelkEvent<kVelkEventScreenshotPublishScreenshotFinished> {
 public:
  /// A failure until the answer fills it.
  PublishScreenshotResult() { result = kFailure; }
  SpaceWorkID work_id;  ///< the new work
};

/// The cloud-storage component's own events for space works of type game
/// save; a game never receives them.
inline constexpr int32_t kVelkInternalEventRemoteStorageUpdateMeta = 205001;
/// The cloud-storage component's sync event of a game-save work.
inline constexpr int32_t kVelkInternalEventRemoteStorageSync = 205002;

/// The metadata update of a game-save work, for the cloud-storage component
/// only (a game never receives it).
class SWInternalRemoteStorageUpdateMetaResult
    : public VelkEvent<kVelkInternalEventRemoteStorageUpdateMeta> {
 public:
  SpaceWorkID id;  ///< the work
};

/// The sync of a game-save work, for the cloud-storage component only (a
/// game never receives it). `replace_result`: the content replacement's
/// result when the sync failed there, else 0.
class SWInternalRemoteStorageSyncResult
    : public VelkEvent<kVelkInternalEventRemoteStorageSync> {
 public:
  SpaceWorkID id;               ///< the work
  uint32_t replace_result = 0;  ///< see above
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SPACE_WORK_TYPES_H_
