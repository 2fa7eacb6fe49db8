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

/// The user-space helper: IVelkFactory::VelkUserSpaceHelper (slot 10)
/// answers it. It queries and searches the game's space works, lists the
/// player's subscribed and favourite works, subscribes, favourites, votes
/// and removes; items and vote tallies are cached for an hour and a day.
/// The game never deletes the helper. Game thread. The order of the
/// operations is the binary interface; the table holds no destructor. Do
/// not reorder.
class IVelkUserSpaceHelper {
 public:
  /// A page of the player's subscribed works of one type.
  /// Answered by event 4001 kVelkEventUserSpaceGetMySubscribedWorksResult
  /// (velk_event::AsyncGetMySubscribedWorksResult). Results: 0 posted, also
  /// offline (the list then comes from the platform client's subscription
  /// file).
  virtual VelkResult AsyncGetMySubscribedWorks(
      uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
      const VelkQueryWorkFileOptions& options = VelkQueryWorkFileOptions(),
      const VelkString& user_data = VelkString()) = 0;
  /// A page of the player's favourite works of one type.
  /// Answered by event 4002 kVelkEventUserSpaceGetMyFavoritesWorksResult
  /// (velk_event::AsyncGetMyFavoritesWorksResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncGetMyFavoritesWorks(
      uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
      const VelkQueryWorkFileOptions& options = VelkQueryWorkFileOptions(),
      const VelkString& user_data = VelkString()) = 0;
  /// A page of the game's works that pass `filter`, in `order_by`.
  /// Answered by event 4003 kVelkEventUserSpaceQuerySpaceWorksResult
  /// (velk_event::AsyncQuerySpaceWorksResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncQuerySpaceWorks(
      const VelkSpaceWorkFilter& filter, uint32_t offset, uint32_t max_works,
      EnumVelkSpaceWorkOrderBy order_by = kVelkSpaceWorkOrderByLastUpdateTime,
      const VelkQueryWorkFileOptions& options = VelkQueryWorkFileOptions(),
      const VelkString& user_data = VelkString()) = 0;
  /// Subscribes to the works, or ends the subscriptions.
  /// Answered by event 4006 kVelkEventUserSpaceSubscribeResult
  /// (velk_event::AsyncSubscribeSpaceWorksResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncSubscribeSpaceWorks(const VelkArray<SpaceWorkID>& ids,
                                              bool subscribe,
                                              const VelkString& user_data) = 0;
  /// A new object for the work `id`, owned by the caller (next:
  /// IVelkSpaceWork::AsyncUpdateMetadata or StartSync), or null for id 0 or
  /// while the player or the game is not yet known. The service is not asked
  /// here: the next call's event tells whether such a work is published.
  virtual IVelkSpaceWork* OpenSpaceWork(const SpaceWorkID& id) = 0;
  /// A new work of the type, owned by the caller, not yet on the service: its
  /// edits are uploaded by IVelkSpaceWork::StartSync, which creates it.
  virtual IVelkSpaceWork* CreateSpaceWork(EnumVelkSpaceWorkType type) = 0;
  /// A page of the player's subscribed works, synchronously on the calling
  /// thread (offline from the platform client's subscription file). Results:
  /// 0; kErrorInvalidParam (2) for a null output or `max_works` 0; another
  /// code when the list cannot be had.
  virtual VelkResult GetMySubscribedWorks(
      uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
      QueryMySubscribedSpaceWorksResult* result) = 0;
  /// How many works of the type the player subscribed to; `result` (may be
  /// null) receives 0 or why the count cannot be had.
  virtual uint32_t GetMySubscribedWorksCount(EnumVelkSpaceWorkType type,
                                             VelkResult* result) = 0;
  /// Removes one of the player's works from the service.
  /// Answered by event 4008 kVelkEventUserSpaceRemoveSpaceWorkResult
  /// (velk_event::AsyncRemoveSpaceWorkResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncRemoveSpaceWork(SpaceWorkID id,
                                          const VelkString& user_data) = 0;
  /// Adds the works to the player's favourites or removes them
  /// (kVelkModifyFavoritesSpaceWorkTypeAdd adds, every other value removes).
  /// Answered by event 4007 kVelkEventUserSpaceModifyFavoritesWorksResult
  /// (velk_event::AsyncModifyFavoritesWorksResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncModifyFavoritesWorks(
      const VelkArray<SpaceWorkID>& ids,
      EnumVelkModifyFavoritesSpaceWorkType modify_flag,
      const VelkString& user_data) = 0;
  /// Gives the player's vote (an EnumVelkSpaceWorkVoteValue, 0 to withdraw).
  /// Answered by event 4009 kVelkEventUserSpaceVoteSpaceWorkResult
  /// (velk_event::AsyncVoteSpaceWorkResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncVoteSpaceWork(SpaceWorkID id,
                                        EnumVelkSpaceWorkVoteValue type,
                                        const VelkString& user_data) = 0;
  /// A page of the game's works that match the search text and `types`.
  /// Answered by event 4010 kVelkEventUserSpaceSearchSpaceWorkResult
  /// (velk_event::AsyncSearchSpaceWorksResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncSearchSpaceWork(
      const VelkSpaceWorkSearchFilter& filter,
      const VelkQueryWorkFileOptions& options,
      const VelkArray<EnumVelkSpaceWorkType>& types, uint32_t offset,
      uint32_t max_works, const VelkString& user_data) = 0;

 protected:
  /// The game never deletes the helper.
  ~IVelkUserSpaceHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_USER_SPACE_H_
