// The platform's push messages to the game (command 154): a JSON text
// {"type": n, "msg": text} handed to every registered listener.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_PUSH_MESSAGE_DISPATCHER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_PUSH_MESSAGE_DISPATCHER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {

class IVelkPushMsgListener {
 public:
  virtual ~IVelkPushMsgListener() = default;
  virtual void OnPlayerPushMsg(const std::string& msg, uint32_t type) = 0;
};

// AddListener from any thread; Dispatch on the game thread. The lock guards
// the list only: listeners run outside it, so one may add another.
class PushMessageDispatcher {
 public:
  static PushMessageDispatcher& Instance();

  // Listeners stay for the life of the process.
  void AddListener(const std::shared_ptr<IVelkPushMsgListener>& listener);
  // A text that does not parse, or lacks "type" or "msg", reaches nobody.
  void Dispatch(const velk_game_protocol::VelkGameMessage* message);

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<IVelkPushMsgListener>> listeners_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_PUSH_MESSAGE_DISPATCHER_H_
