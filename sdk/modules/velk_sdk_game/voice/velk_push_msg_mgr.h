// Player push messages: the listeners that hear the platform's command 154
// (a JSON text {"type": n, "msg": text}) and the send of one message to a list
// of players through the backend's id and friends services.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_PUSH_MSG_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_PUSH_MSG_MGR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

// The push type of a voice-channel invitation.
inline constexpr uint32_t kVelkPushTypeVoice = 1;

class IVelkPushMsgListener {
 public:
  virtual ~IVelkPushMsgListener() = default;
  virtual void OnPlayerPushMsg(const std::string& msg, uint32_t type) = 0;
};

// What the send half needs: the service outside's typed backend call, the
// common information (game id key 11, own account id key 10) and the pause
// between batches.
struct PushMsgOutside : service::ServiceOutside {
  std::function<uint64_t(uint32_t key)> long_value;
  std::function<void()> pause;
  // Makes sure the voice helper listens before a voice message (type 1) is
  // handed out.
  std::function<void()> ensure_voice;
  static PushMsgOutside Library();
};

// AddListener and RemoveListener from any thread, DispatchPushMsg on the
// game thread, the two Sync operations on pool workers (they block for
// every backend call and pause). The lock guards the listener list only:
// listeners run outside it, so one may add or remove another.
class VelkPushMsgMgr {
 public:
  static VelkPushMsgMgr& Instance();
  explicit VelkPushMsgMgr(PushMsgOutside outside = PushMsgOutside::Library());

  void AddListener(const std::shared_ptr<IVelkPushMsgListener>& listener);
  // Removes every entry of that object; an absent one is no error.
  void RemoveListener(const std::shared_ptr<IVelkPushMsgListener>& listener);
  // Command 154. A text that does not parse, or lacks "type" or "msg",
  // reaches nobody.
  void DispatchPushMsg(const velk_game_protocol::VelkGameMessage* message);

  // Pushes `message` (in the envelope {"msg":…,"type":1}) to `players` (velk
  // ids), 50 to a call. `*succeeded` and `*failed` get velk ids. 0 every
  // batch pushed; 1 nobody has an account id; 2 bad arguments; 5 a batch's
  // call failed; 13 the service refused a batch (of two failures the later
  // decides).
  VelkResult SyncSendMsgToPlayers(const std::vector<uint64_t>& players,
                                  const std::string& message,
                                  std::vector<uint64_t>* succeeded,
                                  std::vector<uint64_t>* failed);
  // Adds the account ids the id service knows; the players it does not know
  // (or whose batch failed) go to `*not_found`, in ascending order per
  // batch. False only for bad arguments.
  bool SyncQueryXKQIDs(const std::vector<uint64_t>& players,
                       std::vector<uint64_t>* not_found,
                       std::map<uint64_t, uint64_t>* velk_to_xkq,
                       std::map<uint64_t, uint64_t>* xkq_to_velk);

 private:
  const PushMsgOutside outside_;
  std::mutex lock_;
  std::vector<std::shared_ptr<IVelkPushMsgListener>> listeners_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VELK_PUSH_MSG_MGR_H_
