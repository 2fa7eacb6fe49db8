// Test support: copies of every event of one class that the callback manager
// delivered, in delivery order.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_EVENT_COPIES_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_EVENT_COPIES_H_

#include <mutex>
#include <utility>
#include <vector>

#include "sdk/common/callback_mgr.h"

namespace velk::testing {

template <typename Event>
class EventCopies : public IVelkEvent {
 public:
  EventCopies() {
    CallbackMgr::Instance().AddCallback(Event::kInternalVelkEventEventId, this);
  }
  ~EventCopies() {
    CallbackMgr::Instance().RemoveCallback(Event::kInternalVelkEventEventId,
                                           this);
  }
  EventCopies(const EventCopies&) = delete;
  EventCopies& operator=(const EventCopies&) = delete;

  void OnVelkEvent(int32_t /*event_id*/, EventBase* event) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(*static_cast<Event*>(event));
  }

  // Delivers what was fired so far (one event per id and pass) and hands
  // the copies over.
  std::vector<Event> Take() {
    for (int i = 0; i < 64; ++i) CallbackMgr::Instance().PeekEvents();
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex lock_;
  std::vector<Event> seen_;
};

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_EVENT_COPIES_H_
