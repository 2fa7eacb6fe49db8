#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkSessionKeeper::VelkSessionKeeper() = default;
VelkSessionKeeper::~VelkSessionKeeper() = default;

bool VelkSessionKeeper::SetSession(uint64_t /*game_server_id*/,
                                   uint64_t /*game_id*/, uint32_t /*value*/) {
  return NeutralAnswer<bool>();
}

void VelkSessionKeeper::SetGameServerInfo(
    const share::GameTicketSlotRecord& /*ticket*/) {}

VelkResult VelkSessionKeeper::AsyncAcquireSessionTicket(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSessionKeeper::AsyncStartSessionWithPlayer(
    const VelkSessionTicket& /*player_ticket*/, VelkID /*player_velk_id*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

void VelkSessionKeeper::TerminateSessionOfPlayer(VelkID /*player_velk_id*/) {}

void VelkSessionKeeper::AbandonSessionTicket(
    const VelkSessionTicket& /*session_ticket*/) {}

void VelkSessionKeeper::Uninit() {}

}  // namespace velk
