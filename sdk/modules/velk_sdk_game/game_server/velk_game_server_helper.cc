#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"

namespace velk {

VelkGameServerHelper& VelkGameServerHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkGameServerHelper* const helper = new VelkGameServerHelper;
  // Every access: the first one that finds the game id keeps it.
  if (helper->pimpl_) helper->pimpl_->Init();
  return *helper;
}

VelkGameServerHelper::VelkGameServerHelper()
    : pimpl_(std::make_shared<Pimpl>(GameServerOutside::Library())) {}
VelkGameServerHelper::VelkGameServerHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkGameServerHelper::~VelkGameServerHelper() = default;

VelkResult VelkGameServerHelper::AsyncGetGameServerPlayerList(
    VelkID game_server_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetGameServerPlayerList, game_server_id,
                   user_data);
}

// The window is unsigned to the helper: a negative index reads as a large
// one, so a negative end is refused and a negative start lies past any end.
VelkResult VelkGameServerHelper::AsyncGetGameServerList(
    int32_t start_index, int32_t end_index,
    const VelkArray<GameServerListFilter>& alternative_filters,
    const VelkArray<GameServerListSorter>& sorter,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetGameServerList,
                   static_cast<uint32_t>(start_index),
                   static_cast<uint32_t>(end_index), alternative_filters,
                   sorter, user_data);
}

IVelkGameServer* VelkGameServerHelper::AsyncCreateGameServer(
    const CreateGameServerOptions& options, const VelkString& game_server_name,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncCreateGameServer, options,
                   game_server_name, user_data);
}

VelkResult VelkGameServerHelper::AsyncGetFavoriteGameServers(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetFavoriteGameServers, user_data);
}

VelkResult VelkGameServerHelper::AsyncAddFavoriteGameServer(
    VelkID game_server_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncAddFavoriteGameServer, game_server_id,
                   user_data);
}

VelkResult VelkGameServerHelper::AsyncRemoveFavoriteGameServer(
    VelkID game_server_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncRemoveFavoriteGameServer,
                   game_server_id, user_data);
}

void VelkGameServerHelper::Update(uint64_t now_ms) {
  ForwardOr(pimpl_, &Pimpl::Update, now_ms);
}

}  // namespace velk
