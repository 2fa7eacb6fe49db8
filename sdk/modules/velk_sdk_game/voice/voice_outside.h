// What the voice helper and its channels reach outside themselves: the cross
// channel (through the protocol transport), the push-message manager, the
// callback manager, the task pool, the common information, the offline
// state, the game's pipe and the test that lets an invitation join by
// itself. The library installs its own; tests hold doubles.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/cross/velk_cross_event_listener.h"
#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"
#include "sdk/modules/velk_sdk_game/voice/zp_voice_protocol_helper.h"

namespace velk {

// Each function may be called from any thread.
struct VoiceOutside {
  ZPVoiceTransport transport;
  std::function<void(std::shared_ptr<IVelkCrossEventListener>)>
      add_cross_listener;
  std::function<void(const std::shared_ptr<IVelkCrossEventListener>&)>
      remove_cross_listener;
  std::function<void(const std::shared_ptr<IVelkPushMsgListener>&)>
      add_push_listener;
  std::function<void(const std::shared_ptr<IVelkPushMsgListener>&)>
      remove_push_listener;
  // VelkPushMsgMgr::SyncSendMsgToPlayers; blocks.
  std::function<VelkResult(
      const std::vector<uint64_t>& players, const std::string& message,
      std::vector<uint64_t>* succeeded, std::vector<uint64_t>* failed)>
      push_to_players;
  // Takes ownership of the event.
  std::function<void(int32_t event_id, EventBase* event)> fire;
  // Runs `task` on a pool worker; `owner` lives until it ran.
  std::function<void(std::function<void()> task, std::shared_ptr<void> owner)>
      post;
  std::function<uint64_t(uint32_t key)> long_value;
  std::function<std::string(uint32_t key)> string_value;
  std::function<bool()> offline;
  std::function<bool(uint32_t pipe_id)> pipe_available;
  std::function<bool(uint32_t pipe_id,
                     const velk_game_protocol::VelkGameMessage& message)>
      send_pipe;
  // Whether a join-by-itself invitation from this player may open the
  // microphone: he owns a room or hosts a game server this game is in.
  std::function<bool(uint64_t inviter_velk_id)> trusts_auto_join_inviter;

  // The cross binding, the task pool, the callback manager, the common
  // information, the pipe manager and VELK_VOICE_REPLY_TIMEOUT_MS.
  static VoiceOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_OUTSIDE_H_
