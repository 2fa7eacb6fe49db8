/// \file
/// User-created content: the game's queries, searches, subscriptions,
/// favourites and votes on space works, and the space-work objects it opens.
/// Results arrive as the user-space events.
#ifndef VELK_SDK_PUBLIC_VELK_USER_SPACE_H_
#define VELK_SDK_PUBLIC_VELK_USER_SPACE_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {

/// One published or new space work; declared by its own header.
class IVelkSpaceWork;

/// The order of the operations is the binary interface; the table holds no
/// destructor. Do not reorder.
class IVelkUserSpaceHelper {
 public:
  virtual VelkResult AsyncGetMySubscribedWorks(
      uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
      const VelkQueryWorkFileOptions& options = VelkQueryWorkFileOptions(),
      const VelkString& user_data = VelkString()) = 0;
  virtual VelkResult AsyncGetMyFavoritesWorks(
      uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
      const VelkQueryWorkFileOptions& options = VelkQueryWorkFileOptions(),
      const VelkString& user_data = VelkString()) = 0;
  virtual VelkResult AsyncQuerySpaceWorks(
      const VelkSpaceWorkFilter& filter, uint32_t offset, uint32_t max_works,
      EnumVelkSpaceWorkOrderBy order_by = kVelkSpaceWorkOrderByLastUpdateTime,
      const VelkQueryWorkFileOptions& options = VelkQueryWorkFileOptions(),
      const VelkString& user_data = VelkString()) = 0;
  virtual VelkResult AsyncSubscribeSpaceWorks(const VelkArray<SpaceWorkID>& ids,
                                              bool subscribe,
                                              const VelkString& user_data) = 0;
  virtual IVelkSpaceWork* OpenSpaceWork(const SpaceWorkID& id) = 0;
  virtual IVelkSpaceWork* CreateSpaceWork(EnumVelkSpaceWorkType type) = 0;
  virtual VelkResult GetMySubscribedWorks(
      uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
      QueryMySubscribedSpaceWorksResult* result) = 0;
  virtual uint32_t GetMySubscribedWorksCount(EnumVelkSpaceWorkType type,
                                             VelkResult* result) = 0;
  virtual VelkResult AsyncRemoveSpaceWork(SpaceWorkID id,
                                          const VelkString& user_data) = 0;
  virtual VelkResult AsyncModifyFavoritesWorks(
      const VelkArray<SpaceWorkID>& ids,
      EnumVelkModifyFavoritesSpaceWorkType modify_flag,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncVoteSpaceWork(SpaceWorkID id,
                                        EnumVelkSpaceWorkVoteValue type,
                                        const VelkString& user_data) = 0;
  virtual VelkResult AsyncSearchSpaceWork(
      const VelkSpaceWorkSearchFilter& filter,
      const VelkQueryWorkFileOptions& options,
      const VelkArray<EnumVelkSpaceWorkType>& types, uint32_t offset,
      uint32_t max_works, const VelkString& user_data) = 0;

 protected:
  ~IVelkUserSpaceHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_USER_SPACE_H_
