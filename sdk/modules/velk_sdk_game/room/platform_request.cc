/*
 * Sends one message to the platform client over a named pipe whose id is worked out from the
 * running game's id. Success means only that the pipe took the message.
 */
#include "sdk/modules/velk_sdk_game/room/platform_request.h"

#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"

namespace velk {

uint32_t GamePlatformPipeId() {
  const uint64_t game_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  // The cast drops the upper half of the game id before the base is added: game 2100 gets pipe
  // 1500002100.
  return static_cast<uint32_t>(game_id) + kVelkIMPipeIdBase;
}

VelkResult SendToPlatform(const velk_game_protocol::VelkGameMessage& message,
                          const char* method) {
  const uint32_t pipe_id = GamePlatformPipeId();
  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  if (!pipes.IsPipeAvailable(pipe_id)) {
    VELK_LOGF_ERROR("%s, pipe is not available, pipe_id = [%u]", method,
                    pipe_id);
    return kFailure;
  }
  // The pipe can go down after the check above, so the send's own result counts too.
  if (!pipes.SendPackage(pipe_id, &message)) {
    VELK_LOGF_ERROR("%s, send pipe data failed", method);
    return kFailure;
  }
  VELK_LOGF_TRACE("%s, send pipe data success", method);
  return kSuccess;
}

bool IsRunningGame(bool has_game_id, uint64_t game_id) {
  return !has_game_id || game_id == CommonInfo::Instance().GetLongValue(
                                        common_info_key::kGameId);
}

}  // namespace velk
