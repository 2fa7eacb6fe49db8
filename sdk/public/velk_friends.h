/// \file
/// Friends: personal information, metadata and the invite command line, the
/// friend list, the players the player played with, and adding a friend.
#ifndef VELK_SDK_PUBLIC_VELK_FRIENDS_H_
#define VELK_SDK_PUBLIC_VELK_FRIENDS_H_

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_friends_types.h"

namespace velk {

/// The friends service: IVelkFactory::VelkFriends (slot 2) answers it. The
/// factory's one object; the game never frees it. The friend list is
/// refreshed at start-up and on the platform's notices. Every operation is
/// called on the game thread; every Async one answers kResultOfflineMode (8)
/// offline and, on 0, one event with its outcome. The order of the
/// operations is the binary interface; do not reorder.
class IVelkFriends {
 public:
  /// Reads friends' names, levels and avatars (through a six-hour cache).
  /// Answered by event 13501 kVelkEventUsersGetUsersInfo
  /// (velk_event::VelkUsersInfoData).
  /// Results: 0 posted; kErrorInvalidParam (2) for no ids or more than 50;
  /// kErrorPlayerUserNotFriend (9003) for an id not on the friend list;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncGetPersonalInfo(const VelkArray<VelkID>& velk_ids,
                                          const VelkString& user_data) = 0;
  /// Reads a friend's metadata under `keys`.
  /// Answered by event 12003 kVelkEventFriendsGetMetadataResult
  /// (velk_event::VelkFriendsGetMetadataResult).
  /// Results: 0 posted; kErrorInvalidParam (2) for a bad id or key list;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncGetFriendMetadata(const VelkID& velk_id,
                                            const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) = 0;
  /// Writes 1 to 50 pairs of the player's own metadata (keys up to 256
  /// characters, values up to 1,024). Keys that begin with "velk" in any case
  /// belong to the library and are refused.
  /// Answered by event 12002 kVelkEventFriendsSetMetadataResult
  /// (velk_event::VelkFriendsSetMetadataResult).
  /// Results: 0 posted; kErrorInvalidParam (2) for no pairs or more than 50;
  /// kErrorFriendsMetadataKeyLenInvalid (10003);
  /// kErrorFriendsMetadataValueLenInvalid (10004);
  /// kErrorFriendsMetadataKeyInvalid (10005) for a "velk" key;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncSetMyMetadata(
      const VelkArray<VelkKeyValue>& key_values,
      const VelkString& user_data) = 0;
  /// Clears the player's own metadata.
  /// Answered by event 12004 kVelkEventFriendsClearMetadataResult
  /// (velk_event::VelkFriendsClearMetadataResult).
  /// Results: 0 posted; kResultOfflineMode (8).
  virtual VelkResult AsyncClearAllMyMetadata(const VelkString& user_data) = 0;
  /// Stores the command line a friend's game joins this one with, and tells
  /// the platform client the join line.
  /// Answered by event 12002 kVelkEventFriendsSetMetadataResult
  /// (velk_event::VelkFriendsSetMetadataResult).
  /// Results: 0 posted; kResultOfflineMode (8).
  virtual VelkResult AsyncSetInviteCommandLine(const VelkString& command_line,
                                               const VelkString& user_data) = 0;
  /// Reads a friend's invite command line.
  /// Answered by event 12005 kVelkEventFriendsGetInviteCommandLine
  /// (velk_event::VelkFriendsGetInviteCommandLine).
  /// Results: 0 posted; kErrorInvalidParam (2) for id 0;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncGetInviteCommandLine(const VelkID& velk_id,
                                               const VelkString& user_data) = 0;
  /// Reports the players the player played with.
  /// Answered by event 12006 kVelkEventFriendsReportPlayedWithUserListResult
  /// (velk_event::VelkFriendsReportPlayedWithUserListResult).
  /// Results: 0 posted; kErrorInvalidParam (2) for an empty or bad list;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncReportPlayedWithUserList(
      const VelkArray<VelkUserPlayedWith>& player_list,
      const VelkString& user_data) = 0;
  /// Copies the cached friend list into `friends_list` (no backend call;
  /// event 12010 says when it changed). Results: 0; kErrorInvalidParam (2)
  /// for a null output; kFailure (1) when the list does not fit in memory.
  virtual VelkResult GetFriendsList(
      VelkArray<VelkFriendInfo>* friends_list) = 0;
  /// Asks which game, room or server a friend is in.
  /// Answered by event 12011 kVelkEventFriendsGetFriendPlayedGamesResult
  /// (velk_event::VelkFriendsQueryFriendPlayedGamesResult).
  /// Results: 0 posted; kErrorInvalidParam (2) for id 0;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncQueryFriendPlayedGamesInfo(
      const VelkID& velk_id, const VelkString& user_data) = 0;
  /// Lists the friends the player played with.
  /// Answered by event 12012 kVelkEventFriendsQueryPlayedWithFriendsListResult
  /// (velk_event::VelkFriendsQueryPlayedWithFriendsListResult).
  /// Results: 0 posted; kResultOfflineMode (8).
  virtual VelkResult AsyncQueryPlayedWithFriendsList(
      const VelkString& user_data) = 0;
  /// How long the player played with each of the friends named.
  /// Answered by event 12013 kVelkEventFriendsQueryPlayedWithFriendsTimeResult
  /// (velk_event::VelkFriendsQueryPlayedWithFriendsTimeResult).
  /// Results: 0 posted; kErrorInvalidParam (2) for an empty or bad list;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncQueryPlayedWithFriendsTime(
      const VelkArray<VelkID>& velk_ids, const VelkString& user_data) = 0;
  /// Which games the player played with each of the friends named.
  /// Answered by event 12014
  /// kVelkEventFriendsQueryPlayedWithFriendsGamesResult
  /// (velk_event::VelkFriendsQueryPlayedWithFriendsGamesResult).
  /// Results: 0 posted; kErrorInvalidParam (2) for an empty or bad list;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncQueryPlayedWithFriendsGames(
      const VelkArray<VelkID>& velk_ids, const VelkString& user_data) = 0;
  /// Asks the platform client to open its add-friend window for the target.
  /// Answered by event 12015 kVelkEventFriendsAddFriendResult
  /// (velk_event::VelkFriendsAddFriendResult).
  /// Results: 0 posted; kErrorInvalidParam (2) for target 0;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncAddFriend(const VelkFriendsAddFriendRequest& request,
                                    const VelkString& user_data) = 0;
  /// Refreshes the cached friend list from the backend.
  /// Answered by event 12010 kVelkEventFriendsFriendsListChanged
  /// (velk_event::VelkFriendsListChanged).
  /// Results: 0 posted; kErrorFriendsServerBusy (10013) while an update
  /// runs (that update's own 12010 follows, with its result);
  /// kErrorFriendsUpdateTooFrequent (10014) within 5 s of the last;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncUpdateFriendsData(const VelkString& user_data) = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkFriends() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FRIENDS_H_
