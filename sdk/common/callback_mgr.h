// The callback manager: queues the events fired on any thread per event id and
// delivers them to the registered handlers once a frame, on the game's thread.
// It also pairs one-shot call results with the requests that wait for them.
#ifndef VELK_SDK_COMMON_CALLBACK_MGR_H_
#define VELK_SDK_COMMON_CALLBACK_MGR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/common/velk_event.h"

namespace velk {

// Hands a delivered (or refused) event back to whoever made it, instead of
// the delete: a maker that keeps its events for reuse.
using EventRelease = void (*)(EventBase* event);

class ICallbackMgr {
 public:
  virtual ~ICallbackMgr() = default;
  virtual uint32_t NextHandlerId() = 0;
  virtual void AddCallback(int32_t event_id, IVelkEvent* handler) = 0;
  virtual void RemoveCallback(int32_t event_id, IVelkEvent* handler) = 0;
  virtual void AddCallResult(int32_t event_id, IVelkCallResult* handler,
                             uint32_t tag) = 0;
  virtual void RemoveCallResult(int32_t event_id, IVelkCallResult* handler,
                                uint32_t tag) = 0;
  virtual void FireEventWithTag(int32_t event_id,
                                std::shared_ptr<EventBase> event,
                                uint32_t tag) = 0;
  virtual void FireEvent(int32_t event_id, EventBase* event) = 0;
  virtual void PeekEvents() = 0;
};

// Every operation may be called from any thread except PeekEvents, which runs
// on the game's thread. One re-entrant lock guards all state and is held for
// a whole delivery pass, so handlers run under it and may register,
// unregister and fire from inside. A fire never waits for a pass on another
// thread (whose handler may be waiting for a lock the firing thread holds):
// what it fires waits beside the queues, in its id's order, and is first
// handed out by the next pass, as if it had waited for the lock.
class CallbackMgr : public ICallbackMgr {
 public:
  // The process-wide manager, built on first use.
  static CallbackMgr& Instance();

  CallbackMgr();
  ~CallbackMgr() override;
  CallbackMgr(const CallbackMgr&) = delete;
  CallbackMgr& operator=(const CallbackMgr&) = delete;

  // A tag for pairing a request with its answer; never 0.
  uint32_t NextHandlerId() override;
  // A handler is held at most once per id.
  void AddCallback(int32_t event_id, IVelkEvent* handler) override;
  // The id's queued events stay.
  void RemoveCallback(int32_t event_id, IVelkEvent* handler) override;
  void AddCallResult(int32_t event_id, IVelkCallResult* handler,
                     uint32_t tag) override;
  void RemoveCallResult(int32_t event_id, IVelkCallResult* handler,
                        uint32_t tag) override;
  void FireEventWithTag(int32_t event_id, std::shared_ptr<EventBase> event,
                        uint32_t tag) override;
  // Takes ownership of `event`, also when it refuses it (it is deleted then).
  // An answer (the event that follows an accepted Async call, or any id
  // IsNoticeId does not name) is never refused: the game was promised it,
  // and its own calls bound how many wait. A notice no call asked for (a
  // peer's state, a window's change, a stream's progress) is held to
  // kMaxQueuedEventsPerId waiting events of its id: further ones are
  // refused until a pass has handed one out, so a peer repeating a notice
  // faster than the game's frames take them cannot grow the queue without
  // end. What waits is kept, and one line is logged per filling. Call
  // results are not queued here and are never refused.
  void FireEvent(int32_t event_id, EventBase* event) override;
  static constexpr size_t kMaxQueuedEventsPerId = 4096;
  // True for the ids of notices, which a peer may repeat at its own pace
  // (the modules mark theirs, NoticeIds); false for the ids that answer a
  // call.
  static bool IsNoticeId(int32_t event_id);
  // Notices refused because their id's queue was full.
  uint64_t events_refused() const;
  // The same, with `release` called for the event where the other form
  // deletes it: after its delivery, when it is refused, or when the manager
  // ends with it queued. Such events are not held to kMaxQueuedEventsPerId:
  // their maker, which gets each one back, bounds how many it has out.
  // `release` runs under the manager's lock, so state that only it and
  // TryWithQueueLocked's `work` touch needs no lock of its own; an event
  // fired with id 0 is the one exception, released at once without it.
  void FireEvent(int32_t event_id, EventBase* event, EventRelease release);
  // One delivery pass: ids in ascending order, one queued event per id to
  // every handler still registered, then the ready call results. A pass
  // that leaves nothing for another clears frame_work::kEvents; one that
  // leaves work keeps it marked.
  void PeekEvents() override;
  // The same pass, whose first line may take `stamp` for its time: a log
  // stamp (g3log::LogStampNow) this thread read with no line logged on it
  // since, 0 for none; the game's loop reads the counter once a frame
  // anyway. Only a line made before any handler of the pass has run takes
  // it, and none when the pass had to wait for the lock or took in events
  // fired while the lock was taken: its lines then read their own.
  void PeekEvents(uint64_t stamp);
  // Runs `work` under the manager's lock when the lock is free or this
  // thread's, told whether a delivery pass is under way (then on this
  // thread, inside a handler); answers whether it ran. Outside a pass every
  // event fired and not yet handed out stays queued while `work` runs, so
  // `work` may change such an event in place; inside one the event being
  // handed out is not queued any longer. `work` may fire. Never waits: a
  // thread that must not block on the game thread (which may be waiting for
  // it from a handler) tries again later.
  bool TryWithQueueLocked(const std::function<void(bool delivering)>& work);
  // Takes the queued events of `event_id` that `match` picks off the queue
  // and releases them as a delivery would; answers how many. `match` runs
  // under the manager's lock. The event being handed out is not queued.
  size_t Withdraw(int32_t event_id,
                  const std::function<bool(const EventBase*)>& match);

 private:
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_CALLBACK_MGR_H_
