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

/// One room handle, made by IVelkRoomHelper::CreateRoom, AsyncCreateRoom or
/// OpenRoom. The game owns it until Release; a handle that asked to join
/// leaves the room (in the background) when it is released. Join, leave and
/// kick of one handle run one at a time in that order. The getters read the
/// handle's copy of the room, which the room notices (events 11001 to 11007)
/// keep fresh. Every operation is called on the game thread. Keys that begin
/// with "velk" in any case belong to the library. The order of the
/// operations is the binary interface; do not reorder.
class IVelkRoom : public IVelkComponent {
 public:
  /// The room's id.
  virtual uint64_t GetRoomId() = 0;
  /// The room's name. Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetRoomName(VelkString* name) = 0;
  /// The room's zone.
  virtual uint64_t GetZoneId() = 0;
  /// The room's owner.
  virtual VelkID GetOwnerId() = 0;
  /// Whether joining needs a password. Results: 0; kErrorInvalidParam (2)
  /// for a null output.
  virtual VelkResult GetHasPassword(bool* has_password) = 0;
  /// The game's own room type (RoomOptions::type).
  virtual int32_t GetRoomType() = 0;
  /// Hands the ownership to a member, synchronously on the calling thread;
  /// true once the room service took it. Owner only.
  virtual bool SetNewOwner(const VelkID& new_owner) = 0;
  /// Loads the members with their names (GetNumOfMembers and the index
  /// getters read them afterwards).
  /// Answered by event 10004 kVelkEventRoomGotRoomMembers
  /// (velk_event::RoomMembersInfo). Results: 0 posted.
  virtual VelkResult AsyncGetRoomMembers(const VelkString& user_data) = 0;
  /// Leaves the room.
  /// Answered by event 10011 kVelkEventRoomLeaveRoomResult
  /// (velk_event::LeaveRoomInfo).
  virtual void Leave() = 0;
  /// Joins the room with its password (empty for none).
  /// Answered by event 10005 kVelkEventRoomJoinRoomResult
  /// (velk_event::JoinRoomInfo; e.g. kErrorRoomServerPasswordIncorrect
  /// (3031), kErrorRoomServerRoomFull (3014)). Results: 0 posted.
  virtual VelkResult AsyncJoinRoom(const VelkString& password,
                                   const VelkString& user_data) = 0;
  /// Reloads the room's description and key/values into the handle.
  /// Answered by event 10012 kVelkEventRoomGetAllDataResult
  /// (velk_event::RoomAllData). Results: 0 posted.
  virtual VelkResult AsyncGetAllRoomData(const VelkString& user_data) = 0;
  /// Removes a member from the room. Owner only.
  /// Answered by event 10006 kVelkEventRoomKickOffMemberResult
  /// (velk_event::KickOffMemberInfo). Results: 0 posted;
  /// kErrorInvalidParam (2) for member 0; kFailure (1) when the player does
  /// not own the room.
  virtual VelkResult AsyncKickOffMember(const VelkID& member_id,
                                        const VelkString& user_data) = 0;
  /// One value of the handle's copy of the room's key/values; false when the
  /// key is not there or the output is null.
  virtual bool GetRoomMetadata(const VelkString& key, VelkString* value) = 0;
  /// Writes one room key/value, synchronously on the calling thread, and
  /// updates the handle's copy; true once the room service took it. Owner
  /// only.
  virtual bool SetRoomMetadata(const VelkString& key,
                               const VelkString& value) = 0;
  /// Writes 1 to 50 room key/values. Owner only.
  /// Answered by event 10007 kVelkEventRoomSetRoomMetadataResult
  /// (velk_event::SetRoomMetadataInfo). Results: 0 posted; kFailure (1) when
  /// the player does not own the room; kErrorInvalidParam (2) for no pairs,
  /// more than 50 or a "velk" key.
  virtual VelkResult AsyncSetRoomMetadata(
      const VelkArray<VelkKeyValue>& key_values,
      const VelkString& user_data) = 0;
  /// Reads 1 to 50 room keys from the room service.
  /// Answered by event 10008 kVelkEventRoomGetRoomMetadataResult
  /// (velk_event::GetRoomMetadataInfo). Results: 0 posted;
  /// kErrorInvalidParam (2) for no keys or more than 50.
  virtual VelkResult AsyncGetRoomMetadata(const VelkArray<VelkString>& keys,
                                          const VelkString& user_data) = 0;
  /// Removes 1 to 50 room keys. Owner only.
  /// Answered by event 10014 kVelkEventRoomClearRoomMetadataResult
  /// (velk_event::ClearRoomMetadataInfo). Results: 0 posted; kFailure (1)
  /// when the player does not own the room; kErrorInvalidParam (2) for no
  /// keys or more than 50.
  virtual VelkResult AsyncClearRoomMetadata(const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) = 0;
  /// One value of the handle's copy of a member's key/values; false when it
  /// is not there or the output is null.
  virtual bool GetMemberMetadata(const VelkID& member_id, const VelkString& key,
                                 VelkString* value) = 0;
  /// Writes one key/value of a member (the player's own, or any as owner),
  /// synchronously on the calling thread; true once the room service took
  /// it.
  virtual bool SetMemberMetadata(const VelkID& member_id, const VelkString& key,
                                 const VelkString& value) = 0;
  /// Reads 1 to 50 keys of a member from the room service.
  /// Answered by event 10009 kVelkEventRoomGetMemberMetadataResult
  /// (velk_event::GetMemberMetadataInfo). Results: 0 posted;
  /// kErrorInvalidParam (2) for no keys or more than 50.
  virtual VelkResult AsyncGetMemberMetadata(const VelkID& member_id,
                                            const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) = 0;
  /// Writes 1 to 50 key/values of a member (the player's own, or any as
  /// owner).
  /// Answered by event 10010 kVelkEventRoomSetMemberMetadataResult
  /// (velk_event::SetMemberMetadataInfo). Results: 0 posted;
  /// kErrorInvalidParam (2) for member 0, no pairs, more than 50 or a "velk"
  /// key; kFailure (1) for another member's data without owning the room.
  virtual VelkResult AsyncSetMemberMetadata(
      const VelkID& member_id, const VelkArray<VelkKeyValue>& key_values,
      const VelkString& user_data) = 0;
  /// Sends 1 to 1,200 bytes to one member, or to every other member with
  /// peer 0, over the peer-to-peer library; they arrive as event 11006
  /// kVelkEventRoomNotifyRoomDataReceived (velk_event::RoomDataReceived).
  /// Results: 0 sent; kErrorInvalidParam (2) for the player's own id, a null
  /// `data_buf`, 0 bytes or more than 1,200 (on every path alike); the
  /// peer-to-peer library's code when it refused (the first failure of a
  /// send to all ends it).
  virtual VelkResult SendDataToMember(const VelkID& remote_peer,
                                      const void* data_buf, uint32_t data_len,
                                      uint32_t message_type = 0) = 0;
  /// The members the handle last loaded.
  virtual uint32_t GetNumOfMembers() = 0;
  /// Member `index` (0 to GetNumOfMembers() - 1); 0 outside.
  virtual VelkID GetMemberByIndex(uint32_t index) = 0;
  /// The name of member `index`. Results: 0; kFailure (1) for an index
  /// outside; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetMemberNameByIndex(uint32_t index, VelkString* name) = 0;
  /// The member limit.
  virtual uint32_t GetMaxMembers() = 0;
  /// Attaches a game server to the room, synchronously on the calling
  /// thread; true once the room service took it. Owner only.
  virtual bool SetGameServerID(uint64_t game_server_id) = 0;
  /// The attached game server: writes its id and answers true, 0 when the
  /// room has none; false (nothing written) only for a null output.
  virtual bool GetGameServerID(uint64_t* game_server_id) = 0;
  /// Opens or closes the room to joiners, synchronously on the calling
  /// thread; true once the room service took it. Owner only.
  virtual bool SetRoomJoinable(bool is_joinable) = 0;
  /// Whether the room takes joiners.
  virtual bool GetRoomJoinable() = 0;
  /// The player's friends among the members. Results: 0; kErrorInvalidParam
  /// (2) for a null output.
  virtual VelkResult GetFriendsInRoom(VelkArray<VelkID>* friend_ids) = 0;
  /// Whether the user is among the members the handle last loaded.
  virtual bool IsUserInRoom(const VelkID& user_velk_id) = 0;
  /// Switches the room's team voice channel on or off. Results: 0; another
  /// code when the voice helper refused.
  virtual VelkResult EnableTeamVoice(bool enable) = 0;
  /// The name of member `index`; empty outside.
  virtual VelkString GetMemberNameByIndex(uint32_t index) = 0;
};

