// Test set-up of the rooms: the sandbox backend on loopback behind the real
// service channel with two signed-in players, tasks that run when the test
// says (or on the real pool), recording doubles of the friends, names and
// voice seams, and the events the callback manager delivers.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/room/room_outside.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_helper.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "sdk/public/velk_room.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::room_test {

inline constexpr uint64_t kGame = 3801;
inline constexpr uint64_t kPlayerA = 0x0100000000000a01ull;
inline constexpr uint64_t kPlayerB = 0x0100000000000b02ull;
inline constexpr uint64_t kZone = 7;
// Every call reads the tick twice: at its start and for its QoS record.
inline constexpr int32_t kElapsedMs = 9;

// The events of 10003 to 10013, copied as the game received them.
class EventLog : public IVelkEvent {
 public:
  static constexpr int32_t kIds[] = {10003, 10004, 10005, 10006, 10011, 10013};

  EventLog() {
    for (int32_t id : kIds) CallbackMgr::Instance().AddCallback(id, this);
  }
  ~EventLog() {
    for (int32_t id : kIds) CallbackMgr::Instance().RemoveCallback(id, this);
  }

  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    std::lock_guard<std::mutex> hold(lock_);
    events_.emplace_back(Copy(event_id, event));
  }

  // Delivers everything fired so far (the manager hands out one event per
  // id and pass).
  void Pump() {
    for (int i = 0; i < 64; ++i) CallbackMgr::Instance().PeekEvents();
  }

  template <typename Event>
  std::vector<Event> All() {
    Pump();
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (auto* typed = dynamic_cast<Event*>(e.get())) out.push_back(*typed);
    }
    return out;
  }
  template <typename Event>
  size_t Count() {
    return All<Event>().size();
  }

 private:
  static EventBase* Copy(int32_t id, EventBase* e) {
    switch (id) {
      case 10003:
        return new velk_event::CreateRoomInfo(
            *static_cast<velk_event::CreateRoomInfo*>(e));
      case 10004:
        return new velk_event::RoomMembersInfo(
            *static_cast<velk_event::RoomMembersInfo*>(e));
      case 10005:
        return new velk_event::JoinRoomInfo(
            *static_cast<velk_event::JoinRoomInfo*>(e));
      case 10006:
        return new velk_event::KickOffMemberInfo(
            *static_cast<velk_event::KickOffMemberInfo*>(e));
      case 10011:
        return new velk_event::LeaveRoomInfo(
            *static_cast<velk_event::LeaveRoomInfo*>(e));
      default:
        return new velk_event::UserRoomListInfo(
            *static_cast<velk_event::UserRoomListInfo*>(e));
    }
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<EventBase>> events_;
};

// The doubles behind RoomOutside. Posted tasks wait in one list, in posting
// order, until RunPosted.
struct Doubles {
  struct Posted {
    RoomOutside::Task task;
    RoomOutside::Owner owner;
    uint32_t queue = 0;  // 0: a fresh queue
  };

  std::mutex lock;
  std::atomic<uint32_t> tick{0xFFFFFFF0u};  // wraps during the tests
  std::vector<Posted> posted;
  uint32_t next_queue = 100;
  std::vector<qos::QosRecord> qos;
  std::atomic<bool> offline{false};
  std::atomic<bool> im_channel_sends{true};
  std::atomic<int> im_channel_requests{0};
  std::vector<std::pair<uint64_t, bool>> metadata;  // room id, add
  VelkResult friends_result = kSuccess;
  std::vector<uint64_t> friends;
  // Names by id; the query of this index (from 0) fails, -1 none.
  std::map<uint64_t, std::string> names;
  int failing_name_query = -1;
  std::vector<size_t> name_queries;       // ids per query
  std::vector<std::string> voice_opened;  // channel names
  int voice_closed = 0;
  bool voice_available = true;

  RoomOutside Make(bool real_pool = false) {
    RoomOutside o = RoomOutside::Library();
    o.tick_ms = [this] { return tick.fetch_add(kElapsedMs); };
    if (!real_pool) {
      o.post = [this](RoomOutside::Task t, RoomOutside::Owner owner) {
        std::lock_guard<std::mutex> hold(lock);
        posted.push_back({std::move(t), std::move(owner), 0});
      };
      o.post_queued = [this](RoomOutside::Task t, RoomOutside::Owner owner,
                             uint32_t queue) {
        std::lock_guard<std::mutex> hold(lock);
        if (queue == 0) queue = next_queue++;
        posted.push_back({std::move(t), std::move(owner), queue});
        return queue;
      };
    }
    o.report_qos = [this](const qos::QosRecord& r) {
      std::lock_guard<std::mutex> hold(lock);
      qos.push_back(r);
    };
    o.offline = [this] { return offline.load(); };
    o.create_im_channel = [this] {
      ++im_channel_requests;
      return im_channel_sends.load();
    };
    o.set_room_in_metadata = [this](uint64_t room, bool add) {
      std::lock_guard<std::mutex> hold(lock);
      metadata.emplace_back(room, add);
    };
    o.get_friends_list = [this](VelkArray<VelkFriendInfo>* out) {
      std::lock_guard<std::mutex> hold(lock);
      for (uint64_t id : friends) {
        VelkFriendInfo info;
        info.friend_velk_id = VelkID(id);
        out->push_back(info);
      }
      return friends_result;
    };
    o.get_players_info = [this](const VelkArray<VelkID>& ids,
                                VelkArray<PlayerPersonalInfo>* out) {
      std::lock_guard<std::mutex> hold(lock);
      const int index = static_cast<int>(name_queries.size());
      name_queries.push_back(ids.size());
      if (index == failing_name_query) return kFailure;
      for (uint32_t i = 0; i < ids.size(); ++i) {
        auto found = names.find(ids.Item(i).id);
        if (found == names.end()) continue;
        PlayerPersonalInfo info;
        info.velk_id = ids.Item(i);
        info.velk_name = VelkString(found->second.c_str());
        out->push_back(info);
      }
      return kSuccess;
    };
    o.open_voice_channel = [this](const VelkString& name) {
      std::lock_guard<std::mutex> hold(lock);
      if (!voice_available) return std::function<void()>();
      voice_opened.push_back(name.c_str());
      return std::function<void()>([this] {
        std::lock_guard<std::mutex> hold(lock);
        ++voice_closed;
      });
    };
    return o;
  }

