#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

// The rooms feature creates the implementation here; until then the handle
// holds none and answers below what a handle without one answers.
Room::Room() = default;
Room::~Room() = default;

uint64_t Room::GetComponentVersion() { return 0; }

int32_t Room::Release() {
  if (pimpl_ != nullptr) return 0;
  delete this;
  return 0;
}

uint64_t Room::GetRoomId() { return NeutralAnswer<uint64_t>(); }
VelkResult Room::GetRoomName(VelkString* /*name*/) {
  return NeutralAnswer<VelkResult>();
}
uint64_t Room::GetZoneId() { return NeutralAnswer<uint64_t>(); }
VelkID Room::GetOwnerId() { return NeutralAnswer<VelkID>(); }
VelkResult Room::GetHasPassword(bool* /*has_password*/) {
  return NeutralAnswer<VelkResult>();
}
int32_t Room::GetRoomType() { return NeutralAnswer<int32_t>(); }
bool Room::SetNewOwner(const VelkID& /*new_owner*/) {
  return NeutralAnswer<bool>();
}
VelkResult Room::AsyncGetRoomMembers(const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
void Room::Leave() {}
VelkResult Room::AsyncJoinRoom(const VelkString& /*password*/,
                               const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult Room::AsyncGetAllRoomData(const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult Room::AsyncKickOffMember(const VelkID& /*member_id*/,
                                    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
bool Room::GetRoomMetadata(const VelkString& /*key*/, VelkString* /*value*/) {
  return NeutralAnswer<bool>();
}
bool Room::SetRoomMetadata(const VelkString& /*key*/,
                           const VelkString& /*value*/) {
  return NeutralAnswer<bool>();
}
VelkResult Room::AsyncSetRoomMetadata(
    const VelkArray<VelkKeyValue>& /*key_values*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult Room::AsyncGetRoomMetadata(const VelkArray<VelkString>& /*keys*/,
                                      const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult Room::AsyncClearRoomMetadata(const VelkArray<VelkString>& /*keys*/,
                                        const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
bool Room::GetMemberMetadata(const VelkID& /*member_id*/,
                             const VelkString& /*key*/, VelkString* /*value*/) {
  return NeutralAnswer<bool>();
}
bool Room::SetMemberMetadata(const VelkID& /*member_id*/,
                             const VelkString& /*key*/,
                             const VelkString& /*value*/) {
  return NeutralAnswer<bool>();
}
VelkResult Room::AsyncGetMemberMetadata(const VelkID& /*member_id*/,
                                        const VelkArray<VelkString>& /*keys*/,
                                        const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult Room::AsyncSetMemberMetadata(
    const VelkID& /*member_id*/, const VelkArray<VelkKeyValue>& /*key_values*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult Room::SendDataToMember(const VelkID& /*remote_peer*/,
                                  const void* /*data_buf*/,
                                  uint32_t /*data_len*/,
                                  uint32_t /*message_type*/) {
  return NeutralAnswer<VelkResult>();
}
uint32_t Room::GetNumOfMembers() { return NeutralAnswer<uint32_t>(); }
VelkID Room::GetMemberByIndex(uint32_t /*index*/) {
  return NeutralAnswer<VelkID>();
}
VelkResult Room::GetMemberNameByIndex(uint32_t /*index*/,
                                      VelkString* /*name*/) {
  return NeutralAnswer<VelkResult>();
}
uint32_t Room::GetMaxMembers() { return NeutralAnswer<uint32_t>(); }
bool Room::SetGameServerID(uint64_t /*game_server_id*/) {
  return NeutralAnswer<bool>();
}
bool Room::GetGameServerID(uint64_t* /*game_server_id*/) {
  return NeutralAnswer<bool>();
}
bool Room::SetRoomJoinable(bool /*is_joinable*/) {
  return NeutralAnswer<bool>();
}
bool Room::GetRoomJoinable() { return NeutralAnswer<bool>(); }
VelkResult Room::GetFriendsInRoom(VelkArray<VelkID>* /*friend_ids*/) {
  return NeutralAnswer<VelkResult>();
}
bool Room::IsUserInRoom(const VelkID& /*user_velk_id*/) {
  return NeutralAnswer<bool>();
}
VelkResult Room::EnableTeamVoice(bool /*enable*/) {
  return NeutralAnswer<VelkResult>();
}
VelkString Room::GetMemberNameByIndex(uint32_t /*index*/) {
  return NeutralAnswer<VelkString>();
}

void Room::SetRoomID(uint64_t /*room_id*/) {}
void Room::SetZoneID(uint64_t /*zone_id*/) {}
void Room::UpdateRoomOwner(VelkID /*owner_id*/) {}
void Room::SetHasJoinedRoom(bool /*joined*/) {}
void Room::SetHasPassword(bool /*has_password*/) {}
void Room::SetRoomName(const VelkString& /*room_name*/) {}
void Room::SetRoomMaxMembers(uint32_t /*max_members*/) {}
void Room::SetRoomType(int32_t /*type*/) {}
void Room::SetRoomIsJoinable(bool /*is_joinable*/) {}
void Room::SetRoomMembers(const VelkArray<VelkID>& /*members*/) {}
void Room::SetRoomMetaDatas(const VelkArray<VelkKeyValue>& /*key_values*/) {}
bool Room::SetVoiceChannelEnabled(bool /*enabled*/) {
  return NeutralAnswer<bool>();
}

}  // namespace velk