/// The room helper: IVelkFactory::VelkRoomHelper (slot 7) answers it. Every
/// room it hands out is a new handle that the game releases; the game never
/// deletes the helper. Game thread. The order of the operations is the
/// binary interface.
class IVelkRoomHelper {
 public:
  /// Keeps a zone id for the game's own bookkeeping.
  virtual void set_current_zone_id(VelkID zone_id) = 0;
  /// The zone id set_current_zone_id kept.
  virtual VelkID get_current_zone_id() const = 0;
  /// Creates a room synchronously on the calling thread and answers its
  /// handle (the player has joined it), or null; `result` (may be null)
  /// receives 0, kResultOfflineMode (8), kErrorInvalidParam (2) for a
  /// member limit of 0 or no signed-in player, or the room service's code.
  virtual IVelkRoom* CreateRoom(const RoomOptions& options,
                                const VelkString& room_name,
                                VelkResult* result) = 0;
  /// Creates a room in the background; the handle comes back at once.
  /// Answered by event 10003 kVelkEventRoomCreated
  /// (velk_event::CreateRoomInfo). Null offline or without a signed-in
  /// player.
  virtual IVelkRoom* AsyncCreateRoom(const RoomOptions& options,
                                     const VelkString& room_name,
                                     const VelkString& user_data) = 0;
  /// Opens a handle on an existing room by its ids, synchronously on the
  /// calling thread (the handle has its description; join with
  /// IVelkRoom::AsyncJoinRoom), or null; `result` (may be null) receives 0 or
  /// the room service's code (e.g. kErrorRoomServerRoomNotExist, 3015).
  virtual IVelkRoom* OpenRoom(VelkID zone_id, VelkID room_id,
                              VelkResult* result) = 0;
  /// Lists the player's rooms.
  /// Answered by event 10013 kVelkEventRoomGetUserRoomListResult
  /// (velk_event::UserRoomListInfo). Results: 0 posted;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncGetUserRoomList(const VelkString& user_data) = 0;

 protected:
  /// The game never deletes the helper.
  ~IVelkRoomHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ROOM_H_
