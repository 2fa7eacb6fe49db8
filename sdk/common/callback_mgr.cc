#include "sdk/common/callback_mgr.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/process_barrier.h"
#include "sdk/common/cache_prefetch.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/scoped_lock.h"

namespace velk {

// Whatever gives a delivery pass work (an event, a fired result, a handler
// for a result that came first, events left for the next pass) marks
// frame_work::kEvents under the lock, so a frame whose mark is clear may
// skip the pass; a pass that leaves no work clears it, under the lock, so a
// frame may also ask the mark without taking it.
//
// A fire never waits for a pass on another thread: the pass runs handlers
// under the lock, and one of them may wait for a lock that the firing thread
// holds. A fire that finds the lock taken leaves its event in the inbox,
// under a short lock of its own, and marks the frame there; whoever next
// takes the lock outside a pass (the next pass, a fire, a withdrawal) moves
// the inbox into the queues in arrival order before it looks at them, so
// such an event is first handed out by the next pass, as one that waited for
// the lock would be. A fire that gets the lock while the inbox holds
// anything moves it in first, so each id keeps its order.
class CallbackMgr::Pimpl {
 public:
  struct EventReleaser {
    EventRelease release = nullptr;
    void operator()(EventBase* event) const {
      if (release != nullptr) {
        release(event);
      } else {
        delete event;
      }
    }
  };
  using OwnedEvent = std::unique_ptr<EventBase, EventReleaser>;

  Pimpl() { InitCriticalSection(&lock_); }
  ~Pimpl() {
    ScopedLock guard(&lock_);
    {
      std::lock_guard<std::mutex> hold(inbox_lock_);
      moving_.swap(inbox_);
      inbox_notices_.clear();
    }
    moving_.clear();
    queued_.clear();
    event_table_.clear();
    queued_events_ = 0;
    call_result_table_.clear();
    ready_results_ = 0;
  }

  uint32_t NextHandlerId() {
    ScopedLock guard(&lock_);
    tag_counter_ = tag_counter_ == 0xFFFFFFFFu ? 1 : tag_counter_ + 1;
    return tag_counter_;
  }

  void AddCallback(int32_t event_id, IVelkEvent* handler) {
    if (event_id == 0 || handler == nullptr) {
      VELK_COMMON_LOG(kLogError,
                      "[CallbackMgr]AddCallback, input param is invalid");
      return;
    }
    VELK_COMMON_LOG(kLogTrace, "[CallbackMgr]AddCallback, event_id = [%u]",
                    Key(event_id));
    ScopedLock guard(&lock_);
    Entry(Key(event_id)).handlers.insert(handler);
  }

  void RemoveCallback(int32_t event_id, IVelkEvent* handler) {
    if (event_id == 0 || handler == nullptr) {
      VELK_COMMON_LOG(kLogError,
                      "[CallbackMgr]RemoveCallback, input param is invalid");
      return;
    }
    VELK_COMMON_LOG(kLogTrace, "[CallbackMgr]RemoveCallback, event_id = [%u]",
                    Key(event_id));
    ScopedLock guard(&lock_);
    auto it = event_table_.find(Key(event_id));
    if (it != event_table_.end()) it->second.handlers.erase(handler);
  }

  void AddCallResult(int32_t event_id, IVelkCallResult* handler, uint32_t tag) {
    if (event_id == 0 || handler == nullptr || tag == 0) {
      VELK_COMMON_LOG(kLogError,
                      "[CallbackMgr]AddCallResult, input param is invalid");
      return;
    }
    VELK_COMMON_LOG(kLogTrace,
                    "[CallbackMgr]AddCallResult, event_id = [%u], tag = [%u]",
                    Key(event_id), tag);
    ScopedLock guard(&lock_);
    auto [it, made] = call_result_table_.try_emplace(tag);
    if (made) it->second.event_id = event_id;
    const bool was_ready = it->second.Ready();
    it->second.handler = handler;
    // A result that came before its handler goes out with the next pass.
    if (it->second.fired) {
      if (!was_ready) ++ready_results_;
      frame_work::MarkUnderPassLock(frame_work::kEvents);
    }
  }

