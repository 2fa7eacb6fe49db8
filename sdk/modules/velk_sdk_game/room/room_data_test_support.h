// Test set-up of room data and room notices: a recorder of the data events
// (10007 to 10014) and the notification events (11001 to 11007) as the game
// received them, and the feed of a player's queued room notices from the
// sandbox backend into the room IM channel, as the platform client pushes
// them.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_DATA_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_DATA_TEST_SUPPORT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/room/room_test_support.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"
#include "sdk/public/velk_room_types.h"

namespace velk::room_test {

class DataEventLog : public IVelkEvent {
 public:
  DataEventLog() {
    for (int32_t id : Ids()) CallbackMgr::Instance().AddCallback(id, this);
  }
  ~DataEventLog() {
    for (int32_t id : Ids()) CallbackMgr::Instance().RemoveCallback(id, this);
  }

  // Runs inside the handler, before the event is recorded: what the game
  // would read from its room object there.
  std::function<void(int32_t)> on_event;

  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    if (on_event) on_event(event_id);
    std::lock_guard<std::mutex> hold(lock_);
    events_.emplace_back(Copy(event_id, event));
  }

  template <typename Event>
  std::vector<Event> All() {
    for (int i = 0; i < 64; ++i) CallbackMgr::Instance().PeekEvents();
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (auto* typed = dynamic_cast<Event*>(e.get())) out.push_back(*typed);
    }
    return out;
  }
  // The one event of that kind; fails the test when there is not exactly one.
  template <typename Event>
  Event One() {
    std::vector<Event> all = All<Event>();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Event() : all.back();
  }
  size_t Total() {
    All<velk_event::NotifyMetadataChange>();
    std::lock_guard<std::mutex> hold(lock_);
    return events_.size();
  }
  void Clear() {
    All<velk_event::NotifyMetadataChange>();
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

 private:
  static std::vector<int32_t> Ids() {
    return {10007, 10008, 10009, 10010, 10012, 10014, 11001,
            11002, 11003, 11004, 11005, 11006, 11007};
  }

  template <typename Event>
  static EventBase* As(EventBase* e) {
    return new Event(*static_cast<Event*>(e));
  }
  static EventBase* Copy(int32_t id, EventBase* e) {
    using namespace velk_event;  // NOLINT: one line per event class
    switch (id) {
      case 10007:
        return As<SetRoomMetadataInfo>(e);
      case 10008:
        return As<GetRoomMetadataInfo>(e);
      case 10009:
        return As<GetMemberMetadataInfo>(e);
      case 10010:
        return As<SetMemberMetadataInfo>(e);
      case 10012:
        return As<RoomAllData>(e);
      case 10014:
        return As<ClearRoomMetadataInfo>(e);
      case 11001:
        return As<NotifyMetadataChange>(e);
      case 11002:
        return As<NotifyRoomMemberChange>(e);
      case 11003:
        return As<NotifyRoomMemberKicked>(e);
      case 11004:
        return As<NotifyRoomDestroy>(e);
      case 11005:
        return As<NotifyRoomOwnerChange>(e);
      case 11006:
        return As<RoomDataReceived>(e);
      default:
        return As<NotifyRoomGameServerChange>(e);
    }
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<EventBase>> events_;
};

class RoomDataTest : public RoomTest {
 protected:
  // Pushes what the backend queued for `player` into the IM channel and
  // lets the room objects hear it; answers how many messages there were.
  size_t PushNoticesOf(uint64_t player) {
    const std::vector<std::string> notices = backend_->TakeRoomNotices(player);
    for (const std::string& body : notices)
      VelkIMMsg::Instance().RecvIMMsg(body);
    data_events_.All<velk_event::NotifyMetadataChange>();
    return notices.size();
  }

  static VelkArray<VelkKeyValue> Pairs(
      std::vector<std::pair<std::string, std::string>> pairs) {
    VelkArray<VelkKeyValue> out;
    for (const auto& [k, v] : pairs) {
      out.push_back(VelkKeyValue{VelkString(k.c_str()), VelkString(v.c_str())});
    }
    return out;
  }
  static VelkArray<VelkString> Keys(std::vector<std::string> keys) {
    VelkArray<VelkString> out;
    for (const std::string& k : keys) out.push_back(VelkString(k.c_str()));
    return out;
  }
  // `n` distinct pairs or keys.
  static VelkArray<VelkKeyValue> ManyPairs(int n) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < n; ++i)
      pairs.emplace_back("k" + std::to_string(i), "v");
    return Pairs(pairs);
  }
  static VelkArray<VelkString> ManyKeys(int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("k" + std::to_string(i));
    return Keys(keys);
  }

  static std::map<std::string, std::string> AsMap(
      const VelkArray<VelkKeyValue>& pairs) {
    std::map<std::string, std::string> out;
    for (uint32_t i = 0; i < pairs.size(); ++i) {
      out[pairs.Item(i).key.c_str()] = pairs.Item(i).value.c_str();
    }
    return out;
  }

  DataEventLog data_events_;
};

}  // namespace velk::room_test

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_DATA_TEST_SUPPORT_H_
