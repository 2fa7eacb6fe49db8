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
  kVelkSpaceWorkOrderByLastUpdateTime = 0,
  kVelkSpaceWorkOrderByCreateTime = 1,
  kVelkSpaceWorkOrderByDownloadCount = 2,
  kVelkSpaceWorkOrderByScore = 3,
  kVelkSpaceWorkOrderBySubscribedCount = 4,
  kVelkSpaceWorkOrderBySubscribedCountOfDay = 5,
  kVelkSpaceWorkOrderBySubscribedCountOfWeek = 6,
  kVelkSpaceWorkOrderByAverageScore = 7,
};

enum EnumVelkSpaceWorkShareLevel : int32_t {
  kVelkSpaceWorkShareLevelPrivate = 0,
  kVelkSpaceWorkShareLevelFriend = 1,
  kVelkSpaceWorkShareLevelPublic = 2,
};

enum EnumVelkSpaceWorkSyncState : int32_t {
  kVelkSpaceWorkSyncStateNone = 0,
  kVelkSpaceWorkSyncStateDownloading = 1,
  kVelkSpaceWorkSyncStateUploading = 2,
};

/// Flags; the combinations that occur are 0, 1, 2, 6 and 10.
enum EnumVelkSpaceWorkState : int32_t {
  kVelkSpaceWorkStateNone = 0,
  kVelkSpaceWorkStateDownloaded = 1,
  kVelkSpaceWorkStateNeedSync = 2,
  kVelkSpaceWorkStateDownloading = 4,
  kVelkSpaceWorkStateUploading = 8,
};

enum EnumVelkSpaceWorkStatisticType : int32_t {
  kVelkSpaceWorkStatisticTypeSubscribedCount = 1,
  kVelkSpaceWorkStatisticTypeFavoritedCount = 2,
  kVelkSpaceWorkStatisticTypeDownloadCount = 3,
  kVelkSpaceWorkStatisticTypeScore = 4,
};

struct VelkSpaceWorkSyncProgress {
  uint64_t finished_bytes = 0;
  uint64_t total_bytes = 0;
  float progress = 0.0f;  ///< 0 to 1
  EnumVelkSpaceWorkSyncState current_state = kVelkSpaceWorkSyncStateNone;
};

/// What a metadata update refreshes; by default the detail alone.
struct VelkSpaceWorkUpdateOptions {
  bool with_detail = true;
  bool with_metadata = false;
  bool check_has_subscribed = false;
  bool check_has_favorited = false;
  bool with_my_vote = false;
  bool with_vote_detail = false;
};

/// What each descriptor of a query answer carries; by default nothing extra.
struct VelkQueryWorkFileOptions {
  bool with_url = false;
  bool with_description = false;
  bool query_total_only = false;
  bool with_uploader_ids = false;
  bool with_preview_url = false;
  bool with_vote_detail = false;
};

/// The filter of a space-work query; every list may be empty.
struct VelkSpaceWorkFilter {
  VelkArray<VelkID> subscriber_list;
  VelkArray<VelkID> creator_list;
  VelkArray<EnumVelkSpaceWorkType> type;
  VelkArray<VelkID> collector_list;
  VelkArray<EnumVelkWorkFileClass> classes;
};

struct VelkSpaceWorkVoteDetail {
  EnumVelkSpaceWorkVoteValue vote_value{0};
  int32_t voted_players = 0;
};

struct VelkSpaceWorkDescriptor {
  SpaceWorkID id;
  VelkString name;
  VelkString description;
  VelkString detail_url;
  VelkArray<VelkID> uploader_ids;
  VelkString preview_url;
  VelkArray<VelkSpaceWorkVoteDetail> vote_details;
};

struct VelkSpaceWorkSearchFilter {
  VelkString search_text;
  VelkArray<VelkString> required_tags;
  VelkArray<VelkString> excluded_tags;
  VelkArray<VelkKeyValue> required_metadata;
  VelkArray<VelkKeyValue> excluded_metadata;
  bool match_all_required_metadata = false;
};

