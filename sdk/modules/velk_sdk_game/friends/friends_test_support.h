// The friends component's test rig: one sandbox backend behind the real
// service channel for the whole test program, and a component over an
// outside the test holds (clocks, task pool, pipe, events, shared object).
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIENDS_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIENDS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::friends_test {

using velk_game_protocol::VelkGameMessage;

// Lets a test drive the friends component with hand-set clocks, queues and pipe while its typed
// calls go to a real sandbox backend. A test builds a FriendsRig, adjusts its fields, calls Make
// for an initialised component and then reads what the rig recorded: events, pipe messages, shared
// calls and written lists. The backend is shared by the whole program, so what one test leaves in
// it is seen by the next unless it is reset. The rig's functions capture its address, so it must
// stay in place and outlive the components made from it.
inline constexpr uint64_t kGameId = 2100;
inline constexpr uint64_t kVelkId = 5;
inline constexpr uint64_t kXkqId = 900;
inline constexpr uint32_t kT = 1700000000;

// The players' data calls answer as they do by default.
inline void ResetPlayerDataSwitches(sandbox::SandboxBackend* backend) {
  // The switches live in the shared backend, so a test that changes them affects later ones until
  // this is called; the rig's constructor does not call it.
  backend->SetPlayerDataResult(0);
  backend->SetPlayerDataRepeatsEntries(false);
  backend->SetPlayerDataPaging(50, false);
  backend->SetPlayerDataOmitsResult(false);
}

// What the backend holds for `key` of a player in the game, "(absent)" for
// nothing.
std::string StoredPlayerData(uint64_t velk_id, const std::string& key);

// One backend for the whole test program, started on first use.
inline sandbox::SandboxBackend* Backend() {
  // A static local is initialised once, even when several threads ask first, and is destroyed at
  // program exit.
  static std::unique_ptr<sandbox::SandboxBackend> backend = [] {
    std::string error;
    auto started = testing::StartServiceBackend(&error);
    EXPECT_NE(started, nullptr) << error;
    if (started) {
      // The ticket is issued once, for kVelkId in kGameId; a rig built for another game does not
      // replace it.
      share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
          started->IssueGameCredential(kVelkId, kGameId)));
    }
    return started;
  }();
  return backend.get();
}

inline std::string StoredPlayerData(uint64_t velk_id, const std::string& key) {
  const auto pairs = Backend()->PlayerData(kGameId, velk_id);
  auto found = pairs.find(key);
  // The marker tells a key that is missing from one stored with an empty value.
  return found == pairs.end() ? "(absent)" : found->second;
}

// One component over an outside the test holds. Tasks run at once on the
// caller's thread unless `defer` keeps them for RunPending.
struct FriendsRig {
  explicit FriendsRig(uint64_t game_id = kGameId) {
    // These values go into one shared instance, so the rig built last decides what a component
    // reads from it.
    CommonInfo& info = CommonInfo::Instance();
    info.SetLongValue(common_info_key::kGameId, game_id);
    info.SetLongValue(common_info_key::kVelkId, kVelkId);
    info.SetLongValue(common_info_key::kPlatformAccountId, kXkqId);
    info.SetStringValue(common_info_key::kNickName, "Ann \"A\" \\ one");
    // Must come before the assignments below, or it would overwrite them. Functions not replaced,
    // such as the account id mapping, stay the library's.
    outside = FriendsOutside::Library();
    outside.post = [this](std::function<void()> task) {
      if (defer) {
        pending.push_back(std::move(task));
      } else {
        // The task runs inside the posting call, so its events are already recorded when an Async
        // method returns.
        task();
      }
    };
    // Kept apart from `pending`, so a test can choose which of the two queues moves first.
    outside.post_serial = [this](std::function<void()> task) {
      if (defer) {
        serial.push_back(std::move(task));
      } else {
        task();
      }
    };
    outside.get_friend_metadata = [this](uint64_t game_id, uint64_t velk_id,
                                         uint64_t friend_id,
                                         const VelkArray<VelkString>& keys,
                                         const VelkString& user_data) {
      SharedCall call{"AsyncGetFriendMetadata", game_id, velk_id, friend_id, {},
                      user_data.c_str()};
      for (uint32_t i = 0; i < keys.size(); ++i) {
        call.keys.push_back(keys.Item(i).c_str());
      }
      // Recorded before answering, so a call is seen even when `shared_answer` is an error.
      shared_calls.push_back(call);
      return shared_answer;
    };
    outside.clear_all_my_metadata = [this](uint64_t game_id, uint64_t velk_id,
                                           const VelkString& user_data) {
      shared_calls.push_back({"AsyncClearAllMyMetadata",
                              game_id,
                              velk_id,
                              0,
                              {},
                              user_data.c_str()});
      return shared_answer;
    };
    outside.get_invite_command_line = [this](uint64_t game_id, uint64_t velk_id,
                                             uint64_t friend_id,
                                             const VelkString& user_data) {
      shared_calls.push_back({"AsyncGetInviteCommandLine",
                              game_id,
                              velk_id,
                              friend_id,
                              {},
                              user_data.c_str()});
      return shared_answer;
    };
    // The clocks and flags are read on each call, so a test can change `tick`, `now` or `offline`
    // after Make and the component sees it.
    outside.tick_ms = [this] { return tick; };
    outside.now_seconds = [this] { return now; };
    outside.is_offline = [this] { return offline; };
    outside.fire = [this](int32_t id, EventBase* event) {
      std::lock_guard<std::mutex> hold(lock);
      EXPECT_EQ(id, event->get_event_id());
      // The unique_ptr takes the ownership that `fire` is given.
      events.emplace_back(event);
    };
    outside.send_package = [this](uint32_t pipe_id, const VelkGameMessage& m) {
      // The message is recorded even when `send_ok` is false, so `sent` lists attempts and not
      // deliveries.
      sent.emplace_back(pipe_id, m);
      return send_ok;
    };
    outside.is_pipe_available = [this](uint32_t) { return pipe_up; };
    outside.write_personal_info =
        [this](const velk_cache_data::VelkPersonalInfoList& list) {
          written.push_back(list);
        };
    outside.mail_domain = "mail.test";
    outside.max_friend_pages = 10;
    // Clears the friends switches an earlier test may have left in the shared backend.
    Backend()->SetFriendsSwitches({});
    Backend()->SeedAccount(kXkqId, kVelkId);
  }

