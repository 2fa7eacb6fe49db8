// One room handle's implementation: the local copy of what the room service
// knows of the room (record, members with names and key/values), the join
// and leave state, and the membership, ownership, game-server and joinable
// operations. Room (velk_matchmaking_room.h) forwards to it.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_sdk_game/room/room_impl_support.h"
#include "sdk/modules/velk_sdk_game/room/room_outside.h"
#include "sdk/modules/velk_sdk_game/room/room_peers.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"
#include "sdk/public/velk_room_types.h"

namespace velk {

// Threads: the game's thread runs the public operations, the helper's
// setters of a synchronous creation or opening, the event handler and the
// release; pool workers run the Do tasks and the fill of a room created in
// the background.
// Locks: `state_lock_` guards the join and leave flags and the queue id;
// `data_lock_` guards the room record and the member list. The state lock
// comes first when both are held; the data lock is never held during a
// backend call or a call into another component.
class Room::Impl final : public IVelkEvent,
                         public RoomPeerSource,
                         public std::enable_shared_from_this<Room::Impl> {
 public:
  struct MemberMetaInfo {
    VelkID member_id;
    VelkString member_name;
    VelkArray<VelkKeyValue> key_values;
  };

  explicit Impl(RoomOutside outside);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  uint64_t GetRoomId();
  VelkResult GetRoomName(VelkString* name);
  uint64_t GetZoneId();
  VelkID GetOwnerId();
  VelkResult GetHasPassword(bool* has_password);
  int32_t GetRoomType();
  uint32_t GetMaxMembers();
  bool GetGameServerID(uint64_t* game_server_id);
  bool GetRoomJoinable();
  uint32_t GetNumOfMembers();
  VelkID GetMemberByIndex(uint32_t index);
  VelkResult GetMemberNameByIndex(uint32_t index, VelkString* name);
  VelkString GetMemberNameByIndex(uint32_t index);

  VelkResult AsyncJoinRoom(const VelkString& password,
                           const VelkString& user_data);
  void Leave();
  VelkResult AsyncKickOffMember(const VelkID& member_id,
                                const VelkString& user_data);
  VelkResult AsyncGetRoomMembers(const VelkString& user_data);
  bool SetNewOwner(const VelkID& new_owner);
  bool SetGameServerID(uint64_t game_server_id);
  bool SetRoomJoinable(bool is_joinable);
  VelkResult GetFriendsInRoom(VelkArray<VelkID>* friend_ids);
  bool IsUserInRoom(const VelkID& user_velk_id);
  VelkResult EnableTeamVoice(bool enable);

  // The fill of the room helper.
  void SetRoomID(uint64_t room_id);
  void SetZoneID(uint64_t zone_id);
  void UpdateRoomOwner(VelkID owner_id);
  void SetHasJoinedRoom(bool joined);
  void SetHasPassword(bool has_password);
  void SetRoomName(const VelkString& room_name);
  void SetRoomMaxMembers(uint32_t max_members);
  void SetRoomType(int32_t type);
  void SetRoomIsJoinable(bool is_joinable);
  void SetRoomGameServerID(uint64_t game_server_id);
  void SetRoomMembers(const VelkArray<VelkID>& members);
  void SetRoomMetaDatas(const VelkArray<VelkKeyValue>& key_values);
  void SetVoiceChannelEnabled(bool enabled);
  bool GetVoiceChannelEnabled();

  // Room and member data (velk_matchmaking_room_metadata.cc): the local
  // copy answers the getters; the setters and batches ask the service.
  bool GetRoomMetadata(const VelkString& key, VelkString* value);
  bool SetRoomMetadata(const VelkString& key, const VelkString& value);
  VelkResult AsyncSetRoomMetadata(const VelkArray<VelkKeyValue>& key_values,
                                  const VelkString& user_data);
  VelkResult AsyncGetRoomMetadata(const VelkArray<VelkString>& keys,
                                  const VelkString& user_data);
  VelkResult AsyncClearRoomMetadata(const VelkArray<VelkString>& keys,
                                    const VelkString& user_data);
  bool GetMemberMetadata(const VelkID& member_id, const VelkString& key,
                         VelkString* value);
  bool SetMemberMetadata(const VelkID& member_id, const VelkString& key,
                         const VelkString& value);
  VelkResult AsyncGetMemberMetadata(const VelkID& member_id,
                                    const VelkArray<VelkString>& keys,
                                    const VelkString& user_data);
  VelkResult AsyncSetMemberMetadata(const VelkID& member_id,
                                    const VelkArray<VelkKeyValue>& key_values,
                                    const VelkString& user_data);
  VelkResult AsyncGetAllRoomData(const VelkString& user_data);

  // Packets to one member, or to every other member with id 0, through the
  // room chat-data manager (velk_matchmaking_room_notify.cc).
  VelkResult SendDataToMember(const VelkID& member_id, const void* data_buf,
                              uint32_t data_len, uint32_t message_type);

  // The release slot of the public handle: a handle on which the game asked
  // to join leaves the room, unless a leave result was seen since the join
  // succeeded. The leave is queued; the object lives until it has ended.
  void OnComponentRelease();

  // The leave results of every room (10011) and the room notices.
  void OnVelkEvent(int32_t event_id, EventBase* event) override;

  bool IsOwnedBy(uint64_t velk_id) override;

  // Shared by the operations of the room object.
  bool GetIsOwner();
  // Reload the member list (names included) or the room record; 0 when
  // stored, else the code, and nothing changes.
  VelkResult DoOnlyGetRoomMembers();
  VelkResult DoOnlyGetRoomAllData();

 private:
  // Join, leave and kick run one at a time, in the order the game asked for
  // them, so a leave asked for during a join reaches the server after it.
  void PostMembershipTask(std::function<void()> task);
  // The reloads behind the room's notices run one at a time, in the order
  // the notices arrived, so the game hears them in that order ("left"
  // never after the "joined" that followed it).
  void PostNoticeTask(std::function<void()> task);
  // Appends the task to the serial queue whose id `*queue` holds.
  void PostQueuedTask(uint32_t* queue, std::function<void()> task);
  void PostTask(std::function<void()> task);

  void DoJoinRoom(const VelkString& password, const VelkString& user_data);
  void DoLeaveRoom();
  void DoKickOffMember(VelkID member_id, const VelkString& user_data);
  void DoGetRoomMembers(const VelkString& user_data);
  // The game, zone and room ids of the record into a request.
  template <typename Request>
  void FillIds(const RoomCall& call, Request* request) {
    std::lock_guard<std::recursive_mutex> hold(data_lock_);
    room_impl::FillRoomIds(call, room_info_, request);
  }
  // A batch read or delete of room data: the ids, the keys and the stamp,
  // each step logged under `task`.
  template <typename Request>
  void FillRoomKeysRequest(RoomCall& call, const char* task,
                           const VelkArray<VelkString>& keys, Request* request);

  void DoSetRoomMetadata(const VelkArray<VelkKeyValue>& key_values,
                         const VelkString& user_data);
  void DoGetRoomMetadata(const VelkArray<VelkString>& keys,
                         const VelkString& user_data);
  void DoClearRoomMetadata(const VelkArray<VelkString>& keys,
                           const VelkString& user_data);
  void DoGetMemberMetadata(VelkID member_id, const VelkArray<VelkString>& keys,
                           const VelkString& user_data);
  void DoSetMemberMetadata(VelkID member_id,
                           const VelkArray<VelkKeyValue>& key_values,
                           const VelkString& user_data);
  void DoGetRoomAllData(const VelkString& user_data);

  // The room notices, on the game's thread; each acts only on a notice of
  // this object's room.
  bool IsCurrentRoom(uint64_t room_id, const char* handler);
  void OnMetadataChanged(const velk_event::VelkRoomDataUpdate& update);
  void DoGetRoomChangedMetadata(uint64_t room_id, uint64_t changer_id);
  void DoGetMemberChangedMetadata(uint64_t room_id, uint64_t changer_id);
  void OnRoomMemberChanged(const velk_event::NotifyRoomMemberChange& change);
  void DoRoomMemberChanged(const velk_event::NotifyRoomMemberChange& change);
  void OnMemberKicked(const velk_event::NotifyRoomMemberKicked& kick);
  void OnRoomDestroyed(const velk_event::NotifyRoomDestroy& destroy);
  void OnRoomOwnerChanged(const velk_event::NotifyRoomOwnerChange& change);
  void DoRoomOwnerChanged(const velk_event::NotifyRoomOwnerChange& change);
  void OnGameServerChanged(
      const velk_event::NotifyRoomGameServerChange& change);
  // Under no lock: removes the first entry of `member_id` and counts again.
  void RemoveMember(uint64_t member_id);
  // Under the data lock, after every change of the member list: the room
  // peers read the ids told here for each packet (room_peers.h).
  void TellMembersLocked();

  // Under the state lock.
  void StartVoiceChat();
  void LeaveLocked();

  const RoomOutside outside_;

  std::recursive_mutex data_lock_;
  std::vector<MemberMetaInfo> members_;
  RoomInfo room_info_;

  std::recursive_mutex state_lock_;
  bool leaving_ = false;
  bool join_requested_ = false;
  bool leave_requested_ = false;
  bool joined_ = false;
  bool leave_seen_ = false;
  bool voice_enabled_ = false;
  std::function<void()> voice_channel_;  // closes the open channel
  uint32_t membership_queue_ = 0;
  uint32_t notice_queue_ = 0;

  const uint64_t user_id_at_creation_;
};

// Every room object is made here.
std::shared_ptr<Room::Impl> MakeRoomImpl(RoomOutside outside);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_IMPL_H_
