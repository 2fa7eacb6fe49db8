/*
 * Passes each registry and forwarding call on to the Pimpl that the manager holds by shared
 * pointer. The process-wide instance is built on first use, and C++ makes that initialisation
 * happen once even when threads race for it.
 */
#include "sdk/modules/velk_sdk/cross/velk_cross_mgr.h"

#include "sdk/modules/velk_sdk/cross/velk_cross_mgr_pimpl.h"

namespace velk {

VelkCrossMgr& VelkCrossMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkCrossMgr* const instance = new VelkCrossMgr;
  return *instance;
}

// The jump domains are obtained anew for each manager constructed.
VelkCrossMgr::VelkCrossMgr()
    : pimpl_(std::make_shared<Pimpl>(Pimpl::ConfiguredJumpDomains())) {}

VelkCrossMgr::~VelkCrossMgr() = default;

bool VelkCrossMgr::RegisterChannel(uint32_t channel_id,
                                   ICrossChannel* channel) {
  // Without a Pimpl the answer is false, as for a refused registration.
  return pimpl_ && pimpl_->RegisterChannel(channel_id, channel);
}

bool VelkCrossMgr::UnregisterChannel(uint32_t channel_id) {
  return pimpl_ && pimpl_->UnregisterChannel(channel_id);
}

bool VelkCrossMgr::IsChannelAvailable(uint32_t channel_id) {
  return pimpl_ && pimpl_->IsChannelAvailable(channel_id);
}

bool VelkCrossMgr::ForwardPackageSendFromGame(
    uint32_t channel_id, const velk_game_protocol::VelkGameMessage* message) {
  return pimpl_ && pimpl_->ForwardPackageSendFromGame(channel_id, message);
}

}  // namespace velk
