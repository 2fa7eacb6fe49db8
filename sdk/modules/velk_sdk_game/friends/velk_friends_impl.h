// The public object of IVelkFriends. It forwards to the friends component
// (velk_friends_pimpl.h); without one it answers neutral values.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_IMPL_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_friends.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread, as every entry point and platform package; thread safety
// beyond that is the implementation's.
class VelkFriendsImpl : public IVelkFriends {
 public:
  class Pimpl;

  static VelkFriendsImpl& Instance();
  VelkFriendsImpl();
  // Tests hand their own component, or none.
  explicit VelkFriendsImpl(std::shared_ptr<Pimpl> pimpl);
  ~VelkFriendsImpl() override;
  VelkFriendsImpl(const VelkFriendsImpl&) = delete;
  VelkFriendsImpl& operator=(const VelkFriendsImpl&) = delete;

  VelkResult AsyncGetPersonalInfo(const VelkArray<VelkID>& velk_ids,
                                  const VelkString& user_data) override;
  VelkResult AsyncGetFriendMetadata(const VelkID& velk_id,
                                    const VelkArray<VelkString>& keys,
                                    const VelkString& user_data) override;
  // Reaches the implementation with inner use off and the friends notified,
  // so the keys the library keeps for itself stay refused to the game.
  VelkResult AsyncSetMyMetadata(const VelkArray<VelkKeyValue>& key_values,
                                const VelkString& user_data) override;
  VelkResult AsyncClearAllMyMetadata(const VelkString& user_data) override;
  VelkResult AsyncSetInviteCommandLine(const VelkString& command_line,
                                       const VelkString& user_data) override;
  VelkResult AsyncGetInviteCommandLine(const VelkID& velk_id,
                                       const VelkString& user_data) override;
  VelkResult AsyncReportPlayedWithUserList(
      const VelkArray<VelkUserPlayedWith>& player_list,
      const VelkString& user_data) override;
  VelkResult GetFriendsList(VelkArray<VelkFriendInfo>* friends_list) override;
  VelkResult AsyncQueryFriendPlayedGamesInfo(
      const VelkID& velk_id, const VelkString& user_data) override;
  VelkResult AsyncQueryPlayedWithFriendsList(
      const VelkString& user_data) override;
  VelkResult AsyncQueryPlayedWithFriendsTime(
      const VelkArray<VelkID>& velk_ids, const VelkString& user_data) override;
  VelkResult AsyncQueryPlayedWithFriendsGames(
      const VelkArray<VelkID>& velk_ids, const VelkString& user_data) override;
  VelkResult AsyncAddFriend(const VelkFriendsAddFriendRequest& request,
                            const VelkString& user_data) override;
  // The game's refresh: inner use off.
  VelkResult AsyncUpdateFriendsData(const VelkString& user_data) override;

  // VelkInitialize.
  bool Init();
  // The library's own refresh (VelkInitialize passes true): its failure is
  // logged, not reported to the game as an event.
  VelkResult AsyncUpdateFriendsData(const VelkString& user_data,
                                    bool inner_use);
  // The game-server object, when a server opens (add) or closes.
  VelkResult AsyncSetGameServerIdInMetadata(uint64_t game_server_id, bool add);
  // The room objects, when the player enters (add) or leaves a room.
  VelkResult AsyncSetRoomIdInMetadata(uint64_t room_id, bool add);
  // VelkInitialize and VelkFinalize.
  VelkResult AsyncClearRoomAndGameServerMetadata();
  // The platform-package dispatch: commands 131, 135, 148, 149, 152 and the
  // friends' push messages.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage& package);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_VELK_FRIENDS_IMPL_H_
