// The player's public object: see velk_player.h. Each operation answers its
// neutral value while there is no implementation; the player component's
// forwarding replaces the bodies.
#include "sdk/modules/velk_sdk_game/player/velk_player.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"

namespace velk {

VelkPlayer& VelkPlayer::Instance() {
  static VelkPlayer player;
  return player;
}

VelkPlayer::VelkPlayer() = default;
VelkPlayer::~VelkPlayer() = default;

bool VelkPlayer::AlreadyLoggedIn() { return NeutralAnswer<bool>(); }

VelkID VelkPlayer::GetVelkID() { return NeutralAnswer<VelkID>(); }

VelkResult VelkPlayer::GetPlayerDataPath(VelkString* /*path*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayer::AsyncAcquireSessionTicket(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayer::AsyncStartSessionWithPlayer(
    const VelkSessionTicket& /*player_ticket*/, VelkID /*player_velk_id*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

void VelkPlayer::TerminateSessionOfPlayer(VelkID /*player_velk_id*/) {}

void VelkPlayer::AbandonSessionTicket(
    const VelkSessionTicket& /*session_ticket*/) {}

VelkResult VelkPlayer::GetPlayerName(VelkString* /*name*/) {
  return NeutralAnswer<VelkResult>();
}

bool VelkPlayer::IsGameRevenueLimited() {
  // The online-time manager decides only for a player that has an
  // implementation; without one the answer is false whatever it would say.
  if (!pimpl_) return false;
  return VelkGameOnlineTimeMgr::Instance().IsGameRevenueLimited();
}

float VelkPlayer::GetRateOfGameRevenue() { return NeutralAnswer<float>(); }

VelkResult VelkPlayer::AsyncQueryPlayerBannedStatus(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayer::AsyncGetAuthenticateURL(
    const VelkString& /*url*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayer::GetPlayerMetadata(const VelkString& /*key*/,
                                         VelkString* /*value*/) {
  return NeutralAnswer<VelkResult>();
}

bool VelkPlayer::Init() { return NeutralAnswer<bool>(); }

void VelkPlayer::UpdatePlatformState(uint32_t /*state*/) {}

void VelkPlayer::SetRateOfGameRevenue(float /*rate*/) {}

VelkResult VelkPlayer::SetPlayerMetadata(
    const VelkArray<VelkKeyValue>& /*key_values*/) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
