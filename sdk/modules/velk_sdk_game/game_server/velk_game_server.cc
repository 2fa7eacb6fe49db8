/*
 * Passes each call on a game server handle to the shared Pimpl and brings back its answer. Most
 * operations go through ForwardOr, which is given the pointer, a member function and the
 * arguments, so this layer keeps no server state of its own. Metadata calls go through the Pimpl
 * to its metadata store and come back through a result pointer, while session-ticket calls run as
 * a lambda on the session keeper. The Pimpl is the only state the handle owns, and it can outlive
 * the handle when someone else holds a copy of the pointer. Release must be the last call on a
 * handle, since it deletes the object.
 */
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"

namespace velk {

// Delegates to the constructor below, so a default handle differs from one with a supplied outside
// only in where its outside comes from.
VelkGameServer::VelkGameServer()
    : VelkGameServer(GameServerOutside::Library()) {}
// Makes a fresh Pimpl that takes over `outside`. The handle starts as its sole owner from this
// side; further owners come through GetPimpl.
VelkGameServer::VelkGameServer(GameServerOutside outside)
    : pimpl_(std::make_shared<Pimpl>(std::move(outside))) {}
// Adopts an existing implementation instead of making one. A null pointer is kept as it is, which
// is why the methods below test pimpl_ or leave that test to ForwardOr.
VelkGameServer::VelkGameServer(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
// Drops only this handle's reference. Pimpl::Release is called from Release() and not from here,
// so destroying a handle directly skips that step.
VelkGameServer::~VelkGameServer() = default;

uint64_t VelkGameServer::GetComponentVersion() { return 0; }

int32_t VelkGameServer::Release() {
  // Must come before the delete, because pimpl_ is a member and goes with the handle. Other
  // holders of the Pimpl still have a live object afterwards, now marked released.
  if (pimpl_) pimpl_->Release();
  // Requires a handle made with plain new; one on the stack or owned by a smart pointer would be
  // destroyed twice. No member may be touched after this line.
  delete this;
  return 0;
}

// The forwarding pattern for most of the class: the return type of the Pimpl method decides which
// neutral value the caller gets when pimpl_ is null, so a new forwarder needs no null check of its
// own.
VelkID VelkGameServer::GetGameServerVelkID() {
  return ForwardOr(pimpl_, &Pimpl::GetGameServerVelkID);
}
VelkResult VelkGameServer::GetGameServerName(VelkString* name) {
  return ForwardOr(pimpl_, &Pimpl::GetGameServerName, name);
}
VelkResult VelkGameServer::GetGameServerFullName(VelkString* full_name) {
  return ForwardOr(pimpl_, &Pimpl::GetGameServerFullName, full_name);
}
VelkID VelkGameServer::GetOwnerVelkID() {
  return ForwardOr(pimpl_, &Pimpl::GetOwnerVelkID);
}
bool VelkGameServer::SetZoneID(uint64_t zone_id) {
  return ForwardOr(pimpl_, &Pimpl::SetZoneID, zone_id);
}
uint64_t VelkGameServer::GetZoneID() {
  return ForwardOr(pimpl_, &Pimpl::GetZoneID);
}
bool VelkGameServer::SetHost(const VelkString& game_server_host) {
  return ForwardOr(pimpl_, &Pimpl::SetHost, game_server_host);
}
bool VelkGameServer::GetHost(VelkString* game_server_host) {
  return ForwardOr(pimpl_, &Pimpl::GetHost, game_server_host);
}
bool VelkGameServer::SetMapName(const VelkString& game_server_map) {
  return ForwardOr(pimpl_, &Pimpl::SetMapName, game_server_map);
}
bool VelkGameServer::GetMapName(VelkString* game_server_map) {
  return ForwardOr(pimpl_, &Pimpl::GetMapName, game_server_map);
}
bool VelkGameServer::SetPasswordProtect(bool has_password) {
  return ForwardOr(pimpl_, &Pimpl::SetPasswordProtect, has_password);
}
bool VelkGameServer::GetPasswordProtect() {
  return ForwardOr(pimpl_, &Pimpl::GetPasswordProtect);
}
bool VelkGameServer::SetMaxPlayers(uint32_t max_player_count) {
  return ForwardOr(pimpl_, &Pimpl::SetMaxPlayers, max_player_count);
}
uint32_t VelkGameServer::GetMaxPlayers() {
  return ForwardOr(pimpl_, &Pimpl::GetMaxPlayers);
}
bool VelkGameServer::SetBotPlayers(uint32_t bot_player_count) {
  return ForwardOr(pimpl_, &Pimpl::SetBotPlayers, bot_player_count);
}
uint32_t VelkGameServer::GetBotPlayers() {
  return ForwardOr(pimpl_, &Pimpl::GetBotPlayers);
}
bool VelkGameServer::SetGameServerDescription(const VelkString& description) {
  return ForwardOr(pimpl_, &Pimpl::SetGameServerDescription, description);
}
bool VelkGameServer::GetGameServerDescription(VelkString* description) {
  return ForwardOr(pimpl_, &Pimpl::GetGameServerDescription, description);
}
bool VelkGameServer::SetGameServerTags(const VelkString& tags) {
  return ForwardOr(pimpl_, &Pimpl::SetGameServerTags, tags);
}
bool VelkGameServer::GetGameServerTags(VelkString* tags) {
  return ForwardOr(pimpl_, &Pimpl::GetGameServerTags, tags);
}
bool VelkGameServer::SetMods(const VelkArray<VelkString>& mod_list) {
  return ForwardOr(pimpl_, &Pimpl::SetMods, mod_list);
}
bool VelkGameServer::GetMods(VelkArray<VelkString>* mod_list) {
  return ForwardOr(pimpl_, &Pimpl::GetMods, mod_list);
}
bool VelkGameServer::SetSpectatorHost(const VelkString& spectator_host) {
  return ForwardOr(pimpl_, &Pimpl::SetSpectatorHost, spectator_host);
}
bool VelkGameServer::GetSpectatorHost(VelkString* spectator_host) {
  return ForwardOr(pimpl_, &Pimpl::GetSpectatorHost, spectator_host);
}
bool VelkGameServer::SetGameServerVersion(const VelkString& version) {
  return ForwardOr(pimpl_, &Pimpl::SetGameServerVersion, version);
}
bool VelkGameServer::GetGameServerVersion(VelkString* version) {
  return ForwardOr(pimpl_, &Pimpl::GetGameServerVersion, version);
}
bool VelkGameServer::SetIsFriendOnly(bool is_friend_only) {
  return ForwardOr(pimpl_, &Pimpl::SetIsFriendOnly, is_friend_only);
}
bool VelkGameServer::GetIsFriendOnly() {
  return ForwardOr(pimpl_, &Pimpl::GetIsFriendOnly);
}
bool VelkGameServer::ClearAllMetadata() {
  return ForwardOr(pimpl_, &Pimpl::ClearAllMetadata);
}
VelkResult VelkGameServer::GetMetadata(const VelkString& key,
                                       VelkString* value) {
  // The store reports through the pointer, so the starting value is the answer when there is no
  // implementation. In that case `value` is left untouched, and a caller must check the result
  // before reading it.
  VelkResult result = kFailure;
  if (pimpl_) pimpl_->gameserver_data().GetMetadata(key, value, &result);
  return result;
}
VelkResult VelkGameServer::SetMetadata(const VelkString& key,
                                       const VelkString& value) {
  // Starts as a failure for the same reason as in GetMetadata: without an implementation nothing
  // is stored, and the caller must not read that as success.
  VelkResult result = kFailure;
  if (pimpl_) pimpl_->gameserver_data().SetMetadata(key, value, &result, 0);
  return result;
}
VelkResult VelkGameServer::AsyncSetMetadata(
    const VelkArray<VelkKeyValue>& key_values, const VelkString& user_data) {
  // The returned result is what the store sets before its call returns. `user_data` travels with
  // the request, so the caller can match a later answer to this call.
  VelkResult result = kFailure;
  if (pimpl_) {
    pimpl_->gameserver_data().AsyncSetMetadata(key_values, &result, 0,
                                               user_data);
  }
  return result;
}
VelkResult VelkGameServer::AsyncGetMetadata(const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) {
  VelkResult result = kFailure;
  if (pimpl_)
    pimpl_->gameserver_data().AsyncGetMetadata(keys, &result, user_data);
  return result;
}
VelkResult VelkGameServer::AsyncGetAllMetadata(const VelkString& user_data) {
  VelkResult result = kFailure;
  if (pimpl_) pimpl_->gameserver_data().AsyncGetAllMetadata(&result, user_data);
  return result;
}
VelkResult VelkGameServer::AsyncAcquireGameServerSessionTicket(
    const VelkString& user_data) {
  // Two different refusals: no implementation gives the neutral value, while an implementation
  // without a session keeper gives kFailure from the lambda below.
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  // The keeper is reached only inside the lambda, and the pointer should not be kept beyond it. It
  // may be null, so each lambda in this group tests it first.
  return pimpl_->WithSessionKeeper([&](VelkSessionKeeper* keeper) {
    return keeper ? keeper->AsyncAcquireSessionTicket(user_data) : kFailure;
  });
}
VelkResult VelkGameServer::AsyncStartSessionWithPlayer(
    const VelkSessionTicket& player_ticket, VelkID player_velk_id,
    const VelkString& user_data) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  // The lambda captures the ticket, the player id and the user data by reference. That holds only
  // while this call is running, so the lambda must not be stored for later.
  return pimpl_->WithSessionKeeper([&](VelkSessionKeeper* keeper) {
    return keeper ? keeper->AsyncStartSessionWithPlayer(
                        player_ticket, player_velk_id, user_data)
                  : kFailure;
  });
}
void VelkGameServer::TerminateSessionOfPlayer(VelkID player_velk_id) {
  // With no return value there is nothing to report: a missing implementation or a missing keeper
  // makes the call do nothing.
  if (!pimpl_) return;
  pimpl_->WithSessionKeeper([&](VelkSessionKeeper* keeper) {
    if (keeper) keeper->TerminateSessionOfPlayer(player_velk_id);
  });
}
void VelkGameServer::AbandonGameServerSessionTicket(
    const VelkSessionTicket& session_ticket) {
  if (!pimpl_) return;
  // Same route as TerminateSessionOfPlayer, but keyed by the ticket instead of by a player id.
  pimpl_->WithSessionKeeper([&](VelkSessionKeeper* keeper) {
    if (keeper) keeper->AbandonSessionTicket(session_ticket);
  });
}
VelkResult VelkGameServer::ReportPlayerJoinGameServer(
    const VelkArray<GameServerPlayerInfo>& player_infos) {
  return ForwardOr(pimpl_, &Pimpl::ReportPlayerJoinGameServer, player_infos);
}
VelkResult VelkGameServer::ReportPlayerQuitGameServer(
    const VelkArray<GameServerPlayerInfo>& player_infos) {
  return ForwardOr(pimpl_, &Pimpl::ReportPlayerQuitGameServer, player_infos);
}
VelkResult VelkGameServer::UpdateGameServerPlayerList(
    const VelkArray<GameServerPlayerInfo>& player_infos) {
  return ForwardOr(pimpl_, &Pimpl::UpdateGameServerPlayerList, player_infos);
}
uint32_t VelkGameServer::GetCurrentPlayers() {
  return ForwardOr(pimpl_, &Pimpl::GetCurrentPlayers);
}
void VelkGameServer::RemoveAllPlayers() {
  ForwardOr(pimpl_, &Pimpl::RemoveAllPlayers);
}
VelkResult VelkGameServer::RegisterToGameServerList() {
  VelkResult result = kFailure;
  // The implementation answers through the pointer, not by a return value, so this cannot use
  // ForwardOr like its neighbours and needs its own null check.
  if (pimpl_) pimpl_->RegisterToGameServerList(&result);
  return result;
}
VelkResult VelkGameServer::UnregisterFromGameServerList() {
  VelkResult result = kFailure;
  if (pimpl_) pimpl_->UnregisterFromGameServerList(&result);
  return result;
}
VelkResult VelkGameServer::CloseGameServer() {
  return ForwardOr(pimpl_, &Pimpl::CloseGameServer);
}
VelkResult VelkGameServer::GetFriendsInGameServer(
    VelkArray<VelkID>* friend_ids) {
  return ForwardOr(pimpl_, &Pimpl::GetFriendsInGameServer, friend_ids);
}
bool VelkGameServer::IsUserInGameServer(VelkID user_velk_id) {
  return ForwardOr(pimpl_, &Pimpl::IsUserInGameServer, user_velk_id);
}
bool VelkGameServer::SetServerInfo(const VelkString& server_info) {
  return ForwardOr(pimpl_, &Pimpl::SetServerInfo, server_info);
}
bool VelkGameServer::GetServerInfo(VelkString* server_info) {
  return ForwardOr(pimpl_, &Pimpl::GetServerInfo, server_info);
}
VelkResult VelkGameServer::EnableTeamVoice(bool enable) {
  return ForwardOr(pimpl_, &Pimpl::EnableTeamVoice, enable);
}
bool VelkGameServer::SetVoiceChannelEnabled(bool enabled) {
  return ForwardOr(pimpl_, &Pimpl::SetVoiceChannelEnabled, enabled);
}
bool VelkGameServer::GetVoiceChannelEnabled() {
  return ForwardOr(pimpl_, &Pimpl::GetVoiceChannelEnabled);
}

// Returns a copy of the shared pointer, so the holder keeps the implementation alive even after
// Release has deleted this handle. It is null when the handle was built with a null Pimpl.
std::shared_ptr<VelkGameServer::Pimpl> VelkGameServer::GetPimpl() const {
  return pimpl_;
}

}  // namespace velk