  // Replace functions of `outside` before this call; the plain fields they read may change at any
  // time.
  std::shared_ptr<VelkFriendsImpl::Pimpl> Make() {
    auto made = std::make_shared<VelkFriendsImpl::Pimpl>(outside);
    made->Init();
    return made;
  }
  // What the shared friends object was asked.
  struct SharedCall {
    std::string operation;
    uint64_t game_id = 0;
    uint64_t velk_id = 0;
    uint64_t friend_id = 0;
    std::vector<std::string> keys;
    std::string user_data;
  };

  void RunSerial() {
    // The queue is emptied before the tasks run, so a task may post again without disturbing the
    // loop. With two tasks, the first of which posts a third, two run now and the third waits for
    // the next call.
    auto tasks = std::move(serial);
    serial.clear();
    for (auto& task : tasks) task();
  }
  void RunPending() {
    // Works as RunSerial does, on the other queue; with `defer` unset there is nothing to run.
    auto tasks = std::move(pending);
    pending.clear();
    for (auto& task : tasks) task();
  }
  template <typename E>
  std::vector<E*> Events() {
    // The pointers stay owned by `events`: they survive later events being added, but not its
    // being cleared.
    std::vector<E*> out;
    for (auto& e : events) {
      if (auto* typed = dynamic_cast<E*>(e.get())) out.push_back(typed);
    }
    return out;
  }
  // The calls of `method` the backend received since the last clear.
  static size_t CallsOf(const std::string& method) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& call : Backend()->Calls()) n += call.method == method;
    return n;
  }
  template <typename M>
  static M LastRequest(const std::string& method) {
    M request;
    for (const auto& call : Backend()->Calls()) {
      // Each match overwrites the one before, so the last call wins; with no match the result is
      // an empty message, so check CallsOf first.
      if (call.method == method) request.ParsePartialFromString(call.body);
    }
    return request;
  }

  FriendsOutside outside;
  std::mutex lock;
  uint32_t tick = 100000;
  uint32_t now = kT;
  bool offline = false;
  bool defer = false;
  bool pipe_up = true;
  bool send_ok = true;
  std::vector<std::function<void()>> pending;
  std::vector<std::function<void()>> serial;
  std::vector<SharedCall> shared_calls;
  VelkResult shared_answer = kSuccess;
  std::vector<std::unique_ptr<EventBase>> events;
  std::vector<std::pair<uint32_t, VelkGameMessage>> sent;
  std::vector<velk_cache_data::VelkPersonalInfoList> written;
};

}  // namespace velk::friends_test

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIENDS_TEST_SUPPORT_H_
