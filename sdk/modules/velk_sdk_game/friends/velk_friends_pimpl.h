// The friends component behind IVelkFriends: the cached friend list and its
// update against the backend, the platform's friend notices (list changes, a
// friend's online state), adding a friend through the platform client, the
// friends' personal information with its six-hour cache, and the players the
// user played with; the user's own metadata, the invite command line and the
// played-game record of rooms and game servers, the platform's request to
// join a friend's game and its notice that friends' metadata changed.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_PIMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/published_snapshot.h"
#include "sdk/modules/velk_sdk_game/friends/friend_list.h"
#include "sdk/modules/velk_sdk_game/friends/friends_outside.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/public/velk_users_types.h"

namespace velk {

// The game thread runs the public operations, Init and the platform packages;
// pool workers run the Do methods, several at a time. `lock_` guards the
// update state, `personal_info_` and the record's id lists, and is never
// held across a backend call, an event or the cache-data manager. The
// friend list is read on every frame and replaced whole by an update, so it
// is published (`friends_`) and read without `lock_`. `cache_write_lock_`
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

  // Metadata. The game reaches AsyncSetMyMetadata with inner use off and the
  // friends notified; the library's own writes use inner use.
  VelkResult AsyncSetMyMetadata(const VelkArray<VelkKeyValue>& key_values,
                                const VelkString& user_data, bool inner_use,
                                bool need_notify_friends);
  VelkResult AsyncGetFriendMetadata(const VelkID& velk_id,
                                    const VelkArray<VelkString>& keys,
                                    const VelkString& user_data);
  VelkResult AsyncClearAllMyMetadata(const VelkString& user_data);
  VelkResult AsyncSetInviteCommandLine(const VelkString& command_line,
                                       const VelkString& user_data);
  VelkResult AsyncGetInviteCommandLine(const VelkID& velk_id,
                                       const VelkString& user_data);
  VelkResult AsyncQueryFriendPlayedGamesInfo(const VelkID& velk_id,
                                             const VelkString& user_data);
  // Blocks on the backend: pool workers only. 0, 1 (no such line), 2, 5, 13.
  VelkResult SyncGetInviteCommandLine(uint64_t game_id, uint64_t velk_id,
                                      VelkString* command_line);

  // The played-game record. Rooms and game servers call these from any
  // thread; the mediator clears the record at start-up and shut-down.
  VelkResult AsyncSetRoomIdInMetadata(uint64_t room_id, bool add);
  VelkResult AsyncSetGameServerIdInMetadata(uint64_t game_server_id, bool add);
  VelkResult AsyncClearRoomAndGameServerMetadata();
  VelkResult AsyncSetPlayedGameMetadata();

  // The pushed notice of type 1005: the serialised notice bytes.
  void ReceiveFriendsMetadataChangedMessage(const std::string& message);

  void DoSetMyMetadata(const VelkArray<VelkKeyValue>& key_values,
                       const VelkString& user_data, bool inner_use,
                       bool need_notify_friends);
  void DoJoinFriendGame(uint64_t game_id, uint64_t friend_velk_id);
  void DoQueryFriendsAllMetadatas(VelkArray<VelkID> velk_ids);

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
  void ReceiveJoinFriendGameMessage(
      const velk_game_protocol::VelkGameMessage& package);
  // Tells the platform client the line a friend's game joins with (command
  // 1007); the outcome is only logged.
  void OnSouceStateChanged(const std::string& command_line);
  // The limits and the reserved-prefix test of one write; 0 or its code.
  VelkResult CheckMetadata(const VelkArray<VelkKeyValue>& key_values,
                           bool inner_use) const;
  // What the played-game record is made of; the caller holds `lock_`.
  struct PlayedGameLists {
    uint64_t game_id = 0;
    uint64_t velk_id = 0;
    std::vector<uint64_t> room_ids;
    std::vector<uint64_t> game_server_ids;
  };
  PlayedGameLists PlayedGameListsLocked() const;
  // The record's JSON text, made without `lock_`: the game's friends calls
  // take that lock, and a start-up's refresh waited while a worker's record
  // write built its text under it.
  static std::string PlayedGameRecord(const PlayedGameLists& lists);
  // The log lines of one id list, each with one %llu for the id.
  struct IdTexts {
    const char* exist;
    const char* absent;
  };
  // Adds or removes `id` in `ids` and rewrites the record.
  VelkResult SetIdInRecord(std::vector<uint64_t>* ids, uint64_t id, bool add,
                           const IdTexts& texts);
  // The record write on the serial queue: it builds the text when it runs.
  void DoWritePlayedGameRecord();
  bool IsNeedUseCachePersonalInfo(uint64_t velk_id, uint32_t now,
                                  velk_cache_data::VelkPersonalInfo* fresh);
  void WritePersonalInfoToCacheData();
  // Fills the ids, the game's and the user's, and `user_data` of an event
  // and hands it to the callback manager.
  void Fire(EventBase* event, VelkResult result, const VelkString& user_data);
  // Queued work holds the object: the game may release its friends object,
  // or the process end, while a task still waits for a worker.
  void Post(std::function<void()> task);
  void PostSerial(std::function<void()> task);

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
  PublishedSnapshot<FriendList> friends_;
  std::map<uint64_t, velk_cache_data::VelkPersonalInfo> personal_info_;
  // In the order they were added.
  std::vector<uint64_t> room_ids_;
  std::vector<uint64_t> game_server_ids_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_PIMPL_H_
