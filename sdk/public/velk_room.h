/// \file
/// Matchmaking rooms: the room helper that creates and opens rooms, and the
/// room handle it gives the game. The records and events are in
/// velk_room_types.h.
#ifndef VELK_SDK_PUBLIC_VELK_ROOM_H_
#define VELK_SDK_PUBLIC_VELK_ROOM_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_room_types.h"

namespace velk {

/// One room handle. The game owns it until Release; a handle that asked to
/// join leaves the room when it is released. The order of the operations is
/// the binary interface; do not reorder.
class IVelkRoom : public IVelkComponent {
 public:
  virtual uint64_t GetRoomId() = 0;
  virtual VelkResult GetRoomName(VelkString* name) = 0;
  virtual uint64_t GetZoneId() = 0;
  virtual VelkID GetOwnerId() = 0;
  virtual VelkResult GetHasPassword(bool* has_password) = 0;
  virtual int32_t GetRoomType() = 0;
  virtual bool SetNewOwner(const VelkID& new_owner) = 0;
  virtual VelkResult AsyncGetRoomMembers(const VelkString& user_data) = 0;
  virtual void Leave() = 0;
  virtual VelkResult AsyncJoinRoom(const VelkString& password,
                                   const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetAllRoomData(const VelkString& user_data) = 0;
  virtual VelkResult AsyncKickOffMember(const VelkID& member_id,
                                        const VelkString& user_data) = 0;
  virtual bool GetRoomMetadata(const VelkString& key, VelkString* value) = 0;
  virtual bool SetRoomMetadata(const VelkString& key,
                               const VelkString& value) = 0;
  virtual VelkResult AsyncSetRoomMetadata(
      const VelkArray<VelkKeyValue>& key_values,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetRoomMetadata(const VelkArray<VelkString>& keys,
                                          const VelkString& user_data) = 0;
  virtual VelkResult AsyncClearRoomMetadata(const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) = 0;
  virtual bool GetMemberMetadata(const VelkID& member_id, const VelkString& key,
                                 VelkString* value) = 0;
  virtual bool SetMemberMetadata(const VelkID& member_id, const VelkString& key,
                                 const VelkString& value) = 0;
  virtual VelkResult AsyncGetMemberMetadata(const VelkID& member_id,
                                            const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) = 0;
  virtual VelkResult AsyncSetMemberMetadata(
      const VelkID& member_id, const VelkArray<VelkKeyValue>& key_values,
      const VelkString& user_data) = 0;
  virtual VelkResult SendDataToMember(const VelkID& remote_peer,
                                      const void* data_buf, uint32_t data_len,
                                      uint32_t message_type = 0) = 0;
  virtual uint32_t GetNumOfMembers() = 0;
  virtual VelkID GetMemberByIndex(uint32_t index) = 0;
  virtual VelkResult GetMemberNameByIndex(uint32_t index, VelkString* name) = 0;
  virtual uint32_t GetMaxMembers() = 0;
  virtual bool SetGameServerID(uint64_t game_server_id) = 0;
  virtual bool GetGameServerID(uint64_t* game_server_id) = 0;
  virtual bool SetRoomJoinable(bool is_joinable) = 0;
  virtual bool GetRoomJoinable() = 0;
  virtual VelkResult GetFriendsInRoom(VelkArray<VelkID>* friend_ids) = 0;
  virtual bool IsUserInRoom(const VelkID& user_velk_id) = 0;
  virtual VelkResult EnableTeamVoice(bool enable) = 0;
  virtual VelkString GetMemberNameByIndex(uint32_t index) = 0;
};

/// The factory's room helper. Every room it hands out is a new handle that
/// the game releases. The order of the operations is the binary interface;
/// the game never deletes the helper.
class IVelkRoomHelper {
 public:
  /// A zone id kept for the game's own bookkeeping.
  virtual void set_current_zone_id(VelkID zone_id) = 0;
  virtual VelkID get_current_zone_id() const = 0;
  /// `result` may be null.
  virtual IVelkRoom* CreateRoom(const RoomOptions& options,
                                const VelkString& room_name,
                                VelkResult* result) = 0;
  /// The handle comes back at once; event 10003 follows.
  virtual IVelkRoom* AsyncCreateRoom(const RoomOptions& options,
                                     const VelkString& room_name,
                                     const VelkString& user_data) = 0;
  /// `result` may be null.
  virtual IVelkRoom* OpenRoom(VelkID zone_id, VelkID room_id,
                              VelkResult* result) = 0;
  virtual VelkResult AsyncGetUserRoomList(const VelkString& user_data) = 0;

 protected:
  ~IVelkRoomHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ROOM_H_
