/// \file
/// The 32-bit enumerations that records and arrays carry by type. The
/// services send and take the same numbers; the binding passes them through,
/// so a value outside the named ones reaches the service unchanged.
#ifndef VELK_SDK_PUBLIC_VELK_ENUMS_H_
#define VELK_SDK_PUBLIC_VELK_ENUMS_H_

#include <cstdint>

namespace velk {

/// The type of a space work: the user-space service's own type numbers.
enum EnumVelkSpaceWorkType : int32_t {
  kVelkSpaceWorkTypeMod = 0,         ///< a mod
  kVelkSpaceWorkTypeScreenshot = 1,  ///< a screenshot
  kVelkSpaceWorkTypeModGroup = 2,    ///< a group of mods
  /// A game save shared from cloud storage; the storage helper, not the game,
  /// hears the events of works of this type.
  kVelkSpaceWorkTypeGameSave = 3,
  kVelkSpaceWorkTypeRefundScreenshot = 4,  ///< a screenshot of a refund case
  /// Content the game itself uses; its share level can only be public.
  kVelkSpaceWorkTypeGameInternal = 5,
};

/// A class of works that a query may ask for.
enum EnumVelkWorkFileClass : int32_t {
  kVelkWorkFileClassPopular = 1,  ///< popular works
};

/// A player's vote on a work: 0 is no vote, 1 to 5 the score given.
enum EnumVelkSpaceWorkVoteValue : int32_t {
  kVelkSpaceWorkVoteValueNone = 0,    ///< no vote
  kVelkSpaceWorkVoteValueScore1 = 1,  ///< the lowest score
  kVelkSpaceWorkVoteValueScore2 = 2,  ///< score 2
  kVelkSpaceWorkVoteValueScore3 = 3,  ///< score 3
  kVelkSpaceWorkVoteValueScore4 = 4,  ///< score 4
  kVelkSpaceWorkVoteValueScore5 = 5,  ///< the highest score
};

/// What `AsyncModifyFavoritesWorks` does with the works it names.
enum EnumVelkModifyFavoritesSpaceWorkType : int32_t {
  /// Adds the works to the player's favourites.
  kVelkModifyFavoritesSpaceWorkTypeAdd = 1,
  /// Removes them; so does every value other than 1.
  kVelkModifyFavoritesSpaceWorkTypeRemove = 2,
};

/// The type of an invitation (`VelkInviteOptions::invite_type` and the users
/// events).
enum EnumVelkUsersInviteType : int32_t {
  /// Every type at once: the type the event of `AsyncCancelAllInvites`
  /// carries.
  kVelkUsersInviteTypeAll = 0,
  /// An invitation into the inviter's game; its command line is the friend
  /// invite line, so cancelling this type empties that line too.
  kVelkUsersInviteTypeGame = 1,
  /// An invitation into the inviter's room; its command line names the zone,
  /// the room and its password.
  kVelkUsersInviteTypeRoom = 2,
};

/// A limit on what a user may do (event 13508).
enum EnumVelkUsersLimits : int32_t {
  kVelkUsersLimitsNone = 0,  ///< no limit: the one value answered today
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ENUMS_H_
