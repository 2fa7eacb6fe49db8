/*
 * Unpacks the JSON text carried in a platform push message, then calls the listeners one after
 * another on the calling thread, in the order they were added.
 */
#include "sdk/modules/velk_sdk_game/mediator/push_message_dispatcher.h"

#include <json/json.h>

namespace velk {

PushMessageDispatcher& PushMessageDispatcher::Instance() {
  static PushMessageDispatcher dispatcher;
  return dispatcher;
}

void PushMessageDispatcher::AddListener(
    const std::shared_ptr<IVelkPushMsgListener>& listener) {
  std::lock_guard<std::mutex> lock(lock_);
  // Null and repeats are accepted: Dispatch skips a null entry, and a listener added twice is
  // called twice per message.
  listeners_.push_back(listener);
}

void PushMessageDispatcher::Dispatch(
    const velk_game_protocol::VelkGameMessage* message) {
  if (message == nullptr) return;
  const std::string& text = message->push_msg_to_game().msg();
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  uint32_t type = 0;
  std::string msg;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root,
                       nullptr) ||
        !root.isObject() || !root.isMember("type") || !root.isMember("msg")) {
      return;
    }
    type = root["type"].asUInt();
    // asString also converts a number or a bool, so 5 arrives as "5"; an array or object throws.
    msg = root["msg"].asString();
  } catch (const std::exception&) {
    return;  // "type" not a number, or "msg" not a text
  }
  // Type 1 first makes sure the voice client protocol exists; that waits for
  // the voice component.
  std::vector<std::shared_ptr<IVelkPushMsgListener>> copy;
  {
    // A listener added while the loop below runs is not in the copy and first hears the next
    // message.
    std::lock_guard<std::mutex> lock(lock_);
    copy = listeners_;
  }
  for (const auto& listener : copy) {
    if (listener) listener->OnPlayerPushMsg(msg, type);
  }
}

}  // namespace velk
