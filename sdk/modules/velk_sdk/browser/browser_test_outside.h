// Test support: a BrowserOutside that records what would reach the platform
// client and the game instead of sending it.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_BROWSER_TEST_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_BROWSER_TEST_OUTSIDE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"

namespace velk::testing_support {

// The functions made by Outside() point back to this object, so it must outlive every user of
// them. They read the settings at call time, so a test can change one, such as `sends`, after
// handing the BrowserOutside over.
struct RecordedBrowserOutside {
  using Message = velk_game_protocol::VelkGameMessage;

  int32_t sdk_type = 1;
  bool available = true;
  // When false, both send functions report failure and record nothing.
  bool sends = true;
  bool offline = false;
  uint64_t game_id = 2100;
  uint64_t velk_id = 77;
  int module_lookups = 0;
  std::function<bool(std::u16string*, std::u16string*)> find_module =
      [](std::u16string*, std::u16string*) { return false; };

  // Filled from any thread (paint events come from the engine's); stands
  // for the callback manager's re-entrant lock.
  std::recursive_mutex lock;
  // Each entry holds the channel id and a copy of the message, in sending order.
  std::vector<std::pair<uint32_t, Message>> pipe, cross;
  std::vector<std::unique_ptr<EventBase>> events;
  std::vector<std::function<void()>> posted;

  BrowserOutside Outside() {
    BrowserOutside outside;
    outside.route.sdk_type = [this] { return sdk_type; };
    outside.route.pipe_available =
        outside.route.cross_available = [this](uint32_t) { return available; };
    outside.route.send_pipe = [this](uint32_t id, const Message& m) {
      if (sends) pipe.emplace_back(id, m);
      return sends;
    };
    outside.route.send_cross = [this](uint32_t id, const Message& m) {
      if (sends) cross.emplace_back(id, m);
      return sends;
    };
    outside.offline = [this] { return offline; };
    outside.game_id = [this] { return game_id; };
    outside.velk_id = [this] { return velk_id; };
    // Takes ownership of the event, which then lives until it is withdrawn or delivered.
    outside.fire_event = [this](int32_t id, EventBase* event) {
      EXPECT_EQ(id, event->get_event_id());
      std::lock_guard<std::recursive_mutex> hold(lock);
      events.emplace_back(event);
    };
    // Gives up with false, without running `work`, when another thread holds the lock. On the
    // holding thread the lock is taken again, so `work` may itself fire or withdraw events.
    outside.try_event_queue = [this](const std::function<void(bool)>& work) {
      std::unique_lock<std::recursive_mutex> hold(lock, std::try_to_lock);
      if (!hold.owns_lock()) return false;
      work(false);
      return true;
    };
    outside.withdraw_events =
        [this](int32_t id, const std::function<bool(const EventBase*)>& match) {
          std::lock_guard<std::recursive_mutex> hold(lock);
          // Compares the id first, so `match` sees only events of the requested kind and may cast
          // them. Erasing deletes the event.
          std::erase_if(events, [&](const std::unique_ptr<EventBase>& e) {
            return e->get_event_id() == id && match(e.get());
          });
        };
    outside.post_to_game_thread = [this](std::function<void()> task) {
      posted.push_back(std::move(task));
    };
    outside.find_render_module = [this](std::u16string* path,
                                        std::u16string* folder) {
      ++module_lookups;
      return find_module(path, folder);
    };
    return outside;
  }

  // Runs the tasks posted to the game's thread, as the next frame would.
  void RunPosted() {
    std::vector<std::function<void()>> tasks;
    // The list is emptied before the tasks run, so a task that posts another does not disturb the
    // loop; the new one waits for the next call.
    tasks.swap(posted);
    for (auto& task : tasks) task();
  }

  // The events of type `Event` raised so far, in order.
  template <typename Event>
  std::vector<const Event*> EventsOf() {
    // The pointers stay owned by `events` and are valid only until the event is withdrawn or
    // delivered.
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::vector<const Event*> found;
    for (const auto& event : events) {
      if (event->get_event_id() == Event::kInternalVelkEventEventId) {
        found.push_back(static_cast<const Event*>(event.get()));
      }
    }
    return found;
  }

  size_t EventCount() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return events.size();
  }

  // Deletes the delivered events, as the callback manager does.
  void DeliverAll() {
    // Declared before the lock guard and so destroyed after it: the events are deleted once the
    // lock is free again.
    std::vector<std::unique_ptr<EventBase>> delivered;
    std::lock_guard<std::recursive_mutex> hold(lock);
    delivered.swap(events);
  }
};

}  // namespace velk::testing_support

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_BROWSER_TEST_OUTSIDE_H_
