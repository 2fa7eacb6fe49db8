// The player's public object: see velk_player.h.
#include "sdk/modules/velk_sdk_game/player/velk_player.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"
#include "sdk/modules/velk_sdk_game/player/velk_player_pimpl.h"

namespace velk {

// Gives the game one player object that holds a shared Pimpl and passes nearly all calls straight
// to it. ForwardOr runs the named Pimpl method, or answers a neutral value when there is no Pimpl,
// so callers need no null check. The revenue-limit question is the exception: it goes to the
// online-time manager, though still only while a Pimpl exists. Init has to come before the ticket
// calls, because it gives the Pimpl its game id and its place among the pipe listeners.
VelkPlayer& VelkPlayer::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkPlayer* const player = new VelkPlayer;
  return *player;
}

// The Pimpl has to be owned by a shared_ptr, since its Init calls shared_from_this to register as
// a listener.
VelkPlayer::VelkPlayer()
    : pimpl_(std::make_shared<Pimpl>(SessionTicketOutside::Library())) {}

// A null pimpl is kept as it is; the methods then give their neutral answers.
VelkPlayer::VelkPlayer(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkPlayer::~VelkPlayer() = default;

bool VelkPlayer::AlreadyLoggedIn() {
  return ForwardOr(pimpl_, &Pimpl::AlreadyLoggedIn);
}

VelkID VelkPlayer::GetVelkID() { return ForwardOr(pimpl_, &Pimpl::GetVelkID); }

VelkResult VelkPlayer::GetPlayerDataPath(VelkString* path) {
  return ForwardOr(pimpl_, &Pimpl::GetPlayerDataPath, path);
}

VelkResult VelkPlayer::AsyncAcquireSessionTicket(const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncAcquireSessionTicket, user_data);
}

VelkResult VelkPlayer::AsyncStartSessionWithPlayer(
    const VelkSessionTicket& player_ticket, VelkID player_velk_id,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncStartSessionWithPlayer, player_ticket,
                   player_velk_id, user_data);
}

void VelkPlayer::TerminateSessionOfPlayer(VelkID player_velk_id) {
  ForwardOr(pimpl_, &Pimpl::TerminateSessionOfPlayer, player_velk_id);
}

void VelkPlayer::AbandonSessionTicket(const VelkSessionTicket& session_ticket) {
  ForwardOr(pimpl_, &Pimpl::AbandonSessionTicket, session_ticket);
}

VelkResult VelkPlayer::GetPlayerName(VelkString* name) {
  return ForwardOr(pimpl_, &Pimpl::GetPlayerName, name);
}

bool VelkPlayer::IsGameRevenueLimited() {
  // The online-time manager decides only for a player that has an
  // implementation; without one the answer is false whatever it would say.
  if (!pimpl_) return false;
  return VelkGameOnlineTimeMgr::Instance().IsGameRevenueLimited();
}

// Unlike the limit question above, the rate comes from the Pimpl, which holds the last value given
// to SetRateOfGameRevenue.
float VelkPlayer::GetRateOfGameRevenue() {
  return ForwardOr(pimpl_, &Pimpl::GetRateOfGameRevenue);
}

VelkResult VelkPlayer::AsyncQueryPlayerBannedStatus(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQueryPlayerBannedStatus, user_data);
}

VelkResult VelkPlayer::AsyncGetAuthenticateURL(const VelkString& url,
                                               const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetAuthenticateURL, url, user_data);
}

VelkResult VelkPlayer::GetPlayerMetadata(const VelkString& key,
                                         VelkString* value) {
  return ForwardOr(pimpl_, &Pimpl::GetPlayerMetadata, key, value);
}

bool VelkPlayer::Init() { return ForwardOr(pimpl_, &Pimpl::Init); }

// The state is handed on raw; the Pimpl reduces it to logged in or not.
void VelkPlayer::UpdatePlatformState(uint32_t state) {
  ForwardOr(pimpl_, &Pimpl::UpdatePlatformState, state);
}

void VelkPlayer::SetRateOfGameRevenue(float rate) {
  ForwardOr(pimpl_, &Pimpl::SetRateOfGameRevenue, rate);
}

VelkResult VelkPlayer::SetPlayerMetadata(
    const VelkArray<VelkKeyValue>& key_values) {
  return ForwardOr(pimpl_, &Pimpl::SetPlayerMetadata, key_values);
}

}  // namespace velk