  // Runs what was posted so far, in posting order, on this thread; the
  // owners go after their task, as the pool drops them. How many ran.
  size_t RunPosted() {
    std::vector<Posted> tasks;
    {
      std::lock_guard<std::mutex> hold(lock);
      tasks.swap(posted);
    }
    for (Posted& p : tasks) {
      p.task();
      p.owner.reset();
    }
    return tasks.size();
  }
  // Runs what was posted so far as a busy pool may: tasks of one serial
  // queue in posting order, but the later queues (a fresh one each for
  // queue 0) first, as if their workers got ahead. How many ran.
  size_t RunPostedLaterQueuesFirst() {
    std::vector<Posted> tasks;
    {
      std::lock_guard<std::mutex> hold(lock);
      tasks.swap(posted);
    }
    std::vector<std::vector<Posted*>> queues;
    std::map<uint32_t, size_t> queue_index;
    for (Posted& p : tasks) {
      if (p.queue == 0) {
        queues.push_back({&p});
        continue;
      }
      auto [it, fresh] = queue_index.emplace(p.queue, queues.size());
      if (fresh) queues.emplace_back();
      queues[it->second].push_back(&p);
    }
    for (auto queue = queues.rbegin(); queue != queues.rend(); ++queue) {
      for (Posted* p : *queue) {
        p->task();
        p->owner.reset();
      }
    }
    return tasks.size();
  }
  // Runs until nothing more is posted.
  void RunAll() {
    while (RunPosted() != 0) {
    }
  }
  size_t PostedCount() {
    std::lock_guard<std::mutex> hold(lock);
    return posted.size();
  }
  std::vector<uint32_t> PostedQueues() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<uint32_t> queues;
    for (const Posted& p : posted) queues.push_back(p.queue);
    return queues;
  }
  std::vector<qos::QosRecord> Qos() {
    std::lock_guard<std::mutex> hold(lock);
    return qos;
  }
};

// The backend on loopback; the game signed in as one of two players.
class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend_ = testing::StartServiceBackend(&error);
    ASSERT_TRUE(backend_) << error;
    credentials_[kPlayerA] = backend_->IssueGameCredential(kPlayerA, kGame);
    credentials_[kPlayerB] = backend_->IssueGameCredential(kPlayerB, kGame);
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
    SignIn(kPlayerA);
    SetRoomOutside(doubles_.Make());
  }
  void TearDown() override {
    doubles_.RunAll();
    Async_task_mgr::Instance().RunMainThreadCallbacks();
    events_.Pump();
    SetRoomOutside(RoomOutside::Library());
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // The game now runs as `player`: its id and its credential.
  void SignIn(uint64_t player) {
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(credentials_[player]));
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, player);
  }

  // The requests of `method` the backend received, decoded.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    return testing::SentRequests<Request>(*backend_, method);
  }
  size_t SentCount(const std::string& method) {
    size_t n = 0;
    for (const auto& call : backend_->Calls()) n += call.method == method;
    return n;
  }

  // A room of kPlayerA (and `more` members) the backend knows.
  uint64_t SeedRoom(std::vector<uint64_t> more = {}, std::string password = "",
                    uint32_t max_members = 8) {
    sandbox::SeededRoom room;
    room.game_id = kGame;
    room.zone_id = kZone;
    room.owner = kPlayerA;
    room.members = {kPlayerA};
    room.members.insert(room.members.end(), more.begin(), more.end());
    room.max_members = max_members;
    room.name = "den";
    room.password = password;
    return backend_->SeedRoom(room);
  }

  // Opens a room as the signed-in player; fails the test when it cannot.
  IVelkRoom* Open(uint64_t room_id) {
    VelkResult result = kFailure;
    IVelkRoom* room = Rooms().OpenRoom(VelkID(kZone), VelkID(room_id), &result);
    EXPECT_EQ(result, kSuccess);
    return room;
  }
  IVelkRoomHelper& Rooms() { return RoomHelper::Instance(); }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::map<uint64_t, sandbox::IssuedGameCredential> credentials_;
  Doubles doubles_;
  EventLog events_;
};

}  // namespace velk::room_test

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_TEST_SUPPORT_H_