  void RemoveCallResult(int32_t event_id, IVelkCallResult* handler,
                        uint32_t tag) {
    if (event_id == 0 || handler == nullptr || tag == 0) {
      VELK_COMMON_LOG(kLogError,
                      "[CallbackMgr]RemoveCallResult, input param is invalid");
      return;
    }
    VELK_COMMON_LOG(
        kLogTrace, "[CallbackMgr]RemoveCallResult, event_id = [%u], tag = [%u]",
        Key(event_id), tag);
    ScopedLock guard(&lock_);
    auto it = call_result_table_.find(tag);
    if (it == call_result_table_.end()) return;
    if (it->second.Ready()) --ready_results_;
    call_result_table_.erase(it);
  }

  void FireEventWithTag(int32_t event_id, std::shared_ptr<EventBase> event,
                        uint32_t tag) {
    if (event_id == 0 || !event || tag == 0) {
      VELK_COMMON_LOG(kLogError,
                      "[CallbackMgr]FireEvent, input param is invalid");
      return;
    }
    VELK_COMMON_LOG(kLogTrace,
                    "[CallbackMgr]FireEvent, event_id = [%u], tag = [%u]",
                    Key(event_id), tag);
    if (!lock_.TryEnter()) {
      OwnedEvent none(nullptr, EventReleaser{});
      ToInbox(Key(event_id), tag, none, std::move(event));
      return;
    }
    std::lock_guard<CriticalSection> guard(lock_, std::adopt_lock);
    MoveInboxInOutsideAPass();
    SetResult(event_id, std::move(event), tag);
  }

  // With the lock held: a fired result waits for its pass.
  void SetResult(int32_t event_id, std::shared_ptr<EventBase> event,
                 uint32_t tag) {
    auto [it, made] = call_result_table_.try_emplace(tag);
    if (made) {
      VELK_COMMON_LOG(
          kLogError, "[CallbackMgr]FireEvent, no such tag[%u] for event_id[%u]",
          tag, Key(event_id));
      it->second.event_id = event_id;
    }
    const bool was_ready = it->second.Ready();
    it->second.event = std::move(event);
    it->second.fired = true;
    if (!was_ready && it->second.Ready()) ++ready_results_;
    frame_work::MarkUnderPassLock(frame_work::kEvents);
  }

  // Inline in the public calls, as are the pass and its walk: each event
  // fired and delivered passes through both, and a call of its own saves and
  // restores registers each time.
  __attribute__((always_inline)) void FireEvent(int32_t event_id,
                                                EventBase* event,
                                                EventRelease release) {
    OwnedEvent owned(event, EventReleaser{release});
    if (event_id == 0 || event == nullptr) {
      VELK_COMMON_LOG(kLogError,
                      "[CallbackMgr]FireEvent, input param is invalid");
      return;
    }
    VELK_COMMON_LOG_INTS(kLogTrace, "[CallbackMgr]FireEvent, event_id = [{}]",
                         Key(event_id));
    if (!lock_.TryEnter()) {
      ToInbox(Key(event_id), 0, owned, nullptr);
      return;  // a refused `owned` is released here
    }
    std::lock_guard<CriticalSection> guard(lock_, std::adopt_lock);
    MoveInboxInOutsideAPass();
    Queue(Key(event_id), owned);
  }

  // With the lock held: queues `owned`, or leaves it there when the bound
  // refuses it.
  void Queue(uint32_t id, OwnedEvent& owned) {
    EventEntry& entry = EntryToFire(id);
    const bool released = owned.get_deleter().release != nullptr;
    // Only notices are held to the bound: an answer was promised to the
    // game by the call that asked for it. A maker that takes its events
    // back for reuse bounds how many it has out itself (its own setting may
    // allow more than this bound).
    if (entry.notice && !released && entry.waiting >= kMaxQueuedEventsPerId) {
      events_refused_.fetch_add(1, std::memory_order_relaxed);
      if (!entry.full_logged) {
        entry.full_logged = true;
        LogFull(id, entry.waiting);
      }
      return;
    }
    entry.events.push_back(std::move(owned));
    ++entry.waiting;
    ++queued_events_;
    if (!entry.queued) {
      entry.queued = true;
      Pending item{id, &entry};
      queued_.insert(std::upper_bound(queued_.begin(), queued_.end(), item),
                     item);
      ++listings_;
    }
    frame_work::MarkUnderPassLock(frame_work::kEvents);
  }

