// Test support of the game-server helper and objects: the heartbeat and
// store rig's outside (the sandbox backend behind the real service channel)
// with recording doubles for the common information, QoS, the friends
// metadata, the network module, voice, the session keeper and the sleep of
// the activation poll, and a real heartbeat the test drives.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OBJECT_RIG_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OBJECT_RIG_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_test_support.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat_pimpl.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper_pimpl.h"

namespace velk::testing {

// One backend call as the object or store made it.
struct SentCall {
  std::string method;
  // Tells a call made with no ticket from one made with an empty ticket record.
  bool with_ticket = false;
  // A copy, so it can still be examined after the caller's record has changed or gone; it stays
  // default when `with_ticket` is false.
  share::GameTicketSlotRecord ticket;
};

// Takes just the first `ticket_length` bytes, since the rest of the buffer is not part of the
// ticket. The result may hold NULs, so compare it as a whole string.
inline std::string TicketText(const share::GameTicketSlotRecord& ticket) {
  return std::string(
      reinterpret_cast<const char*>(ticket.encrypted_game_ticket.data()),
      ticket.ticket_length);
}

// " 1 2 3": the ids a voice double was handed.
inline std::string IdsText(const std::vector<uint64_t>& ids) {
  // Each id brings its own leading blank, so "voice add" with the ids 1 and 2 is noted as "voice
  // add 1 2", and with no ids as plain "voice add".
  std::string text;
  for (uint64_t id : ids) text += " " + std::to_string(id);
  return text;
}

// Code under test is given `outside`; its doubles write to `notes`, `sent` and `qos`, which the
// test reads through the copying accessors. The doubles capture `this`, so the rig must outlive
// everything that holds a copy of `outside`.
struct ServerObjectRig {
  static constexpr uint64_t kVoiceChannelId = 77;

