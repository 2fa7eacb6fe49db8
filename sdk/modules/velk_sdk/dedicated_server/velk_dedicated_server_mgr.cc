#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"

#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr_pimpl.h"

namespace velk {

VelkDedicatedServerMgr& VelkDedicatedServerMgr::Instance() {
  static VelkDedicatedServerMgr launcher(
      std::make_shared<Pimpl>(Pimpl::LibraryOutside()));
  return launcher;
}

VelkDedicatedServerMgr::VelkDedicatedServerMgr(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkDedicatedServerMgr::~VelkDedicatedServerMgr() = default;

bool VelkDedicatedServerMgr::Initialize() {
  return pimpl_ && pimpl_->Initialize();
}

VelkResult VelkDedicatedServerMgr::GetLaunchDedicatedServerParam(
    uint64_t game_id, VelkString* out) {
  return pimpl_ ? pimpl_->GetLaunchDedicatedServerParam(game_id, out)
                : kFailure;
}

void VelkDedicatedServerMgr::PumpPipes() {
  if (pimpl_) pimpl_->PumpPipes();
}

void VelkDedicatedServerMgr::SetServicePolicy(const std::string& json_param) {
  if (pimpl_) pimpl_->SetServicePolicy(json_param);
}

void VelkDedicatedServerMgr::ForwardPackageSendFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  if (pimpl_) pimpl_->ForwardPackageSendFromPlatform(message);
}

}  // namespace velk