  // Inline in the public calls, with its walk (see FireEvent).
  __attribute__((always_inline)) void PeekEvents(uint64_t stamp) {
    // A stamp read before a wait for the lock would date the pass's line by
    // the wait.
    if (!lock_.TryEnter()) {
      lock_.Enter();
      stamp = 0;
    }
    std::lock_guard<CriticalSection> guard(lock_, std::adopt_lock);
    // A handler that pumps again would deliver, and delete, the event that
    // the outer pass is still handing out.
    if (delivering_) return;
    // Taking in the inbox may log (a filling) and release refused events.
    if (MoveInboxInOutsideAPass()) stamp = 0;
    delivering_ = true;
    DeliverEvents(stamp);
    // Requests still waiting for their results (a game keeps some open for
    // minutes) cost a pass nothing.
    if (ready_results_ != 0) DeliverCallResults();
    delivering_ = false;
    // A frame that asks the mark without taking it finds it clear only once
    // nothing is left for a pass (a frame that takes it first finds the
    // same: what is left was marked again).
    if (frame_work::Has(frame_work::kEvents) && !WorkLeft()) {
      frame_work::ClearUnderPassLock(frame_work::kEvents);
      // A fire that leaves its event in the inbox meanwhile publishes it,
      // then asks the mark, with a barrier between: either it finds the
      // clear and marks again, or this finds its event (and so does any
      // later pass, until the inbox moves in). Once the process barrier is
      // ready (the logger's writer registers for it, off the game thread:
      // registering waits tens of milliseconds), the fire that fills the
      // empty inbox runs it, and the steady frame pays no fence of its own
      // here (the inbox's lock would cost it two atomic operations a pass).
      // The mode turns under the inbox's lock, after every fire that chose a
      // fence has published its event, so a pass that sees the turn (an
      // acquire) sees their events too.
      if (BarrierModeForThePass()) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
      } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
      }
      if (inbox_size_.load(std::memory_order_relaxed) != 0) {
        frame_work::MarkUnderPassLock(frame_work::kEvents);
      }
    }
  }

  // The pass's look at the mode. A game whose fires all find the lock free
  // (fired on the game thread, or between passes) never fills the inbox,
  // so the first pass after the barrier is ready turns the mode itself, as
  // that fire would have, under the inbox's lock; it still fences this once,
  // and the passes after it do not.
  bool BarrierModeForThePass() {
    if (barrier_mode_.load(std::memory_order_acquire)) return true;
    if (!platform::ProcessBarrierReady()) return false;
    std::lock_guard<std::mutex> hold(inbox_lock_);
    barrier_mode_.store(true, std::memory_order_release);
    return false;
  }

  uint64_t events_refused() {
    ScopedLock guard(&lock_);
    // What waits in the inbox is refused, if at all, as it moves in.
    MoveInboxInOutsideAPass();
    return events_refused_.load(std::memory_order_relaxed);
  }

  bool TryWithQueueLocked(const std::function<void(bool)>& work) {
    if (!lock_.TryEnter()) return false;
    std::lock_guard<CriticalSection> guard(lock_, std::adopt_lock);
    MoveInboxInOutsideAPass();
    work(delivering_);
    return true;
  }

  size_t Withdraw(int32_t event_id,
                  const std::function<bool(const EventBase*)>& match) {
    std::vector<OwnedEvent> taken;
    ScopedLock guard(&lock_);
    MoveInboxInOutsideAPass();
    if (delivering_) {
      // Inside a pass the inbox stays, and what waits there is queued too.
      std::lock_guard<std::mutex> hold(inbox_lock_);
      std::erase_if(inbox_, [&](InboxItem& item) {
        if (item.tag != 0 || item.id != Key(event_id) ||
            !match(item.event.get())) {
          return false;
        }
        if (auto count = inbox_notices_.find(item.id);
            count != inbox_notices_.end() && count->second.waiting > 0 &&
            item.event.get_deleter().release == nullptr) {
          --count->second.waiting;
        }
        taken.push_back(std::move(item.event));
        return true;
      });
      inbox_size_.store(inbox_.size(), std::memory_order_release);
    }
    auto it = event_table_.find(Key(event_id));
    if (it == event_table_.end()) return taken.size();
    std::deque<OwnedEvent>& events = it->second.events;
    for (auto event = events.begin(); event != events.end();) {
      if (match(event->get())) {
        taken.push_back(std::move(*event));
        event = events.erase(event);
        --it->second.waiting;
        --queued_events_;
      } else {
        ++event;
      }
    }
    // Released once the queue is whole again: a release may fire.
    const size_t count = taken.size();
    taken.clear();
    return count;
  }

 private:
  struct EventEntry {
    std::set<IVelkEvent*> handlers;
    std::deque<OwnedEvent> events;
    // The length of `events`, kept beside it: a deque counts its length from
    // its ends and blocks, and every pass and bounded fire asks for it.
    size_t waiting = 0;
    // Listed in `queued_`; set with the first event of an id not listed,
    // cleared when a pass finds the id with nothing to serve.
    bool queued = false;
    // The pass under way when the entry was made (0: none): an id that had
    // no entry when a pass began waits for the next one.
    uint64_t made_in_pass = 0;
    // The last pass that handed out one of its events.
    uint64_t served_in_pass = 0;
    // The queue filled and said so; cleared when a pass takes an event.
    bool full_logged = false;
    // The id is a notice's (IsNoticeId), held to kMaxQueuedEventsPerId.
    bool notice = false;
  };

  // A listed id; the table's nodes never move.
  struct Pending {
    uint32_t id;
    EventEntry* entry;
    bool operator<(const Pending& other) const { return id < other.id; }
  };

  struct CallResultRecord {
    IVelkCallResult* handler = nullptr;
    bool fired = false;
    int32_t event_id = 0;
    std::shared_ptr<EventBase> event;
    // A pass hands it out.
    bool Ready() const { return fired && handler != nullptr; }
  };

  // An event or a call result (tag not 0) fired while the lock was taken.
  struct InboxItem {
    uint32_t id;
    uint32_t tag;
    OwnedEvent event;
    std::shared_ptr<EventBase> result;
  };

  // A notice's id in the inbox: its events there, held to the bound, and
  // whether its filling was logged.
  struct InboxNotice {
    size_t waiting = 0;
    bool full_logged = false;
  };

  static void LogFull(uint32_t id, size_t queued) {
    VELK_COMMON_LOG_INTS(kLogError,
                         "[CallbackMgr]FireEvent, queue of event_id[{}] full, "
                         "events dropped until the game takes one, "
                         "queued = [{}]",
                         id, queued);
  }

  // Without the lock, which another thread holds. A notice whose id already
  // has kMaxQueuedEventsPerId events in the inbox is refused here (left in
  // `event`); the queue and the inbox together are held to the bound as the
  // inbox moves in.
  void ToInbox(uint32_t id, uint32_t tag, OwnedEvent& event,
               std::shared_ptr<EventBase> result) {
    bool refused = false;
    bool log_full = false;
    bool first = false;
    bool barrier = false;
    size_t waiting = 0;
    {
      std::lock_guard<std::mutex> hold(inbox_lock_);
      if (!barrier_mode_.load(std::memory_order_relaxed) &&
          platform::ProcessBarrierReady()) {
        barrier_mode_.store(true, std::memory_order_release);
      }
      barrier = barrier_mode_.load(std::memory_order_relaxed);
      if (tag == 0 && event.get_deleter().release == nullptr &&
          IsNoticeId(static_cast<int32_t>(id))) {
        InboxNotice& notice = inbox_notices_[id];
        waiting = notice.waiting;
        refused = waiting >= kMaxQueuedEventsPerId;
        if (refused) {
          events_refused_.fetch_add(1, std::memory_order_relaxed);
          log_full = !notice.full_logged;
          notice.full_logged = true;
        } else {
          ++notice.waiting;
        }
      }
      if (!refused) {
        inbox_.push_back(
            InboxItem{id, tag, std::move(event), std::move(result)});
        inbox_size_.store(inbox_.size(), std::memory_order_release);
        first = inbox_.size() == 1;
      }
    }
    if (log_full) LogFull(id, waiting);
    if (refused) return;
    // Against a pass that clears the mark as this comes in (PeekEvents).
    // Outside the inbox's lock: the barrier takes microseconds, once for
    // each filling of the inbox.
    if (!barrier) {
      std::atomic_thread_fence(std::memory_order_seq_cst);
    } else if (first) {
      platform::ProcessBarrier();
    }
    frame_work::MarkUnderPassLock(frame_work::kEvents);
  }

  // With the lock held, outside a pass: an event of the inbox moved in
  // inside one could still be handed out by it. True when the inbox was
  // moved in.
  bool MoveInboxInOutsideAPass() {
    // Sequentially consistent (a plain load on common cores), so that a
    // frame's Take of the mark before this pass orders it after the fence of
    // a fire that found the mark still set: the fire's event is seen here.
    if (!delivering_ && inbox_size_.load(std::memory_order_seq_cst) != 0) {
      MoveInboxIn();
      return true;
    }
    return false;
  }

  // With the lock held and no pass under way: the inbox's events and
  // results, in arrival order, join the queues as their fires would have
  // once they had the lock; the refused ones are released once all are in
  // (a release may fire).
  void MoveInboxIn() {
    std::vector<uint32_t> logged;
    {
      std::lock_guard<std::mutex> hold(inbox_lock_);
      if (inbox_.empty()) return;
      moving_.swap(inbox_);
      for (const auto& [id, notice] : inbox_notices_) {
        if (notice.full_logged) logged.push_back(id);
      }
      inbox_notices_.clear();
      inbox_size_.store(0, std::memory_order_release);
    }
    // One line per filling: the inbox said so already.
    for (uint32_t id : logged) Entry(id).full_logged = true;
    std::vector<OwnedEvent> refused;
    for (InboxItem& item : moving_) {
      if (item.tag != 0) {
        SetResult(static_cast<int32_t>(item.id), std::move(item.result),
                  item.tag);
        continue;
      }
      Queue(item.id, item.event);
      if (item.event != nullptr) refused.push_back(std::move(item.event));
    }
    moving_.clear();
  }

  // Ids are kept and logged as unsigned 32-bit values.
  static uint32_t Key(int32_t event_id) {
    return static_cast<uint32_t>(event_id);
  }

  // With the lock held. Events come in runs of one id (a stream of packets,
  // a list's pages), so the entry fired last is asked first; entries live
  // as long as the manager, so the pointer stays good.
  EventEntry& EntryToFire(uint32_t id) {
    if (last_fired_.entry != nullptr && last_fired_.id == id) {
      return *last_fired_.entry;
    }
    bool made = false;
    EventEntry& entry = Entry(id, &made);
    if (made) {
      // A game need not listen to every event the library fires (the
      // friends refresh of the start-up fires 12010); the event waits for a
      // late handler, so this is no error.
      VELK_COMMON_LOG_INTS(kLogTrace,
                           "[CallbackMgr]FireEvent, no such event_id[{}]", id);
    }
    last_fired_ = Pending{id, &entry};
    return entry;
  }

  // With the lock held: the id's entry, made on first use with what never
  // changes for it (whether it is a notice's) and the pass it came in.
  EventEntry& Entry(uint32_t id, bool* made_now = nullptr) {
    auto [it, made] = event_table_.try_emplace(id);
    if (made) {
      it->second.made_in_pass = delivering_ ? pass_ : 0;
      it->second.notice = IsNoticeId(static_cast<int32_t>(id));
    }
    if (made_now != nullptr) *made_now = made;
    return it->second;
  }

  // Walks only the listed ids, in ascending order. Handlers may fire
  // meanwhile, which lists ids anew, so after a listing the walk looks up
  // its next id by value (and steps by position while none comes): an id
  // above the current one is served in this pass if it had its entry when
  // the pass began. The first line may take `stamp` (PeekEvents).
  __attribute__((always_inline)) void DeliverEvents(uint64_t stamp) {
    ++pass_;
    uint32_t last = 0;
    size_t next = 0;
    uint64_t listings_seen = listings_;
    // The list's length, asked again only after a listing: nothing else
    // changes the list during a pass, and a pass of one id asks it twice.
    size_t listed = queued_.size();
    size_t served = 0;
    for (;;) {
      if (listings_ != listings_seen) {
        listings_seen = listings_;
        listed = queued_.size();
        next =
            static_cast<size_t>(std::upper_bound(queued_.begin(), queued_.end(),
                                                 Pending{last, nullptr}) -
                                queued_.begin());
      }
      if (next == listed) break;
      last = queued_[next].id;
      EventEntry& entry = *queued_[next].entry;
      ++next;
      if (entry.waiting == 0 || entry.made_in_pass == pass_) continue;
      // The line tells the queue's length, and one less stays once the event
      // is taken.
      const size_t waiting = entry.waiting;
      // The pass's stamp dates only the lines before its first handler,
      // whose length is the game's.
      const uint64_t line_stamp = std::exchange(stamp, 0);
      VELK_COMMON_LOG_INTS_STAMPED(
          kLogTrace, line_stamp,
          "[CallbackMgr]PeekEvents, event_id = [{}], event_handlers "
          "= [{}], param_list = [{}]",
          last, entry.handlers.size(), waiting);
      // Taken off the queue first, so an event that a handler fires for this
      // id waits for the next pass behind it.
      OwnedEvent event = std::move(entry.events.front());
      entry.events.pop_front();
      --entry.waiting;
      --queued_events_;
      ++served;
      // A pass hands out one event an id and a frame drains by calling
      // again, so the events the next calls hand out (made on the workers'
      // cores, cold on this one) are fetched while this one's handler runs:
      // the next event's text block, which its delete frees; the event
      // after it (its first line and its text's, which may be the next),
      // whose block the next pass fetches in turn; and the queue's slot
      // after that. Fetched to be written: the deletes write into the
      // blocks they free.
      const size_t queued = waiting - 1;
      if (queued > 0)
        Prefetch(entry.events.front()->user_data.buf(), LineUse::kWrite);
      if (queued > 1) {
        const EventBase* after = entry.events[1].get();
        Prefetch(after, LineUse::kWrite);
        Prefetch(&after->user_data, LineUse::kWrite);
      }
      if (queued > 2) Prefetch(&entry.events[2], LineUse::kRead);
      entry.served_in_pass = pass_;
      // Room again: the next filling is a new one, and says so.
      entry.full_logged = false;
      if (entry.handlers.size() == 1) {
        // No earlier handler can have removed the only one.
        (*entry.handlers.begin())
            ->OnVelkEvent(static_cast<int32_t>(last), event.get());
        continue;
      }
      // Copied into a kept buffer (a pass never nests), so a handler may
      // change the registrations of its own id.
      handlers_.assign(entry.handlers.begin(), entry.handlers.end());
      for (IVelkEvent* handler : handlers_) {
        // Handlers removed by an earlier handler of this event are skipped.
        if (handler != nullptr && entry.handlers.count(handler) != 0) {
          handler->OnVelkEvent(static_cast<int32_t>(last), event.get());
        }
      }
    }
    // An id served in this pass likely has its next event before the next
    // pass (a stream of them), which then finds it listed; one that had
    // nothing for a whole pass leaves the list. A pass that served every
    // listed id (each at most once) leaves the list as it is.
    if (served != listed) {
      std::erase_if(queued_, [this](const Pending& item) {
        EventEntry& entry = *item.entry;
        if (entry.waiting != 0 || entry.served_in_pass == pass_) {
          return false;
        }
        entry.queued = false;
        return true;
      });
    }
    // A pass hands out one event per id, and an id made during the pass
    // waits: what stays is the next pass's work.
    if (queued_events_ != 0) frame_work::MarkUnderPassLock(frame_work::kEvents);
  }

  // With the lock held: a pass would hand something out, an event (also
  // one of an id that waits for the next pass) or a fired result whose
  // handler is there. A result without its handler is marked by the
  // handler's registration.
  bool WorkLeft() const { return queued_events_ != 0 || ready_results_ != 0; }

  // With ready results.
  void DeliverCallResults() {
    tags_.clear();
    for (const auto& [tag, record] : call_result_table_) tags_.push_back(tag);
    for (uint32_t tag : tags_) {
      auto it = call_result_table_.find(tag);
      if (it == call_result_table_.end() || !it->second.Ready()) continue;
      --ready_results_;
      CallResultRecord record = std::move(it->second);
      // Erased before the call, so a handler that registers the tag again
      // keeps its new record.
      call_result_table_.erase(it);
      VELK_COMMON_LOG_INTS(
          kLogTrace, "[CallbackMgr]PeekEvents, event_id = [{}], tag = [{}]",
          Key(record.event_id), tag);
      record.handler->OnVelkCallResult(record.event_id, record.event.get(),
                                       tag);
    }
  }

  uint32_t tag_counter_ = 0;
  // Counted under the lock or the inbox's.
  std::atomic<uint64_t> events_refused_{0};
  // Taken twice per event, on the game thread and the firing ones, and slept
  // on seldom (the fires that find it taken go to the inbox instead).
  CriticalSection lock_{CriticalSection::LeaveBy::kStoreOnceBarrier};
  // Fires that found the lock taken, in arrival order, and the notices'
  // counts among them, under `inbox_lock_`; `inbox_size_` tells a fire
  // without it whether anything waits there.
  std::mutex inbox_lock_;
  std::vector<InboxItem> inbox_;
  std::map<uint32_t, InboxNotice> inbox_notices_;
  std::atomic<size_t> inbox_size_{0};
  // The inbox's first fire runs the process barrier, and the pass's clear
  // leaves its fence out; set once the barrier is ready, by a fire into the
  // inbox or by a pass, under the inbox's lock, once, never cleared.
  std::atomic<bool> barrier_mode_{false};
  // The inbox being moved in, under the lock; kept to reuse its storage.
  std::vector<InboxItem> moving_;
  std::map<uint32_t, EventEntry> event_table_;
  std::map<uint32_t, CallResultRecord> call_result_table_;
  // The records of call_result_table_ that are Ready().
  size_t ready_results_ = 0;
  bool delivering_ = false;
  // The ids with queued events, and those served by the last pass,
  // ascending.
  std::vector<Pending> queued_;
  // The events waiting in the entries' queues: every entry that holds one
  // is listed, so a pass and a frame's mark learn whether work is left
  // without a walk of the list.
  size_t queued_events_ = 0;
  // Counts the ids listed in `queued_`, so a pass knows when a handler's
  // fire moved the ids after the one it serves.
  uint64_t listings_ = 0;
  // The entry FireEvent found last; none before the first event.
  Pending last_fired_{0, nullptr};
  // Counts delivery passes; 0 means none under way.
  uint64_t pass_ = 0;
  // Reused between passes so that a steady frame allocates nothing.
  std::vector<IVelkEvent*> handlers_;
  std::vector<uint32_t> tags_;
};

