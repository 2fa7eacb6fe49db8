/*
 * Passes each launcher call on to a shared Pimpl, which does the work. Instance() builds the
 * process-wide launcher on first use, over a Pimpl made from Pimpl::LibraryOutside(). The public
 * constructor takes whatever Pimpl the caller supplies, so a launcher can also be built over a
 * different one.
 */
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr_pimpl.h"

namespace velk {

VelkDedicatedServerMgr& VelkDedicatedServerMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkDedicatedServerMgr* const launcher = new VelkDedicatedServerMgr(
      std::make_shared<Pimpl>(Pimpl::LibraryOutside()));
  return *launcher;
}

VelkDedicatedServerMgr::VelkDedicatedServerMgr(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkDedicatedServerMgr::~VelkDedicatedServerMgr() = default;

bool VelkDedicatedServerMgr::Initialize() {
  // Without a Pimpl this answers false.
  return pimpl_ && pimpl_->Initialize();
}

VelkResult VelkDedicatedServerMgr::GetLaunchDedicatedServerParam(
    uint64_t game_id, VelkString* out) {
  // `out` goes through untouched, so what it holds after a failure is up to the Pimpl.
  return ForwardOr(pimpl_, &Pimpl::GetLaunchDedicatedServerParam, game_id, out);
}

void VelkDedicatedServerMgr::PumpPipes() {
  ForwardOr(pimpl_, &Pimpl::PumpPipes);
}

void VelkDedicatedServerMgr::SetServicePolicy(const std::string& json_param) {
  ForwardOr(pimpl_, &Pimpl::SetServicePolicy, json_param);
}

void VelkDedicatedServerMgr::ForwardPackageSendFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::ForwardPackageSendFromPlatform, message);
}

}  // namespace velk
