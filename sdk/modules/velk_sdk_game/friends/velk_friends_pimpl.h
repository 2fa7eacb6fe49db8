// The friends component behind IVelkFriends: the cached friend list and its
// update against the backend, the platform's friend notices (list changes, a
// friend's online state), adding a friend through the platform client, the
// friends' personal information with its six-hour cache, and the players the
// user played with.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_PIMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/modules/velk_sdk_game/friends/friends_outside.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/public/velk_users_types.h"

namespace velk {

// The game thread runs the public operations, Init and the platform packages;
// pool workers run the Do methods, several at a time. `lock_` guards the
// update state, `friends_` and `personal_info_`, and is never held across a
// backend call, an event or the cache-data manager. `cache_write_lock_`
// keeps the hand-overs to the cache-data manager in the order their copies
// were taken. The ids are set by Init before any task is posted.
class VelkFriendsImpl::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(FriendsOutside outside);
  ~Pimpl();
  Pimpl(const Pimpl&) = delete;
  Pimpl& operator=(const Pimpl&) = delete;

  bool Init();

  // The friend list.
  VelkResult GetFriendsList(VelkArray<VelkFriendInfo>* friends_list);
  bool IsFriends(const VelkID& velk_id);
  VelkResult AsyncUpdateFriendsData(const VelkString& user_data,
                                    bool inner_use);
  VelkResult AsyncAddFriend(const VelkFriendsAddFriendRequest& request,
                            const VelkString& user_data);
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* package);

  // Personal information.
  VelkResult AsyncGetPersonalInfo(const VelkArray<VelkID>& velk_ids,
                                  const VelkString& user_data);

  // Played-with players.
  VelkResult AsyncReportPlayedWithUserList(
      const VelkArray<VelkUserPlayedWith>& player_list,
      const VelkString& user_data);
  VelkResult AsyncQueryPlayedWithFriendsList(const VelkString& user_data);
  VelkResult AsyncQueryPlayedWithFriendsTime(const VelkArray<VelkID>& velk_ids,
                                             const VelkString& user_data);
  VelkResult AsyncQueryPlayedWithFriendsGames(const VelkArray<VelkID>& velk_ids,
                                              const VelkString& user_data);

  // Pool workers.
  void DoUpdateFriendData(const VelkString& user_data, bool inner_use);
  void DoAddFriend(const VelkFriendsAddFriendRequest& request,
                   const VelkString& user_data);
  void DoFriendOnlineStateChanged(uint64_t friend_xkq_id,
                                  uint32_t platform_state,
                                  uint32_t game_playing_state);
  void DoGetPersonalInfo(const VelkArray<VelkID>& velk_ids,
                         const VelkString& user_data);
  void DoReportPlayedWithUserList(
      const VelkArray<VelkUserPlayedWith>& player_list,
      const VelkString& user_data);
  void DoQueryPlayedWithFriendsList(const VelkString& user_data);
  void DoQueryPlayedWithFriendsTime(const VelkArray<VelkID>& velk_ids,
                                    const VelkString& user_data);
  void DoQueryPlayedWithFriendsGames(const VelkArray<VelkID>& velk_ids,
                                     const VelkString& user_data);

  // The address "r<velk id>.g<game id>@<mail domain>"; false (and `address`
  // untouched) for a game id or velk id of 0.
  bool GetPersonalEmailAddress(uint64_t game_id, uint64_t velk_id,
                               VelkString* address) const;

 private:
  // Replaces the list by the backend's, read page by page; 0, 5 or 13 (the
  // list is then kept).
  VelkResult QueryPlatformFriends();
  void ReceiveFriendOnlineStateChangedMessage(
      const velk_game_protocol::VelkGameMessage& package);
  void ReceivePushMessage(const velk_game_protocol::VelkGameMessage& package);
  bool IsNeedUseCachePersonalInfo(uint64_t velk_id, uint32_t now,
                                  velk_cache_data::VelkPersonalInfo* fresh);
  void WritePersonalInfoToCacheData();
  // Fills the ids, the game's and the user's, and `user_data` of an event
  // and hands it to the callback manager.
  void Fire(EventBase* event, VelkResult result, const VelkString& user_data);

  const FriendsOutside outside_;
  mutable std::mutex lock_;
  std::mutex cache_write_lock_;
  uint64_t game_id_ = 0;
  uint64_t velk_id_ = 0;
  uint64_t xkq_id_ = 0;
  bool is_updating_ = false;
  // The tick at the end of the last update; none until one ended, so the
  // first update is never refused whatever the tick reads.
  bool has_updated_ = false;
  uint32_t last_update_tick_ = 0;
  std::map<uint64_t, VelkFriendInfo> friends_;
  std::map<uint64_t, velk_cache_data::VelkPersonalInfo> personal_info_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_PIMPL_H_
