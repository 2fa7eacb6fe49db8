// The room handle that the room helper gives the game: a thin forwarder to
// the room's implementation (velk_matchmaking_room_impl.h), which it makes.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_room.h"

namespace velk {

// Called on the game thread; the setters also on the pool worker that fills
// a room created in the background. The object adds no lock of its own.
class Room : public IVelkRoom {
 public:
  class Impl;

  Room();
  ~Room() override;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  uint64_t GetComponentVersion() override;
  // Deletes the handle at once. A leave that releasing it starts is queued
  // and the implementation lives on until that leave has ended.
  int32_t Release() override;

  uint64_t GetRoomId() override;
  VelkResult GetRoomName(VelkString* name) override;
  uint64_t GetZoneId() override;
  VelkID GetOwnerId() override;
  VelkResult GetHasPassword(bool* has_password) override;
  int32_t GetRoomType() override;
  bool SetNewOwner(const VelkID& new_owner) override;
  VelkResult AsyncGetRoomMembers(const VelkString& user_data) override;
  void Leave() override;
  VelkResult AsyncJoinRoom(const VelkString& password,
                           const VelkString& user_data) override;
  VelkResult AsyncGetAllRoomData(const VelkString& user_data) override;
  VelkResult AsyncKickOffMember(const VelkID& member_id,
                                const VelkString& user_data) override;
  bool GetRoomMetadata(const VelkString& key, VelkString* value) override;
  bool SetRoomMetadata(const VelkString& key, const VelkString& value) override;
  VelkResult AsyncSetRoomMetadata(const VelkArray<VelkKeyValue>& key_values,
                                  const VelkString& user_data) override;
  VelkResult AsyncGetRoomMetadata(const VelkArray<VelkString>& keys,
                                  const VelkString& user_data) override;
  VelkResult AsyncClearRoomMetadata(const VelkArray<VelkString>& keys,
                                    const VelkString& user_data) override;
  bool GetMemberMetadata(const VelkID& member_id, const VelkString& key,
                         VelkString* value) override;
  bool SetMemberMetadata(const VelkID& member_id, const VelkString& key,
                         const VelkString& value) override;
  VelkResult AsyncGetMemberMetadata(const VelkID& member_id,
                                    const VelkArray<VelkString>& keys,
                                    const VelkString& user_data) override;
  VelkResult AsyncSetMemberMetadata(const VelkID& member_id,
                                    const VelkArray<VelkKeyValue>& key_values,
                                    const VelkString& user_data) override;
  VelkResult SendDataToMember(const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len,
                              uint32_t message_type = 0) override;
  uint32_t GetNumOfMembers() override;
  VelkID GetMemberByIndex(uint32_t index) override;
  VelkResult GetMemberNameByIndex(uint32_t index, VelkString* name) override;
  // The implementation's member limit, read directly.
  uint32_t GetMaxMembers() override;
  bool SetGameServerID(uint64_t game_server_id) override;
  bool GetGameServerID(uint64_t* game_server_id) override;
  bool SetRoomJoinable(bool is_joinable) override;
  bool GetRoomJoinable() override;
  VelkResult GetFriendsInRoom(VelkArray<VelkID>* friend_ids) override;
  bool IsUserInRoom(const VelkID& user_velk_id) override;
  VelkResult EnableTeamVoice(bool enable) override;
  VelkString GetMemberNameByIndex(uint32_t index) override;

  // How the room helper fills a handle it creates or opens.
  void SetRoomID(uint64_t room_id);
  void SetZoneID(uint64_t zone_id);
  void UpdateRoomOwner(VelkID owner_id);
  void SetHasJoinedRoom(bool joined);
  void SetHasPassword(bool has_password);
  void SetRoomName(const VelkString& room_name);
  void SetRoomMaxMembers(uint32_t max_members);
  void SetRoomType(int32_t type);
  void SetRoomIsJoinable(bool is_joinable);
  // Stores the id the service reported, without asking the service.
  void SetRoomGameServerID(uint64_t game_server_id);
  void SetRoomMembers(const VelkArray<VelkID>& members);
  void SetRoomMetaDatas(const VelkArray<VelkKeyValue>& key_values);
  bool SetVoiceChannelEnabled(bool enabled);

  // For the helper's creation task, which keeps the room object alive until
  // it has filled it, also when the game releases the handle first.
  const std::shared_ptr<Impl>& impl() const { return pimpl_; }

 private:
  std::shared_ptr<Impl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_H_
