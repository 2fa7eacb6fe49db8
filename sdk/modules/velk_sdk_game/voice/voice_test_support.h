// Test support: a voice helper wired to the sandbox voice client in-process,
// with the events it fires, the tasks it posts, the pipe messages and the
// push sends it makes kept for the test, and a clock the test moves.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_TEST_SUPPORT_H_

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sandbox/cross_api/voice_client_standin.h"
#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper_pimpl.h"

namespace velk::testing {

// Answered as the game id by `long_value`, and also the base of the one pipe id that counts as
// available.
inline constexpr uint64_t kRigGameId = 2100;
inline constexpr uint64_t kRigPlayer = 0x0100000000000123ull;

// A request goes from the helper through transport.send to the client, whose replies come back
// through its callback to the cross listeners. Settle waits for that exchange. Posted tasks do not
// run by themselves; a test calls RunPosted. The functions in `outside` hold a pointer to the rig,
// so it has to stay in place and outlive any use of them.
class VoiceRig {
 public:
  struct Push {
    std::vector<uint64_t> players;
    std::string message;
  };

  VoiceRig() {
    VoiceOutside o;
    // A cross that is not loaded comes first, then the command chosen to fail; neither reaches the
    // client nor sets `sent_len`. The test of `client` matters at the end, when the helper is
    // destroyed after the client has gone.
    o.transport.send = [this](uint32_t app_id, const char* command,
                              const char* param, int32_t* sent_len) {
      if (!cross_loaded) return 12002u;
      if (fail_command == command) return 7u;
      if (app_id == sandbox::kVoiceClientAppId && client) {
        client->Request(command, param);
      }
      *sent_len = static_cast<int32_t>(std::strlen(param));
      return 0u;
    };
    o.transport.make_guid = [](std::string* guid) {
      return GetGuidString(guid);
    };
    o.transport.now_ms = [this] { return now.load(); };
    o.transport.reply_timeout_ms = 5000;
    o.add_cross_listener = [this](std::shared_ptr<IVelkCrossEventListener> l) {
      {
        std::lock_guard<std::mutex> hold(lock);
        cross_listeners.push_back(l);
      }
      // Called after the lock is released, because the listener may come back into functions that
      // take it and std::mutex cannot be locked twice by one thread.
      if (cross_ready) l->OnCrossReady();
    };
    o.remove_cross_listener =
        [this](const std::shared_ptr<IVelkCrossEventListener>& l) {
          std::lock_guard<std::mutex> hold(lock);
          std::erase(cross_listeners, l);
        };
    o.add_push_listener =
        [this](const std::shared_ptr<IVelkPushMsgListener>& l) {
          std::lock_guard<std::mutex> hold(lock);
          push_listeners.push_back(l);
        };
    o.remove_push_listener =
        [this](const std::shared_ptr<IVelkPushMsgListener>& l) {
          std::lock_guard<std::mutex> hold(lock);
          std::erase(push_listeners, l);
        };
    // With players 1 and 2 and 2 unreachable, 1 goes to `succeeded`, 2 to `failed`, and the answer
    // is `push_result`. If nobody is reached it is kFailure. The check looks at the whole vector,
    // so ids the caller left in it count too.
    o.push_to_players = [this](const std::vector<uint64_t>& players,
                               const std::string& message,
                               std::vector<uint64_t>* succeeded,
                               std::vector<uint64_t>* failed) {
      std::lock_guard<std::mutex> hold(lock);
      pushes.push_back({players, message});
      for (uint64_t id : players) {
        (unreachable.count(id) ? failed : succeeded)->push_back(id);
      }
      return succeeded->empty() ? kFailure : push_result;
    };
    // The rig takes the event over and deletes it in ClearEvents or at its own end.
    o.fire = [this](int32_t, EventBase* event) {
      std::lock_guard<std::mutex> hold(lock);
      events.emplace_back(event);
    };
    // The closure holds `owner` too, so the owner lives at least until the task has run or the rig
    // drops it.
    o.post = [this](std::function<void()> task, std::shared_ptr<void> owner) {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back([task, owner] { task(); });
    };
    o.long_value = [](uint32_t key) -> uint64_t {
      if (key == common_info_key::kGameId) return kRigGameId;
      if (key == common_info_key::kVelkId) return kRigPlayer;
      return 0;
    };
    o.string_value = [](uint32_t key) {
      return key == common_info_key::kNickName ? std::string("Player")
                                               : std::string();
    };
    o.offline = [this] { return offline.load(); };
    o.pipe_available = [this](uint32_t pipe_id) {
      // 2100 + 1500000000, so only pipe 1500002100 is up, and only while `pipe_up` is set.
      return pipe_up && pipe_id == kRigGameId + 1500000000u;
    };
    o.send_pipe = [this](uint32_t,
                         const velk_game_protocol::VelkGameMessage& message) {
      std::lock_guard<std::mutex> hold(lock);
      pipe_messages.push_back(message);
      return true;
    };
    o.trusts_auto_join_inviter = [this](uint64_t inviter) {
      std::lock_guard<std::mutex> hold(lock);
      return trusted.count(inviter) != 0;
    };
    outside = o;
    // The client is made before the helper, so a request sent while the helper is being built
    // already finds it. The callback walks a copy of the list, so listeners run without the lock
    // and may remove themselves.
    client = std::make_unique<sandbox::VoiceClientStandin>(
        [this](uint32_t app_id, const std::string& command,
               const std::string& param) {
          for (const auto& l : CrossListeners()) {
            l->OnCrossMessage(app_id, command.c_str(), param.c_str());
          }
        });
    helper = std::make_unique<VelkVoiceHelper>(outside);
  }