  ServerObjectRig() {
    // What is not replaced below, such as the wall clock, posted tasks and fired events, still
    // runs on `base`, so the test steers and reads those there.
    outside = base.outside;
    auto real_invoke = base.outside.invoke;
    outside.invoke = [this, real_invoke](
                         const std::string& method,
                         const google::protobuf::MessageLite& request,
                         google::protobuf::MessageLite* response,
                         int* http_status, int* error_code,
                         const share::GameTicketSlotRecord* ticket) {
      // Recorded before the exchange, so a call that fails is in `sent` as well.
      Record(method, ticket);
      return real_invoke(method, request, response, http_status, error_code,
                         ticket);
    };
    outside.tick_ms = [this] { return tick.load(); };
    // Does not wait: a polling loop runs through at once and leaves one note for each sleep it
    // asked for.
    outside.sleep_ms = [this](uint32_t ms) {
      Note("sleep " + std::to_string(ms));
    };
    outside.report_qos = [this](const qos::QosRecord& record) {
      std::lock_guard<std::mutex> hold(lock);
      qos.push_back(record);
    };
    outside.offline = [this] { return offline.load(); };
    // The count check keeps a lookup of an absent key from adding an entry to the map; such a key
    // reads 0.
    outside.long_value = [this](uint32_t key) {
      std::lock_guard<std::mutex> hold(lock);
      return longs.count(key) ? longs[key] : 0;
    };
    outside.int_value = [this](uint32_t key) {
      std::lock_guard<std::mutex> hold(lock);
      return ints.count(key) ? ints[key] : 0;
    };
    outside.launch_app_type = [this] { return app_type.load(); };
    outside.set_server_in_metadata = [this](uint64_t id, bool add) {
      Note(std::string(add ? "friends add " : "friends remove ") +
           std::to_string(id));
    };
    outside.set_master_id = [this](uint64_t id) {
      Note("master " + std::to_string(id));
    };
    outside.activate_id = [this](uint64_t id) {
      Note("activate " + std::to_string(id));
      return true;
    };
    outside.inactivate_id = [this](uint64_t id) {
      Note("inactivate " + std::to_string(id));
      return true;
    };
    outside.pool_stopping = [this] { return pool_stopping.load(); };
    // With `is_active` empty an id is active at the first poll. A test that wants a wait sets it,
    // for example to answer true only once `activation_polls` reaches 3; the counter goes up
    // before the answer is made.
    outside.is_id_active = [this](uint64_t id) {
      ++activation_polls;
      return is_active ? is_active(id) : true;
    };
    outside.open_voice_channel = [this](const VelkString& name) {
      Note("voice open " + std::string(name.c_str()));
      std::optional<GameServerVoiceChannel> channel;
      // The attempt is noted before this check, so a test can tell a refused channel from one that
      // was not asked for.
      if (!voice_works) return channel;
      channel.emplace();
      channel->id = kVoiceChannelId;
      channel->close = [this] { Note("voice close"); };
      channel->add_users = [this](const std::vector<uint64_t>& ids) {
        Note("voice add" + IdsText(ids));
        // Read at each call, so a test can let one change of users succeed and make the next one
        // fail.
        return voice_users_answer.load();
      };
      channel->remove_users = [this](const std::vector<uint64_t>& ids) {
        Note("voice remove" + IdsText(ids));
        return voice_users_answer.load();
      };
      return channel;
    };
    outside.friend_ids = [this](std::vector<uint64_t>* ids) {
      std::lock_guard<std::mutex> hold(lock);
      // Returns before the insert, keeping the seam's rule that a failure appends nothing.
      if (friends_answer != kSuccess) return friends_answer;
      ids->insert(ids->end(), friends.begin(), friends.end());
      return friends_answer;
    };
    // The keeper works on KeeperOutside, so its backend calls land in the same `sent` list as
    // those of the object that owns it.
    outside.make_session_keeper = [this] {
      auto pimpl = std::make_shared<VelkSessionKeeper::Pimpl>(KeeperOutside());
      return std::make_unique<VelkSessionKeeper>(pimpl);
    };
    // On the recorded outside, so the test sees its calls' tickets.
    heartbeat = std::make_shared<VelkGamesrvHeartBeat::Pimpl>(outside);
    // This and the three doubles below note the call, then pass it to the real heartbeat, so a
    // test can check both the order of calls and their effect.
    outside.heartbeat_init = [this](uint32_t interval) {
      Note("heartbeat init " + std::to_string(interval));
      heartbeat->Init(interval);
    };
    outside.heartbeat_add = [this](uint64_t id) {
      Note("heartbeat add " + std::to_string(id));
      heartbeat->AddGameServer(id);
    };
    outside.heartbeat_set_ticket =
        [this](uint64_t id, const share::GameTicketSlotRecord& t) {
          Note("heartbeat ticket " + std::to_string(id));
          heartbeat->SetGameServerTicket(id, t);
        };
    outside.heartbeat_remove = [this](uint64_t id) {
      Note("heartbeat remove " + std::to_string(id));
      heartbeat->RemoveGameServer(id);
    };
  }

  // A fresh backend state and a process signed in as `player` of `game`,
  // whose credential the logons go under. False when there is no backend.
  bool StartAsPlayer(uint64_t player, uint64_t game) {
    sandbox::SandboxBackend* backend = GameServerBackend();
    if (backend == nullptr) return false;
    // Clears what the backend has recorded and puts its switches back to their defaults; the rig's
    // own `notes` and `sent` are left as they are.
    backend->ClearRequests();
    backend->SetGameServerSwitches({});
    // The ticket slot belongs to the process, not to this rig, so the credential stays in place
    // until something sets the slot again.
    share::SetGameTicketSlot(
        sandbox::GameTicketSlotOf(backend->IssueGameCredential(player, game)));
    // The `game_id` function copied into `outside` reads this member through its pointer to
    // `base`, so the change shows there at once.
    base.game_id = game;
    SetLong(common_info_key::kVelkId, player);
    return true;
  }

