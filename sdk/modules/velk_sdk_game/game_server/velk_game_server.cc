#include "sdk/modules/velk_sdk_game/game_server/velk_game_server.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

// The game-servers feature creates the implementation here; until then the
// handle holds none and answers below what a handle without one answers.
VelkGameServer::VelkGameServer() = default;
VelkGameServer::~VelkGameServer() = default;

uint64_t VelkGameServer::GetComponentVersion() { return 0; }

int32_t VelkGameServer::Release() {
  delete this;
  return 0;
}

VelkID VelkGameServer::GetGameServerVelkID() { return NeutralAnswer<VelkID>(); }
VelkResult VelkGameServer::GetGameServerName(VelkString* /*name*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::GetGameServerFullName(VelkString* /*full_name*/) {
  return NeutralAnswer<VelkResult>();
}
VelkID VelkGameServer::GetOwnerVelkID() { return NeutralAnswer<VelkID>(); }
bool VelkGameServer::SetZoneID(uint64_t /*zone_id*/) {
  return NeutralAnswer<bool>();
}
uint64_t VelkGameServer::GetZoneID() { return NeutralAnswer<uint64_t>(); }
bool VelkGameServer::SetHost(const VelkString& /*game_server_host*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetHost(VelkString* /*game_server_host*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetMapName(const VelkString& /*game_server_map*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetMapName(VelkString* /*game_server_map*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetPasswordProtect(bool /*has_password*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetPasswordProtect() { return NeutralAnswer<bool>(); }
bool VelkGameServer::SetMaxPlayers(uint32_t /*max_player_count*/) {
  return NeutralAnswer<bool>();
}
uint32_t VelkGameServer::GetMaxPlayers() { return NeutralAnswer<uint32_t>(); }
bool VelkGameServer::SetBotPlayers(uint32_t /*bot_player_count*/) {
  return NeutralAnswer<bool>();
}
uint32_t VelkGameServer::GetBotPlayers() { return NeutralAnswer<uint32_t>(); }
bool VelkGameServer::SetGameServerDescription(
    const VelkString& /*description*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetGameServerDescription(VelkString* /*description*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetGameServerTags(const VelkString& /*tags*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetGameServerTags(VelkString* /*tags*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetMods(const VelkArray<VelkString>& /*mod_list*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetMods(VelkArray<VelkString>* /*mod_list*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetSpectatorHost(const VelkString& /*spectator_host*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetSpectatorHost(VelkString* /*spectator_host*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetGameServerVersion(const VelkString& /*version*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetGameServerVersion(VelkString* /*version*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetIsFriendOnly(bool /*is_friend_only*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetIsFriendOnly() { return NeutralAnswer<bool>(); }
bool VelkGameServer::ClearAllMetadata() { return NeutralAnswer<bool>(); }
VelkResult VelkGameServer::GetMetadata(const VelkString& /*key*/,
                                       VelkString* /*value*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::SetMetadata(const VelkString& /*key*/,
                                       const VelkString& /*value*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::AsyncSetMetadata(
    const VelkArray<VelkKeyValue>& /*key_values*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::AsyncGetMetadata(
    const VelkArray<VelkString>& /*keys*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::AsyncGetAllMetadata(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::AsyncAcquireGameServerSessionTicket(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::AsyncStartSessionWithPlayer(
    const VelkSessionTicket& /*player_ticket*/, VelkID /*player_velk_id*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}
void VelkGameServer::TerminateSessionOfPlayer(VelkID /*player_velk_id*/) {}
void VelkGameServer::AbandonGameServerSessionTicket(
    const VelkSessionTicket& /*session_ticket*/) {}
VelkResult VelkGameServer::ReportPlayerJoinGameServer(
    const VelkArray<GameServerPlayerInfo>& /*player_infos*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::ReportPlayerQuitGameServer(
    const VelkArray<GameServerPlayerInfo>& /*player_infos*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::UpdateGameServerPlayerList(
    const VelkArray<GameServerPlayerInfo>& /*player_infos*/) {
  return NeutralAnswer<VelkResult>();
}
uint32_t VelkGameServer::GetCurrentPlayers() {
  return NeutralAnswer<uint32_t>();
}
void VelkGameServer::RemoveAllPlayers() {}
VelkResult VelkGameServer::RegisterToGameServerList() {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::UnregisterFromGameServerList() {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::CloseGameServer() {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkGameServer::GetFriendsInGameServer(
    VelkArray<VelkID>* /*friend_ids*/) {
  return NeutralAnswer<VelkResult>();
}
bool VelkGameServer::IsUserInGameServer(VelkID /*user_velk_id*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::SetServerInfo(const VelkString& /*server_info*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetServerInfo(VelkString* /*server_info*/) {
  return NeutralAnswer<bool>();
}
VelkResult VelkGameServer::EnableTeamVoice(bool /*enable*/) {
  return NeutralAnswer<VelkResult>();
}
bool VelkGameServer::SetVoiceChannelEnabled(bool /*enabled*/) {
  return NeutralAnswer<bool>();
}
bool VelkGameServer::GetVoiceChannelEnabled() { return NeutralAnswer<bool>(); }

std::shared_ptr<VelkGameServer::Pimpl> VelkGameServer::GetPimpl() const {
  return pimpl_;
}

}  // namespace velk
