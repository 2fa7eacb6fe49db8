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

/// The order of the operations is the binary interface; do not reorder. Each
/// Async answer comes as an event.
class IVelkFriends {
 public:
  virtual VelkResult AsyncGetPersonalInfo(const VelkArray<VelkID>& velk_ids,
                                          const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetFriendMetadata(const VelkID& velk_id,
                                            const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) = 0;
  /// Keys that begin with "velk" belong to the library and are refused.
  virtual VelkResult AsyncSetMyMetadata(
      const VelkArray<VelkKeyValue>& key_values,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncClearAllMyMetadata(const VelkString& user_data) = 0;
  virtual VelkResult AsyncSetInviteCommandLine(const VelkString& command_line,
                                               const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetInviteCommandLine(const VelkID& velk_id,
                                               const VelkString& user_data) = 0;
  virtual VelkResult AsyncReportPlayedWithUserList(
      const VelkArray<VelkUserPlayedWith>& player_list,
      const VelkString& user_data) = 0;
  virtual VelkResult GetFriendsList(
      VelkArray<VelkFriendInfo>* friends_list) = 0;
  virtual VelkResult AsyncQueryFriendPlayedGamesInfo(
      const VelkID& velk_id, const VelkString& user_data) = 0;
  virtual VelkResult AsyncQueryPlayedWithFriendsList(
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncQueryPlayedWithFriendsTime(
      const VelkArray<VelkID>& velk_ids, const VelkString& user_data) = 0;
  virtual VelkResult AsyncQueryPlayedWithFriendsGames(
      const VelkArray<VelkID>& velk_ids, const VelkString& user_data) = 0;
  virtual VelkResult AsyncAddFriend(const VelkFriendsAddFriendRequest& request,
                                    const VelkString& user_data) = 0;
  virtual VelkResult AsyncUpdateFriendsData(const VelkString& user_data) = 0;
  virtual ~IVelkFriends() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FRIENDS_H_