  // The keeper's calls are recorded with their ticket and answered as a
  // failed exchange; the keeper's own work is tested with it.
  SessionTicketOutside KeeperOutside() {
    SessionTicketOutside keeper;
    keeper.invoke = [this](const std::string& method,
                           const google::protobuf::MessageLite&,
                           google::protobuf::MessageLite*, int*, int*,
                           const share::GameTicketSlotRecord* ticket) {
      Record(method, ticket);
      return false;
    };
    // Runs the task on the posting thread before returning, so nothing is left pending; the owner
    // is not needed to keep anything alive.
    keeper.post = [](std::function<void()> task, std::shared_ptr<void>) {
      task();
    };
    // The keeper's clock stands still at 0, so no interval measured by it passes during a test.
    keeper.tick_ms = [] { return 0u; };
    keeper.report_qos = [](const qos::QosRecord&) {};
    // The receiver owns the event, so it is deleted here; nothing is kept for the test to read.
    keeper.fire_event = [](int32_t, EventBase* event) { delete event; };
    keeper.add_listener = [](const std::shared_ptr<INamedPipeListener>&) {};
    keeper.remove_listener =
        [this](const std::shared_ptr<INamedPipeListener>&) {
          // A removed listener leaves a note, which lets a test place this step among the other
          // noted ones.
          Note("keeper uninit");
        };
    return keeper;
  }

  void Record(const std::string& method,
              const share::GameTicketSlotRecord* ticket) {
    std::lock_guard<std::mutex> hold(lock);
    // The reference holds only while the lock does: a later call may make the vector move its
    // elements.
    SentCall& call = sent.emplace_back();
    call.method = method;
    call.with_ticket = ticket != nullptr;
    if (ticket != nullptr) call.ticket = *ticket;
  }
  // Takes `lock`, which is not recursive, so a double must not call this while holding it. Notes
  // stand in the order the calls came, whichever thread made them.
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    notes.push_back(line);
  }
  // Returns a copy, so callers can walk it without the lock while other threads go on adding
  // notes.
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> hold(lock);
    return notes;
  }
  // Matches the whole line, not a part of it: "voice add 1" is not found when "voice add 1 2" was
  // noted.
  bool Noted(const std::string& line) {
    for (const std::string& n : Notes()) {
      if (n == line) return true;
    }
    return false;
  }
  int CountNoted(const std::string& line) {
    int count = 0;
    for (const std::string& n : Notes()) count += n == line ? 1 : 0;
    return count;
  }
  // The calls of one method in the order they were recorded, whether they came from the object,
  // the heartbeat or the keeper.
  std::vector<SentCall> SentOf(const std::string& method) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<SentCall> found;
    for (const SentCall& call : sent) {
      if (call.method == method) found.push_back(call);
    }
    return found;
  }
  std::vector<qos::QosRecord> Qos() {
    std::lock_guard<std::mutex> hold(lock);
    return qos;
  }
  void SetLong(uint32_t key, uint64_t value) {
    std::lock_guard<std::mutex> hold(lock);
    longs[key] = value;
  }
  void SetInt(uint32_t key, int32_t value) {
    std::lock_guard<std::mutex> hold(lock);
    ints[key] = value;
  }

  // Declared ahead of `outside` and `heartbeat`, so it is built before they use it and destroyed
  // after them; functions they hold point into it.
  GameServerRig base;
  // The recording outside. Calls made through `base.outside` instead reach the backend without
  // appearing in `sent`.
  GameServerOutside outside;
  std::shared_ptr<VelkGamesrvHeartBeat::Pimpl> heartbeat;
  // Atomic, like the other switches a test may change while worker threads read them.
  std::atomic<uint32_t> tick{1000};
  std::atomic<bool> offline{false};
  std::atomic<uint32_t> app_type{1};
  std::atomic<int> activation_polls{0};
  std::atomic<bool> pool_stopping{false};
  // A plain bool, so set it before the code under test can open a channel on another thread.
  bool voice_works = true;
  std::atomic<VelkResult> voice_users_answer{kSuccess};
  // The friend-list double's answer and its ids (under `lock`).
  VelkResult friends_answer = kSuccess;
  std::vector<uint64_t> friends;
  std::function<bool(uint64_t)> is_active;
  // Guards the friend-list values above and the maps and lists below. `base` has a lock of its own
  // for its clock, tasks and events.
  std::mutex lock;
  std::map<uint32_t, uint64_t> longs;
  std::map<uint32_t, int32_t> ints;
  std::vector<std::string> notes;
  std::vector<SentCall> sent;
  std::vector<qos::QosRecord> qos;
};

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OBJECT_RIG_H_
