// Space-work (user-created content) records and the user-space result events.
// Both SDK libraries and the game declare these alike: members in this order,
// defaults as the constructors set them.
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

// The ordering of a space-work query, sent to the service unchanged.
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

// What each descriptor of a query answer carries; by default nothing extra.
struct VelkQueryWorkFileOptions {
  bool with_url = false;
  bool with_description = false;
  bool query_total_only = false;
  bool with_uploader_ids = false;
  bool with_preview_url = false;
  bool with_vote_detail = false;
};

// The filter of a space-work query; every list may be empty.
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

// The answer of the synchronous subscription query.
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

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SPACE_WORK_TYPES_H_
