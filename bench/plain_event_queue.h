// The anchor of the event rows: what a queue of events needs at the least, a
// lock, a deque of owned events, the handler's call and the delete; and a
// handler that counts what reaches it.
#ifndef VELK_BENCH_PLAIN_EVENT_QUEUE_H_
#define VELK_BENCH_PLAIN_EVENT_QUEUE_H_

#include <deque>
#include <memory>
#include <mutex>

#include "sdk/common/velk_event.h"

namespace velk::bench {

class CountingHandler : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase*) override { ++count; }
  int64_t count = 0;
};

class PlainEventQueue {
 public:
  void Fire(EventBase* event) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.emplace_back(event);
  }
  void Deliver(IVelkEvent* handler) {
    std::lock_guard<std::mutex> hold(lock_);
    if (events_.empty()) return;
    std::unique_ptr<EventBase> event = std::move(events_.front());
    events_.pop_front();
    handler->OnVelkEvent(event->get_event_id(), event.get());
  }

 private:
  std::mutex lock_;
  std::deque<std::unique_ptr<EventBase>> events_;
};

}  // namespace velk::bench

#endif  // VELK_BENCH_PLAIN_EVENT_QUEUE_H_
