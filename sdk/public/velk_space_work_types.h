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
