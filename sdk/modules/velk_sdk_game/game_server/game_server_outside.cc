// The library's outside of the game-server internals: see
// game_server_outside.h.
#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"

#include <ctime>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk {

GameServerOutside GameServerOutside::Library() {
  GameServerOutside outside;
  outside.invoke = &service::InvokeWithTicket;
  outside.post = [](std::function<void()> task, std::shared_ptr<void> owner) {
    AsyncPostTask(std::move(task), std::move(owner));
  };
  outside.wall_seconds = [] {
    return static_cast<uint32_t>(std::time(nullptr));
  };
  outside.fire = [](int32_t event_id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(event_id, event);
  };
  outside.game_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  return outside;
}

}  // namespace velk
