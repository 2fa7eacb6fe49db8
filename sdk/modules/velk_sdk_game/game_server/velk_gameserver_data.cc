#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkGameServerData::VelkGameServerData() = default;
VelkGameServerData::~VelkGameServerData() = default;

bool VelkGameServerData::GetMetadata(const VelkString& /*key*/,
                                     VelkString* /*value*/,
                                     VelkResult* /*result*/) {
  return NeutralAnswer<bool>();
}

bool VelkGameServerData::SetMetadata(VelkString /*key*/, VelkString /*value*/,
                                     VelkResult* /*result*/,
                                     uint32_t /*flag*/) {
  return NeutralAnswer<bool>();
}

bool VelkGameServerData::SetMetadata(
    const VelkArray<VelkKeyValue>& /*key_values*/, VelkResult* /*result*/,
    uint32_t /*flag*/) {
  return NeutralAnswer<bool>();
}

bool VelkGameServerData::AsyncSetMetadata(
    const VelkArray<VelkKeyValue>& /*key_values*/, VelkResult* /*result*/,
    uint32_t /*flag*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<bool>();
}

bool VelkGameServerData::AsyncGetMetadata(const VelkArray<VelkString>& /*keys*/,
                                          VelkResult* /*result*/,
                                          const VelkString& /*user_data*/) {
  return NeutralAnswer<bool>();
}

bool VelkGameServerData::AsyncGetAllMetadata(VelkResult* /*result*/,
                                             const VelkString& /*user_data*/) {
  return NeutralAnswer<bool>();
}

void VelkGameServerData::Update(uint64_t /*now_ms*/) {}

bool VelkGameServerData::ClearAllkvs(uint32_t /*only_custom*/) {
  return NeutralAnswer<bool>();
}

void VelkGameServerData::SetGameServerInfo(
    const share::GameTicketSlotRecord& /*ticket*/) {}

bool VelkGameServerData::Bind(uint64_t /*game_server_id*/, uint64_t /*game_id*/,
                              uint32_t /*flush_interval*/) {
  return NeutralAnswer<bool>();
}

}  // namespace velk
