// The session keeper's public form: see velk_session_keeper.h. Every call
// goes to the implementation in velk_session_keeper_pimpl.h.
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper_pimpl.h"

namespace velk {

// The implementation is made in its own source file and always held by a shared_ptr, which it
// needs because it hands itself to its tasks.
VelkSessionKeeper::VelkSessionKeeper()
    : pimpl_(MakeSharedVelkSessionKeeperPimpl()) {}

VelkSessionKeeper::VelkSessionKeeper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

// Tasks still pending hold the implementation; it ends after the last one.
VelkSessionKeeper::~VelkSessionKeeper() = default;

// Comes before SetGameServerInfo: binding empties the ticket record, so a ticket given earlier
// would be lost.
bool VelkSessionKeeper::SetSession(uint64_t game_server_id, uint64_t game_id,
                                   uint32_t /*value*/) {
  return ForwardOr(pimpl_, &Pimpl::Init, game_server_id, game_id);
}

void VelkSessionKeeper::SetGameServerInfo(
    const share::GameTicketSlotRecord& ticket) {
  ForwardOr(pimpl_, &Pimpl::SetGameServerInfo, ticket);
}

// Success means only that the work was queued; the ticket or the failure arrives later in an
// event.
VelkResult VelkSessionKeeper::AsyncAcquireSessionTicket(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncAcquireSessionTicket, user_data);
}

VelkResult VelkSessionKeeper::AsyncStartSessionWithPlayer(
    const VelkSessionTicket& player_ticket, VelkID player_velk_id,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncStartSessionWithPlayer, player_ticket,
                   player_velk_id, user_data);
}

// Nothing is returned and no event follows, so a failure shows only in the log.
void VelkSessionKeeper::TerminateSessionOfPlayer(VelkID player_velk_id) {
  ForwardOr(pimpl_, &Pimpl::TerminateSessionOfPlayer, player_velk_id);
}

void VelkSessionKeeper::AbandonSessionTicket(
    const VelkSessionTicket& session_ticket) {
  ForwardOr(pimpl_, &Pimpl::AbandonSessionTicket, session_ticket);
}

// The destructor does not call this; the owner has to do so to end the listening.
void VelkSessionKeeper::Uninit() { ForwardOr(pimpl_, &Pimpl::Uninit); }

}  // namespace velk
