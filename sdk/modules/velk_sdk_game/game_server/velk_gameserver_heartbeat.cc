#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkGamesrvHeartBeat& VelkGamesrvHeartBeat::Instance() {
  static VelkGamesrvHeartBeat heartbeat;
  return heartbeat;
}

VelkGamesrvHeartBeat::VelkGamesrvHeartBeat() = default;
VelkGamesrvHeartBeat::~VelkGamesrvHeartBeat() = default;

bool VelkGamesrvHeartBeat::Init(uint32_t /*interval_seconds*/) {
  return NeutralAnswer<bool>();
}

void VelkGamesrvHeartBeat::AddGameServer(uint64_t /*game_server_id*/) {}

void VelkGamesrvHeartBeat::UpdateGameServer(
    uint64_t /*game_server_id*/,
    const share::GameTicketSlotRecord& /*ticket*/) {}

void VelkGamesrvHeartBeat::RemoveGameServer(uint64_t /*game_server_id*/) {}

void VelkGamesrvHeartBeat::Update(uint64_t /*now_ms*/) {}

}  // namespace velk
