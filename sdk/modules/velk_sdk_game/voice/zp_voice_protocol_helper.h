// The one carrier of the voice client's exchange: tags each request with a
// fresh GUID user data, keeps its completion until the reply with that user
// data arrives (or its time-out passes), hands notifications to listeners and
// tracks the voice client's network state.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_ZP_VOICE_PROTOCOL_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_ZP_VOICE_PROTOCOL_HELPER_H_

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/velk_log.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_sdk_game/voice/velk_zp_voice_protocol.h"

namespace velk {

// Called on the thread that delivers the voice client's messages, each with
// a record parsed for that one call.
class ZPVoiceNotifyListener {
 public:
  virtual ~ZPVoiceNotifyListener() = default;
  virtual void OnUserStatusChanged(
      const ZPVoiceUserStatusChangedNotify& notify) = 0;
  virtual void OnRoomUserChanged(
      const ZPVoiceRoomUserChangedNotify& notify) = 0;
  virtual void OnUserRemoved(const ZPVoiceUserRemovedNotify& notify) = 0;
};

// What the helper needs of the outside. Each function may be called from
// any thread.
struct ZPVoiceTransport {
  // The cross channel's send: 0 sent (with the sent length in `*sent_len`),
  // 12002 no cross component, anything else a failure.
  std::function<uint32_t(uint32_t app_id, const char* command,
                         const char* param, int32_t* sent_len)>
      send;
  // A new GUID text; false when none can be had.
  std::function<bool(std::string* guid)> make_guid;
  // Monotonic milliseconds, for the time-outs.
  std::function<uint64_t()> now_ms;
  // How long a request waits for its reply before its completion runs as a
  // failure.
  uint64_t reply_timeout_ms = 30000;
};

// The cross channel's transport code when no cross component is loaded.
inline constexpr uint32_t kZPVoiceNoCrossComponent = 12002;

// Send from any thread; OnReceived on the cross channel's delivery thread;
// ExpireOverdue from the game thread. `pending_lock_` guards the pending map,
// `listener_lock_` the listener list; the two are never held together and
// no completion or listener runs under either, so a completion may send.
class ZPVoiceProtocolHelper {
 public:
  explicit ZPVoiceProtocolHelper(ZPVoiceTransport transport);
  // Drops the pending completions without calling them.
  ~ZPVoiceProtocolHelper();
  ZPVoiceProtocolHelper(const ZPVoiceProtocolHelper&) = delete;
  ZPVoiceProtocolHelper& operator=(const ZPVoiceProtocolHelper&) = delete;

  // Held weakly, so the listener may own this helper. A listener added twice
  // hears every notification twice.
  void AddListener(std::weak_ptr<ZPVoiceNotifyListener> listener);

  // Sends `request` (its user data replaced by a new GUID) and keeps
  // `completion`, which later runs once with the parsed result record: on
  // the reply, or as a failure (return_value -1, ok false) after the
  // time-out. 0 sent; 20009 no cross component; 1 any other failure, and
  // then the completion never runs.
  template <typename Request, typename Completion>
  VelkResult Send(Request& request, const Completion& completion) {
    using Result = typename Request::ResultType;
    std::function<void(const Json::Value*)> invoke =
        [completion =
             Completion(completion)](const Json::Value* document) mutable {
          Result result;
          if (document != nullptr) {
            ParseZPVoiceCommand(*document, &result);
          } else {
            result.ok = false;  // no reply in time
          }
          completion(result);
        };
    std::string guid;
    if (!NewUserData(&guid)) return kFailure;
    request.user_data = guid;
    return SendErased(
        guid, Request::kCommand, std::move(invoke),
        [&request](std::string* out) { return request.ToJson(out); });
  }

  // One message of the voice client (application id 104013).
  void OnReceived(const char* command, const char* param);

  bool IsNetworkBroken() const { return network_broken_.load(); }

  // Runs, as failures, the completions whose time-out has passed.
  void ExpireOverdue();

  // Forgets every request still waiting for its reply, unanswered: the
  // helper's finalize. Each one's callback holds its channel, and the channel
  // holds this helper, so a request left waiting would keep both for good.
  void DropPending();

  size_t PendingCount();

  // Fills `record` from a reply or notification; false (logged) when its
  // parser refused.
  static bool ParseZPVoiceCommand(const Json::Value& document,
                                  ZPVoiceResponseBase* record);

 private:
  struct Pending {
    std::function<void(const Json::Value*)> invoke;
    uint64_t deadline_ms = 0;
  };
  using ToJsonFn = std::function<bool(std::string* out)>;

  bool NewUserData(std::string* guid);
  VelkResult SendErased(const std::string& user_data, int command,
                        std::function<void(const Json::Value*)> invoke,
                        const ToJsonFn& to_json);
  // SendZPVoiceCommand: 0 sent, 1 nothing sent, 2 no JSON, else the
  // transport's code.
  uint32_t SendCommand(int command, const ToJsonFn& to_json);
  void Notify(const std::string& command, const Json::Value& document);

  const ZPVoiceTransport transport_;
  std::mutex pending_lock_;
  std::map<std::string, Pending> pending_;
  std::mutex listener_lock_;
  std::vector<std::weak_ptr<ZPVoiceNotifyListener>> listeners_;
  std::atomic<bool> network_broken_{false};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_ZP_VOICE_PROTOCOL_HELPER_H_