/// The answer of the synchronous subscription query.
struct QueryMySubscribedSpaceWorksResult {
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;
  EnumVelkSpaceWorkType spacework_type{0};
  uint32_t total_available_works = 0;
};

namespace velk_event {

class AsyncGetMySubscribedWorksResult
    : public VelkEvent<kVelkEventUserSpaceGetMySubscribedWorksResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;
  int32_t total_available_works = 0;
};

class AsyncGetMyFavoritesWorksResult
    : public VelkEvent<kVelkEventUserSpaceGetMyFavoritesWorksResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;
  int32_t total_available_works = 0;
};

class AsyncQuerySpaceWorksResult
    : public VelkEvent<kVelkEventUserSpaceQuerySpaceWorksResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;
  int32_t total_available_works = 0;
};

class AsyncUpdateMetadataResult
    : public VelkEvent<kVelkEventUserSpaceUpdateMetadataResult> {
 public:
  SpaceWorkID id;
  EnumVelkSpaceWorkType type{0};
};

class SyncSpaceWorkResult : public VelkEvent<kVelkEventUserSpaceSyncResult> {
 public:
  SpaceWorkID id;
};

/// `subscribe` false: the ids were unsubscribed.
class AsyncSubscribeSpaceWorksResult
    : public VelkEvent<kVelkEventUserSpaceSubscribeResult> {
 public:
  VelkArray<SpaceWorkID> success_ids;
  VelkArray<SpaceWorkID> failure_ids;
  bool subscribe = true;
};

class AsyncRemoveSpaceWorkResult
    : public VelkEvent<kVelkEventUserSpaceRemoveSpaceWorkResult> {
 public:
  SpaceWorkID id;
};

class AsyncVoteSpaceWorkResult
    : public VelkEvent<kVelkEventUserSpaceVoteSpaceWorkResult> {
 public:
  SpaceWorkID id;
};

class AsyncModifyFavoritesWorksResult
    : public VelkEvent<kVelkEventUserSpaceModifyFavoritesWorksResult> {
 public:
  VelkArray<SpaceWorkID> success_ids;
  VelkArray<SpaceWorkID> failure_ids;
  EnumVelkModifyFavoritesSpaceWorkType modify_flag{1};
};

class AsyncSearchSpaceWorksResult
    : public VelkEvent<kVelkEventUserSpaceSearchSpaceWorkResult> {
 public:
  VelkArray<VelkSpaceWorkDescriptor> spacework_descriptors;
  int32_t total_available_works = 0;
};

/// Both report failure until their producer sets the result.
class TakeScreenshotResult
    : public VelkEvent<kVelkEventScreenshotTakeScreenshotFinished> {
 public:
  TakeScreenshotResult() { result = kFailure; }
  VelkString image_file_path;
  uint32_t image_file_size = 0;
  VelkString thumbnail_filepath;
  uint32_t thumbnail_file_size = 0;
};

class ScreenshotRequestInfo
    : public VelkEvent<kVelkEventScreenshotTakeScreenshotRequest> {};

class PublishScreenshotResult
    : public VelkEvent<kVelkEventScreenshotPublishScreenshotFinished> {
 public:
  PublishScreenshotResult() { result = kFailure; }
  SpaceWorkID work_id;
};

/// The cloud-storage component's own events for space works of type game
/// save; a game never receives them.
inline constexpr int32_t kVelkInternalEventRemoteStorageUpdateMeta = 205001;
inline constexpr int32_t kVelkInternalEventRemoteStorageSync = 205002;

class SWInternalRemoteStorageUpdateMetaResult
    : public VelkEvent<kVelkInternalEventRemoteStorageUpdateMeta> {
 public:
  SpaceWorkID id;
};

/// `replace_result`: the content replacement's result when the sync failed
/// there, else 0.
class SWInternalRemoteStorageSyncResult
    : public VelkEvent<kVelkInternalEventRemoteStorageSync> {
 public:
  SpaceWorkID id;
  uint32_t replace_result = 0;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SPACE_WORK_TYPES_H_
