#include "sdk/modules/velk_sdk_game/room/platform_request.h"

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"

namespace velk {

uint32_t GamePlatformPipeId() {
  const uint64_t game_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  return static_cast<uint32_t>(game_id) + kVelkIMPipeIdBase;
}

PlatformSend SendToPlatform(const velk_game_protocol::VelkGameMessage& message,
                            uint32_t* pipe_id) {
  const uint32_t id = GamePlatformPipeId();
  if (pipe_id != nullptr) *pipe_id = id;
  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  if (!pipes.IsPipeAvailable(id)) return PlatformSend::kPipeDown;
  return pipes.SendPackage(id, &message) ? PlatformSend::kSent
                                         : PlatformSend::kSendFailed;
}

bool IsRunningGame(bool has_game_id, uint64_t game_id) {
  return !has_game_id || game_id == CommonInfo::Instance().GetLongValue(
                                        common_info_key::kGameId);
}

}  // namespace velk