// The modules mark their notices (NoticeIds). Every other id answers a call
// (an Async call's event, an internal request's result) and is never
// refused; so are the ids that are both, a notice and a call's answer (12010,
// the friends list, answers AsyncUpdateFriendsData).
bool CallbackMgr::IsNoticeId(int32_t event_id) {
  return NoticeIds::Contains(event_id);
}

CallbackMgr& CallbackMgr::Instance() {
  // Never destroyed: a pool thread still finishing a task while the process
  // exits (a game that ends without VelkFinalize) fires its event into a
  // manager that is still there, instead of into freed memory.
  static CallbackMgr* const instance = new CallbackMgr();
  return *instance;
}

CallbackMgr::CallbackMgr() : pimpl_(std::make_shared<Pimpl>()) {}
CallbackMgr::~CallbackMgr() = default;

uint32_t CallbackMgr::NextHandlerId() { return pimpl_->NextHandlerId(); }
void CallbackMgr::AddCallback(int32_t event_id, IVelkEvent* handler) {
  pimpl_->AddCallback(event_id, handler);
}
void CallbackMgr::RemoveCallback(int32_t event_id, IVelkEvent* handler) {
  pimpl_->RemoveCallback(event_id, handler);
}
void CallbackMgr::AddCallResult(int32_t event_id, IVelkCallResult* handler,
                                uint32_t tag) {
  pimpl_->AddCallResult(event_id, handler, tag);
}
void CallbackMgr::RemoveCallResult(int32_t event_id, IVelkCallResult* handler,
                                   uint32_t tag) {
  pimpl_->RemoveCallResult(event_id, handler, tag);
}
void CallbackMgr::FireEventWithTag(int32_t event_id,
                                   std::shared_ptr<EventBase> event,
                                   uint32_t tag) {
  pimpl_->FireEventWithTag(event_id, std::move(event), tag);
}
void CallbackMgr::FireEvent(int32_t event_id, EventBase* event) {
  pimpl_->FireEvent(event_id, event, nullptr);
}
void CallbackMgr::FireEvent(int32_t event_id, EventBase* event,
                            EventRelease release) {
  pimpl_->FireEvent(event_id, event, release);
}
void CallbackMgr::PeekEvents() { pimpl_->PeekEvents(0); }
void CallbackMgr::PeekEvents(uint64_t stamp) { pimpl_->PeekEvents(stamp); }
uint64_t CallbackMgr::events_refused() const {
  return pimpl_->events_refused();
}
bool CallbackMgr::TryWithQueueLocked(
    const std::function<void(bool delivering)>& work) {
  return pimpl_->TryWithQueueLocked(work);
}
size_t CallbackMgr::Withdraw(
    int32_t event_id, const std::function<bool(const EventBase*)>& match) {
  return pimpl_->Withdraw(event_id, match);
}

}  // namespace velk
