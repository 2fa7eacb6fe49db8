#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"

namespace velk {

VelkGameServerHelper& VelkGameServerHelper::Instance() {
  static VelkGameServerHelper helper;
  // Every access: the first one that finds the game id keeps it.
  if (helper.pimpl_) helper.pimpl_->Init();
  return helper;
}

VelkGameServerHelper::VelkGameServerHelper()
    : pimpl_(std::make_shared<Pimpl>(GameServerOutside::Library())) {}
VelkGameServerHelper::VelkGameServerHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkGameServerHelper::~VelkGameServerHelper() = default;

VelkResult VelkGameServerHelper::AsyncGetGameServerPlayerList(
    VelkID /*game_server_id*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGameServerHelper::AsyncGetGameServerList(
    int32_t /*start_index*/, int32_t /*end_index*/,
    const VelkArray<GameServerListFilter>& /*alternative_filters*/,
    const VelkArray<GameServerListSorter>& /*sorter*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

IVelkGameServer* VelkGameServerHelper::AsyncCreateGameServer(
    const CreateGameServerOptions& options, const VelkString& game_server_name,
    const VelkString& user_data) {
  if (!pimpl_) return nullptr;
  return pimpl_->AsyncCreateGameServer(options, game_server_name, user_data);
}

VelkResult VelkGameServerHelper::AsyncGetFavoriteGameServers(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGameServerHelper::AsyncAddFavoriteGameServer(
    VelkID /*game_server_id*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGameServerHelper::AsyncRemoveFavoriteGameServer(
    VelkID /*game_server_id*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

void VelkGameServerHelper::Update(uint64_t now_ms) {
  if (pimpl_) pimpl_->Update(now_ms);
}

}  // namespace velk
