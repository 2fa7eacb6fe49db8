/*
 * Puts a thin handle in front of a room's implementation: what the game or the room helper asks of
 * a room is passed on to one shared object made together with the handle. The handle keeps no room
 * state of its own and checks no argument. Because the implementation sits behind a shared
 * pointer, a background creation can hold it too and finish filling it after the handle is gone.
 * The setters at the end serve the helper, which fills a handle with them before giving it to the
 * game. Release must be the last call on a handle.
 */
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"

#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_impl.h"

namespace velk {

// The implementation is made before the constructor body runs, from the hooks current at that
// moment. The forwarders use pimpl_ without a null check, so they rely on this step having
// produced an object.
Room::Room() : pimpl_(MakeRoomImpl(CurrentRoomOutside())) {}
Room::~Room() = default;

uint64_t Room::GetComponentVersion() { return 0; }

// The implementation must hear of the release first, since it is reached through pimpl_, which the
// delete destroys. There is no count of references: one call ends the handle, so it must have been
// made with new, and the game's pointer is dead once this returns.
int32_t Room::Release() {
  pimpl_->OnComponentRelease();
  delete this;
  return 0;
}

uint64_t Room::GetRoomId() { return pimpl_->GetRoomId(); }
VelkResult Room::GetRoomName(VelkString* name) {
  return pimpl_->GetRoomName(name);
}
uint64_t Room::GetZoneId() { return pimpl_->GetZoneId(); }
VelkID Room::GetOwnerId() { return pimpl_->GetOwnerId(); }
VelkResult Room::GetHasPassword(bool* has_password) {
  return pimpl_->GetHasPassword(has_password);
}
int32_t Room::GetRoomType() { return pimpl_->GetRoomType(); }
bool Room::SetNewOwner(const VelkID& new_owner) {
  return pimpl_->SetNewOwner(new_owner);
}
// The result is what the implementation returns at the call itself. The handle keeps no record of
// a request, so user_data is the caller's way to tell requests apart.
VelkResult Room::AsyncGetRoomMembers(const VelkString& user_data) {
  return pimpl_->AsyncGetRoomMembers(user_data);
}
void Room::Leave() { pimpl_->Leave(); }
VelkResult Room::AsyncJoinRoom(const VelkString& password,
                               const VelkString& user_data) {
  return pimpl_->AsyncJoinRoom(password, user_data);
}
VelkResult Room::AsyncGetAllRoomData(const VelkString& user_data) {
  return pimpl_->AsyncGetAllRoomData(user_data);
}
VelkResult Room::AsyncKickOffMember(const VelkID& member_id,
                                    const VelkString& user_data) {
  return pimpl_->AsyncKickOffMember(member_id, user_data);
}
bool Room::GetRoomMetadata(const VelkString& key, VelkString* value) {
  return pimpl_->GetRoomMetadata(key, value);
}
bool Room::SetRoomMetadata(const VelkString& key, const VelkString& value) {
  return pimpl_->SetRoomMetadata(key, value);
}
VelkResult Room::AsyncSetRoomMetadata(const VelkArray<VelkKeyValue>& key_values,
                                      const VelkString& user_data) {
  return pimpl_->AsyncSetRoomMetadata(key_values, user_data);
}
VelkResult Room::AsyncGetRoomMetadata(const VelkArray<VelkString>& keys,
                                      const VelkString& user_data) {
  return pimpl_->AsyncGetRoomMetadata(keys, user_data);
}
VelkResult Room::AsyncClearRoomMetadata(const VelkArray<VelkString>& keys,
                                        const VelkString& user_data) {
  return pimpl_->AsyncClearRoomMetadata(keys, user_data);
}
bool Room::GetMemberMetadata(const VelkID& member_id, const VelkString& key,
                             VelkString* value) {
  return pimpl_->GetMemberMetadata(member_id, key, value);
}
bool Room::SetMemberMetadata(const VelkID& member_id, const VelkString& key,
                             const VelkString& value) {
  return pimpl_->SetMemberMetadata(member_id, key, value);
}
VelkResult Room::AsyncGetMemberMetadata(const VelkID& member_id,
                                        const VelkArray<VelkString>& keys,
                                        const VelkString& user_data) {
  return pimpl_->AsyncGetMemberMetadata(member_id, keys, user_data);
}
VelkResult Room::AsyncSetMemberMetadata(
    const VelkID& member_id, const VelkArray<VelkKeyValue>& key_values,
    const VelkString& user_data) {
  return pimpl_->AsyncSetMemberMetadata(member_id, key_values, user_data);
}
// Buffer and length go on as given, with no copy made here, so data_buf must hold data_len
// readable bytes at least until this returns.
VelkResult Room::SendDataToMember(const VelkID& remote_peer,
                                  const void* data_buf, uint32_t data_len,
                                  uint32_t message_type) {
  return pimpl_->SendDataToMember(remote_peer, data_buf, data_len,
                                  message_type);
}
uint32_t Room::GetNumOfMembers() { return pimpl_->GetNumOfMembers(); }
VelkID Room::GetMemberByIndex(uint32_t index) {
  return pimpl_->GetMemberByIndex(index);
}
// This overload reports a result code besides the name; the one further down returns the name
// alone and so has no code to give.
VelkResult Room::GetMemberNameByIndex(uint32_t index, VelkString* name) {
  return pimpl_->GetMemberNameByIndex(index, name);
}
uint32_t Room::GetMaxMembers() { return pimpl_->GetMaxMembers(); }
// The game's own request, which can fail and says so. SetRoomGameServerID below is the helper's
// counterpart for an id the service already reported; the two must not be swapped.
bool Room::SetGameServerID(uint64_t game_server_id) {
  return pimpl_->SetGameServerID(game_server_id);
}
bool Room::GetGameServerID(uint64_t* game_server_id) {
  return pimpl_->GetGameServerID(game_server_id);
}
bool Room::SetRoomJoinable(bool is_joinable) {
  return pimpl_->SetRoomJoinable(is_joinable);
}
bool Room::GetRoomJoinable() { return pimpl_->GetRoomJoinable(); }
VelkResult Room::GetFriendsInRoom(VelkArray<VelkID>* friend_ids) {
  return pimpl_->GetFriendsInRoom(friend_ids);
}
bool Room::IsUserInRoom(const VelkID& user_velk_id) {
  return pimpl_->IsUserInRoom(user_velk_id);
}
VelkResult Room::EnableTeamVoice(bool enable) {
  return pimpl_->EnableTeamVoice(enable);
}
VelkString Room::GetMemberNameByIndex(uint32_t index) {
  return pimpl_->GetMemberNameByIndex(index);
}

// From here on come the helper's filling calls. CreateRoom and OpenRoom use them on a handle the
// game has not received yet, while a background creation calls the same names on the
// implementation, because its handle may already be released.
void Room::SetRoomID(uint64_t room_id) { pimpl_->SetRoomID(room_id); }
void Room::SetZoneID(uint64_t zone_id) { pimpl_->SetZoneID(zone_id); }
void Room::UpdateRoomOwner(VelkID owner_id) {
  pimpl_->UpdateRoomOwner(owner_id);
}
void Room::SetHasJoinedRoom(bool joined) { pimpl_->SetHasJoinedRoom(joined); }
void Room::SetHasPassword(bool has_password) {
  pimpl_->SetHasPassword(has_password);
}
void Room::SetRoomName(const VelkString& room_name) {
  pimpl_->SetRoomName(room_name);
}
void Room::SetRoomMaxMembers(uint32_t max_members) {
  pimpl_->SetRoomMaxMembers(max_members);
}
void Room::SetRoomType(int32_t type) { pimpl_->SetRoomType(type); }
void Room::SetRoomIsJoinable(bool is_joinable) {
  pimpl_->SetRoomIsJoinable(is_joinable);
}
void Room::SetRoomGameServerID(uint64_t game_server_id) {
  pimpl_->SetRoomGameServerID(game_server_id);
}
void Room::SetRoomMembers(const VelkArray<VelkID>& members) {
  pimpl_->SetRoomMembers(members);
}
// Of the helper's paths only OpenRoom calls this, with the key-values in the service's reply; a
// newly created room gets none from the helper.
void Room::SetRoomMetaDatas(const VelkArray<VelkKeyValue>& key_values) {
  pimpl_->SetRoomMetaDatas(key_values);
}
// The true is fixed here and says nothing about what the implementation did with the flag.
bool Room::SetVoiceChannelEnabled(bool enabled) {
  pimpl_->SetVoiceChannelEnabled(enabled);
  return true;
}

}  // namespace velk
