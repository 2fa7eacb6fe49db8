#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkGameServerHelper& VelkGameServerHelper::Instance() {
  static VelkGameServerHelper helper;
  return helper;
}

VelkGameServerHelper::VelkGameServerHelper() = default;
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
    const CreateGameServerOptions& /*options*/,
    const VelkString& /*game_server_name*/, const VelkString& /*user_data*/) {
  return nullptr;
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

void VelkGameServerHelper::Update(uint64_t /*now_ms*/) {}

}  // namespace velk