  ~VoiceRig() {
    // The helper is finalized while the client can still answer it. The client goes next, before
    // the lists and the lock that its callback uses.
    if (helper) helper->Finalize();
    client.reset();  // no delivery after this
  }

  std::vector<std::shared_ptr<IVelkCrossEventListener>> CrossListeners() {
    std::lock_guard<std::mutex> hold(lock);
    return cross_listeners;
  }
  std::vector<std::shared_ptr<IVelkPushMsgListener>> PushListeners() {
    std::lock_guard<std::mutex> hold(lock);
    return push_listeners;
  }

  // Waits for the client only; tasks in `posted` stay there.
  void Settle() { client->WaitIdle(); }
  void RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Taking the whole list lets the tasks run without the lock, which `post` needs. A task
      // posted by one of them waits for the next RunPosted.
      tasks.swap(posted);
    }
    for (auto& task : tasks) task();
  }
  void DeliverPush(const std::string& msg, uint32_t type = 1) {
    // Comes before the listeners are read, so that one added by this call gets the message too.
    helper->EnsureVoiceProtocol();
    for (const auto& l : PushListeners()) l->OnPlayerPushMsg(msg, type);
    Settle();
  }

  // Events of one id, in order, as the game would see them.
  template <typename Event>
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Event> seen;
    for (const auto& event : events) {
      // The cast below is unchecked, so the id is what vouches for the type. The events are copied
      // and outlast ClearEvents.
      if (event->get_event_id() == Event::kInternalVelkEventEventId) {
        seen.push_back(*static_cast<Event*>(event.get()));
      }
    }
    return seen;
  }
  std::vector<int32_t> EventIds() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<int32_t> ids;
    for (const auto& event : events) ids.push_back(event->get_event_id());
    return ids;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> hold(lock);
    events.clear();
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    for (const auto& line : client->Journal()) {
      commands.push_back(line["command"].asString());
    }
    return commands;
  }

  // A channel created here and joined, with its member list received.
  IVelkVoiceChannel* JoinedChannel(const char* name = "team") {
    CreateVoiceChannelOption options;
    options.join_channel_after_created = true;
    VelkResult result = kFailure;
    IVelkVoiceChannel* channel =
        helper->AsyncCreateVoiceChannel(options, name, "create", &result);
    // The channel pointer is returned before the client has answered; this wait lets the replies
    // in, so the caller gets a channel already in use.
    Settle();
    return channel;
  }

  // Guards the lists below that the functions of `outside` fill, along with `unreachable` and
  // `trusted` where those functions read them. It is not held while a listener or a task runs.
  std::mutex lock;
  // Moves only when a test sets it, so the 5000 ms reply timeout can pass without any real
  // waiting.
  std::atomic<uint64_t> now{1000};
  std::atomic<bool> offline{false};
  std::atomic<bool> cross_ready{true};
  bool cross_loaded = true;
  bool pipe_up = true;
  std::string fail_command;
  VelkResult push_result = kSuccess;
  std::set<uint64_t> unreachable;
  std::set<uint64_t> trusted;
  std::vector<std::shared_ptr<IVelkCrossEventListener>> cross_listeners;
  std::vector<std::shared_ptr<IVelkPushMsgListener>> push_listeners;
  std::vector<std::unique_ptr<EventBase>> events;
  std::vector<std::function<void()>> posted;
  std::vector<velk_game_protocol::VelkGameMessage> pipe_messages;
  std::vector<Push> pushes;
  // Members are destroyed in reverse order, so the helper goes before `outside`, the lists and the
  // lock, which its last calls may still use.
  VoiceOutside outside;
  std::unique_ptr<VelkVoiceHelper> helper;
  std::unique_ptr<sandbox::VoiceClientStandin> client;
};

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_TEST_SUPPORT_H_
