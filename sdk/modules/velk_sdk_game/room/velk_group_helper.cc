#include "sdk/modules/velk_sdk_game/room/velk_group_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkGroupHelper& VelkGroupHelper::Instance() {
  static VelkGroupHelper helper;
  return helper;
}

VelkGroupHelper::VelkGroupHelper() = default;
VelkGroupHelper::~VelkGroupHelper() = default;

VelkResult VelkGroupHelper::AsyncQueryGroupsInfo(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

IVelkGroupChat* VelkGroupHelper::OpenGroupChat(const VelkString& /*group_id*/,
                                               VelkResult* /*result*/) {
  return nullptr;
}

void VelkGroupHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* /*message*/) {}

}  // namespace velk
