#include "sdk/common/callback_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_barrier.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/notice_ids.h"

namespace velk {
namespace {

// The notice the bound's tests fire, marked as its module marks it.
const NoticeIds kFriendsNotice{kVelkEventFriendsOnlineStateChanged};

std::atomic<int> g_live_events{0};

// An event that counts its instances and carries a sequence number.
struct TestEvent : VelkEvent<kVelkEventFriendsFriendsListChanged> {
  explicit TestEvent(int seq = 0) : seq(seq) { ++g_live_events; }
  ~TestEvent() override { --g_live_events; }
  int seq;
};

struct Delivery {
  int32_t id;
  int seq;
};

// Records what it receives; optional actions run inside the delivery.
class RecordingHandler : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    received.push_back({event_id, static_cast<TestEvent*>(event)->seq});
    if (on_event) on_event(event_id);
  }
  std::vector<Delivery> received;
  std::function<void(int32_t)> on_event;
};

class RecordingCallResult : public IVelkCallResult {
 public:
  void OnVelkCallResult(int32_t event_id, EventBase* event,
                        uint32_t tag) override {
    received.push_back({event_id, static_cast<TestEvent*>(event)->seq});
    tags.push_back(tag);
  }
  std::vector<Delivery> received;
  std::vector<uint32_t> tags;
};

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CaptureLog(int level, const char*, int, const char* text) {
  std::lock_guard<std::mutex> guard(g_log_mutex);
  g_log.push_back(std::to_string(level) + " " + text);
}

class CallbackMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    SetLogHook(&CaptureLog);
  }
  void TearDown() override {
    SetLogHook(nullptr);
    EXPECT_EQ(g_live_events.load(), 0) << "an event leaked";
  }
  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    for (const std::string& l : g_log) {
      if (l == line) return true;
    }
    return false;
  }
  CallbackMgr mgr_;
};

TEST_F(CallbackMgrTest, OneEventPerIdPerPassInFiringOrder) {
  RecordingHandler handler;
  mgr_.AddCallback(12010, &handler);
  mgr_.AddCallback(12010, &handler);  // held once
  for (int seq = 1; seq <= 3; ++seq) mgr_.FireEvent(12010, new TestEvent(seq));
  EXPECT_EQ(g_live_events.load(), 3);
  for (int pass = 1; pass <= 3; ++pass) {
    mgr_.PeekEvents();
    ASSERT_EQ(handler.received.size(), static_cast<size_t>(pass));
    EXPECT_EQ(handler.received.back().seq, pass);
    EXPECT_EQ(g_live_events.load(), 3 - pass) << "deleted after delivery";
  }
  mgr_.RemoveCallback(12010, &handler);
  mgr_.FireEvent(12010, new TestEvent(4));
  mgr_.PeekEvents();
  EXPECT_EQ(handler.received.size(), 3u);
  EXPECT_TRUE(
      Logged("1 [CallbackMgr]PeekEvents, event_id = [12010], "
             "event_handlers = [1], param_list = [3]"));
}

TEST_F(CallbackMgrTest, IdsAreServedInAscendingOrder) {
  std::vector<int32_t> order;
  RecordingHandler handler;
  handler.on_event = [&](int32_t id) { order.push_back(id); };
  for (int32_t id : {12010, 2001, 100}) mgr_.AddCallback(id, &handler);
  mgr_.FireEvent(12010, new TestEvent);
  mgr_.FireEvent(2001, new TestEvent);
  mgr_.FireEvent(100, new TestEvent);
  mgr_.PeekEvents();
  EXPECT_EQ(order, (std::vector<int32_t>{100, 2001, 12010}));
}

// An id served by a pass stays listed for the next one and leaves the list
// after a pass that had nothing for it. Gated frames: ids listed either way
// are served in ascending order, each event once, and only events still
// queued after a pass mark the frame.
TEST_F(CallbackMgrTest, DrainedIdsKeepTheOrderAndMarkNoFrame) {
  std::vector<int32_t> order;
  RecordingHandler handler;
  handler.on_event = [&](int32_t id) { order.push_back(id); };
  for (int32_t id : {50, 100, 2001}) mgr_.AddCallback(id, &handler);
  auto frame = [&] {
    if (!frame_work::Take(frame_work::kEvents)) return false;
    mgr_.PeekEvents();
    return true;
  };
  frame_work::Take(frame_work::kEvents);
  mgr_.FireEvent(2001, new TestEvent);
  mgr_.FireEvent(100, new TestEvent);
  ASSERT_TRUE(frame());
  EXPECT_FALSE(frame_work::Has(frame_work::kEvents)) << "nothing left";
  mgr_.FireEvent(2001, new TestEvent);  // still listed
  mgr_.FireEvent(50, new TestEvent);    // listed anew, below both
  mgr_.FireEvent(100, new TestEvent);
  mgr_.FireEvent(2001, new TestEvent);
  ASSERT_TRUE(frame());
  EXPECT_TRUE(frame_work::Has(frame_work::kEvents)) << "one 2001 waits";
  ASSERT_TRUE(frame());
  EXPECT_FALSE(frame());
  mgr_.PeekEvents();  // nothing for the listed ids: they leave the list
  mgr_.FireEvent(100, new TestEvent);
  mgr_.FireEvent(50, new TestEvent);
  ASSERT_TRUE(frame());
  EXPECT_EQ(order,
            (std::vector<int32_t>{100, 2001, 50, 100, 2001, 2001, 50, 100}));
  EXPECT_FALSE(frame());
}

TEST_F(CallbackMgrTest, EventForAnUnknownIdIsKeptUntilAPass) {
  mgr_.FireEvent(3001, new TestEvent(1));
  EXPECT_TRUE(Logged("1 [CallbackMgr]FireEvent, no such event_id[3001]"));
  RecordingHandler late;
  mgr_.AddCallback(3001, &late);
  mgr_.PeekEvents();
  ASSERT_EQ(late.received.size(), 1u);

  mgr_.FireEvent(3002, new TestEvent(2));
  EXPECT_EQ(g_live_events.load(), 1);
  mgr_.PeekEvents();
  EXPECT_EQ(g_live_events.load(), 0) << "deleted unseen";
}

TEST_F(CallbackMgrTest, InvalidArgumentsAreRefusedAndTheEventDeleted) {
  mgr_.FireEvent(0, new TestEvent);
  EXPECT_EQ(g_live_events.load(), 0);
  EXPECT_TRUE(Logged("5 [CallbackMgr]FireEvent, input param is invalid"));
  mgr_.FireEvent(5, nullptr);
  mgr_.AddCallback(12010, nullptr);
  EXPECT_TRUE(Logged("5 [CallbackMgr]AddCallback, input param is invalid"));
  RecordingHandler handler;
  mgr_.AddCallback(0, &handler);
  mgr_.RemoveCallback(0, &handler);
  EXPECT_TRUE(Logged("5 [CallbackMgr]RemoveCallback, input param is invalid"));
  mgr_.FireEventWithTag(9001, std::make_shared<TestEvent>(), 0);
  mgr_.FireEventWithTag(0, std::make_shared<TestEvent>(), 3);
  mgr_.PeekEvents();
  EXPECT_TRUE(handler.received.empty());
}

TEST_F(CallbackMgrTest, RegistrationChangesDuringAPass) {
  // Two handlers in one array: the second has the higher address, so it is
  // called after the first.
  RecordingHandler handlers[2];
  RecordingHandler added;
  handlers[0].on_event = [&](int32_t id) {
    mgr_.RemoveCallback(id, &handlers[1]);
    mgr_.AddCallback(id, &added);
  };
  mgr_.AddCallback(2002, &handlers[0]);
  mgr_.AddCallback(2002, &handlers[1]);
  mgr_.FireEvent(2002, new TestEvent(1));
  mgr_.FireEvent(2002, new TestEvent(2));
  mgr_.PeekEvents();
  EXPECT_EQ(handlers[0].received.size(), 1u);
  EXPECT_TRUE(handlers[1].received.empty()) << "removed before its turn";
  EXPECT_TRUE(added.received.empty()) << "added during the pass";
  mgr_.PeekEvents();
  ASSERT_EQ(added.received.size(), 1u);
  EXPECT_EQ(added.received[0].seq, 2);
}

TEST_F(CallbackMgrTest, EventsFiredDuringAPass) {
  RecordingHandler early;
  RecordingHandler late;
  mgr_.AddCallback(2001, &early);
  mgr_.AddCallback(9001, &late);
  early.on_event = [&](int32_t) {
    // A later id is served in this pass; the same id waits for the next.
    mgr_.FireEvent(9001, new TestEvent(10));
    mgr_.FireEvent(2001, new TestEvent(20));
    mgr_.PeekEvents();  // nested pumping delivers nothing
  };
  mgr_.FireEvent(2001, new TestEvent(1));
  mgr_.PeekEvents();
  ASSERT_EQ(early.received.size(), 1u);
  ASSERT_EQ(late.received.size(), 1u);
  EXPECT_EQ(late.received[0].seq, 10);
  early.on_event = nullptr;
  mgr_.PeekEvents();
  ASSERT_EQ(early.received.size(), 2u);
  EXPECT_EQ(early.received[1].seq, 20);
}

// Ids above the one being served, by how they come to have an event during
// the pass: only an id whose entry the pass found is served in it.

// An id listed below the one being served shifts the list under the walk:
// the pass still serves each listed id once and goes on above it.
TEST_F(CallbackMgrTest, AnIdListedBelowDuringAPassMovesNoIdTwice) {
  RecordingHandler low;
  RecordingHandler middle;
  RecordingHandler high;
  mgr_.AddCallback(1001, &low);
  mgr_.AddCallback(2001, &middle);
  mgr_.AddCallback(9001, &high);
  middle.on_event = [&](int32_t) {
    middle.on_event = nullptr;
    mgr_.FireEvent(1001, new TestEvent(100));
  };
  mgr_.FireEvent(2001, new TestEvent(1));
  mgr_.FireEvent(2001, new TestEvent(2));
  mgr_.FireEvent(9001, new TestEvent(3));
  mgr_.PeekEvents();
  ASSERT_EQ(middle.received.size(), 1u);
  EXPECT_EQ(middle.received[0].seq, 1);
  ASSERT_EQ(high.received.size(), 1u);
  EXPECT_TRUE(low.received.empty()) << "below the walk: the next pass";
  mgr_.PeekEvents();
  ASSERT_EQ(low.received.size(), 1u);
  EXPECT_EQ(low.received[0].seq, 100);
  ASSERT_EQ(middle.received.size(), 2u);
  EXPECT_EQ(middle.received[1].seq, 2);
}
TEST_F(CallbackMgrTest, IdsThatAppearDuringAPassWaitForTheNext) {
  struct Case {
    const char* what;
    bool registered_before;  // 9001 has a handler when the pass starts
    bool registered_inside;  // the first handler registers 9001
    int delivered_in_first_pass;
  } kCases[] = {
      {"known id", true, false, 1},
      {"id registered by the handler", false, true, 0},
      {"unknown id", false, false, 0},
  };
  for (const Case& c : kCases) {
    CallbackMgr mgr;
    RecordingHandler first;
    RecordingHandler later;
    mgr.AddCallback(2001, &first);
    if (c.registered_before) mgr.AddCallback(9001, &later);
    first.on_event = [&](int32_t) {
      if (c.registered_inside) mgr.AddCallback(9001, &later);
      mgr.FireEvent(9001, new TestEvent(7));
    };
    mgr.FireEvent(2001, new TestEvent(1));
    mgr.PeekEvents();
    EXPECT_EQ(static_cast<int>(later.received.size()),
              c.delivered_in_first_pass)
        << c.what;
    if (!c.registered_before && !c.registered_inside) {
      mgr.AddCallback(9001, &later);
    }
    mgr.PeekEvents();
    ASSERT_EQ(later.received.size(), 1u) << c.what << ": kept for the next";
    EXPECT_EQ(later.received[0].seq, 7) << c.what;
  }
}

TEST_F(CallbackMgrTest, CallResultsAreDeliveredOnceWhateverTheOrder) {
  RecordingCallResult handler;
  uint32_t fired_first = mgr_.NextHandlerId();
  uint32_t added_first = mgr_.NextHandlerId();
  EXPECT_EQ(fired_first, 1u);
  EXPECT_EQ(added_first, 2u);

  mgr_.FireEventWithTag(9003, std::make_shared<TestEvent>(1), fired_first);
  mgr_.FireEventWithTag(9003, std::make_shared<TestEvent>(2), fired_first);
  EXPECT_EQ(g_live_events.load(), 1) << "the first event was dropped";
  mgr_.PeekEvents();
  EXPECT_TRUE(handler.received.empty()) << "no handler yet";
  mgr_.AddCallResult(9999, &handler, fired_first);

  mgr_.AddCallResult(9004, &handler, added_first);
  mgr_.FireEventWithTag(9005, std::make_shared<TestEvent>(3), added_first);

  mgr_.PeekEvents();
  ASSERT_EQ(handler.received.size(), 2u);
  // The id reported is the one given by whichever call came first.
  EXPECT_EQ(handler.received[0].id, 9003);
  EXPECT_EQ(handler.received[0].seq, 2);
  EXPECT_EQ(handler.received[1].id, 9004);
  EXPECT_EQ(handler.tags, (std::vector<uint32_t>{fired_first, added_first}));
  mgr_.PeekEvents();
  EXPECT_EQ(handler.received.size(), 2u);
  EXPECT_EQ(g_live_events.load(), 0);
}

TEST_F(CallbackMgrTest, RemovedCallResultIsNeverDelivered) {
  RecordingCallResult handler;
  uint32_t tag = mgr_.NextHandlerId();
  mgr_.AddCallResult(9001, &handler, tag);
  mgr_.FireEventWithTag(9001, std::make_shared<TestEvent>(), tag);
  mgr_.RemoveCallResult(1, &handler, tag);  // any id erases the tag's record
  mgr_.PeekEvents();
  EXPECT_TRUE(handler.received.empty());
  EXPECT_EQ(g_live_events.load(), 0);
}

// Whatever the order of a result's registration, firing, second firing and
// removal, a pass hands out each result that is fired and has its handler,
// once, and under the asking gate the mark clears once none is left.
TEST_F(CallbackMgrTest, ResultsOweAPassExactlyWhileOneIsReady) {
  frame_work::Take(frame_work::kEvents);
  RecordingCallResult handler;
  auto pass = [&] {
    if (!frame_work::Has(frame_work::kEvents)) return false;
    mgr_.PeekEvents();
    return true;
  };
  struct Case {
    const char* name;
    const char* steps;  // a: register, f: fire, r: remove
    size_t delivered;
  } kCases[] = {
      {"registered, fired", "af", 1},
      {"fired, registered", "fa", 1},
      {"fired twice, registered", "ffa", 1},
      {"registered twice, fired", "aaf", 1},
      {"registered, fired, fired again", "aff", 1},
      {"registered, fired, removed", "afr", 0},
      {"fired, removed, registered", "fra", 0},
      {"fired, registered, removed, fired again", "farf", 0},
      {"fired, registered, removed, fired, registered", "frfa", 1},
  };
  for (const Case& c : kCases) {
    handler.received.clear();
    const uint32_t tag = mgr_.NextHandlerId();
    for (const char* step = c.steps; *step != '\0'; ++step) {
      if (*step == 'a') mgr_.AddCallResult(9100, &handler, tag);
      if (*step == 'f') {
        mgr_.FireEventWithTag(9100, std::make_shared<TestEvent>(1), tag);
      }
      if (*step == 'r') mgr_.RemoveCallResult(9100, &handler, tag);
    }
    int passes = 0;
    while (pass()) ASSERT_LT(++passes, 4) << c.name << ": the mark stays";
    EXPECT_EQ(handler.received.size(), c.delivered) << c.name;
    mgr_.RemoveCallResult(9100, &handler, tag);
  }
}

TEST_F(CallbackMgrTest, DestroyingTheManagerDeletesQueuedEvents) {
  {
    CallbackMgr mgr;
    mgr.FireEvent(5, new TestEvent);
    mgr.FireEvent(5, new TestEvent);
    mgr.FireEventWithTag(6, std::make_shared<TestEvent>(), 7);
    EXPECT_EQ(g_live_events.load(), 3);
  }
  EXPECT_EQ(g_live_events.load(), 0);
}

// Events handed back instead of deleted, with the seq of each and whether
// every handler had seen it by then.
std::vector<int> g_released;
RecordingHandler* g_second_handler = nullptr;
void ReleaseEvent(EventBase* event) {
  auto* test_event = static_cast<TestEvent*>(event);
  const bool seen_by_all =
      g_second_handler == nullptr ||
      (!g_second_handler->received.empty() &&
       g_second_handler->received.back().seq == test_event->seq);
  g_released.push_back(seen_by_all ? test_event->seq : -test_event->seq);
  delete test_event;
}

TEST_F(CallbackMgrTest, ReleasedEventsGoBackToTheirMakerInsteadOfTheHeap) {
  g_released.clear();
  RecordingHandler first;
  RecordingHandler second;
  g_second_handler = &second;
  mgr_.AddCallback(12010, &first);
  mgr_.AddCallback(12010, &second);
  mgr_.FireEvent(12010, new TestEvent(1), &ReleaseEvent);
  mgr_.FireEvent(12010, new TestEvent(2));             // deleted, as before
  mgr_.FireEvent(0, new TestEvent(3), &ReleaseEvent);  // refused
  EXPECT_EQ(g_released, (std::vector<int>{-3}));
  mgr_.PeekEvents();
  EXPECT_EQ(g_released, (std::vector<int>{-3, 1})) << "after both handlers";
  mgr_.PeekEvents();
  EXPECT_EQ(g_released, (std::vector<int>{-3, 1}));
  EXPECT_EQ(second.received.size(), 2u);
  g_second_handler = nullptr;
  {
    CallbackMgr ending;
    ending.FireEvent(5, new TestEvent(4), &ReleaseEvent);
  }
  EXPECT_EQ(g_released, (std::vector<int>{-3, 1, 4})) << "queued at the end";
}

// A maker may keep its given-back events in state only the manager's lock
// guards: every release, whichever way the event leaves, finds that lock
// held, so another thread cannot take it meanwhile.
CallbackMgr* g_locked_mgr = nullptr;
std::vector<bool> g_release_held_lock;
void ReleaseUnderLock(EventBase* event) {
  bool taken_elsewhere = false;
  std::thread other(
      [&] { taken_elsewhere = g_locked_mgr->TryWithQueueLocked([](bool) {}); });
  other.join();
  g_release_held_lock.push_back(!taken_elsewhere);
  delete event;
}

TEST_F(CallbackMgrTest, AMakersReleaseRunsUnderTheManagersLock) {
  struct Case {
    const char* name;
    void (*leave)(CallbackMgr& mgr);
  } kCases[] = {
      {"delivered by a pass", [](CallbackMgr& mgr) { mgr.PeekEvents(); }},
      {"withdrawn",
       [](CallbackMgr& mgr) {
         EXPECT_EQ(mgr.Withdraw(12010, [](const EventBase*) { return true; }),
                   1u);
       }},
      {"delivered after waiting for the lock",
       [](CallbackMgr& mgr) {
         // Fired again while another thread holds the lock: the event
         // waits beside the queues and goes with the next pass but one.
         std::atomic<bool> holding{false};
         std::atomic<bool> fired{false};
         std::thread holder([&] {
           EXPECT_TRUE(mgr.TryWithQueueLocked([&](bool) {
             holding = true;
             while (!fired) std::this_thread::yield();
           }));
         });
         while (!holding) std::this_thread::yield();
         mgr.FireEvent(12010, new TestEvent(2), &ReleaseUnderLock);
         fired = true;
         holder.join();
         mgr.PeekEvents();
         mgr.PeekEvents();
       }},
  };
  RecordingHandler handler;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_release_held_lock.clear();
    CallbackMgr mgr;
    g_locked_mgr = &mgr;
    mgr.AddCallback(12010, &handler);
    mgr.FireEvent(12010, new TestEvent(1), &ReleaseUnderLock);
    c.leave(mgr);
    EXPECT_FALSE(g_release_held_lock.empty()) << "nothing was released";
    for (bool held : g_release_held_lock) EXPECT_TRUE(held);
  }
  g_release_held_lock.clear();
  {
    CallbackMgr ending;
    g_locked_mgr = &ending;
    ending.FireEvent(5, new TestEvent(3), &ReleaseUnderLock);
  }
  EXPECT_EQ(g_release_held_lock, (std::vector<bool>{true}))
      << "queued as the manager ends";
  g_locked_mgr = nullptr;
}

// A maker that takes its events back bounds them itself, so its events pass
// the per-id bound: none is refused, all come in order, each goes back.
TEST_F(CallbackMgrTest, EventsGivenBackToTheirMakerAreNotHeldToTheBound) {
  g_released.clear();
  RecordingHandler handler;
  mgr_.AddCallback(12016, &handler);
  const int count = static_cast<int>(CallbackMgr::kMaxQueuedEventsPerId) + 50;
  for (int seq = 1; seq <= count; ++seq) {
    mgr_.FireEvent(12016, new TestEvent(seq), &ReleaseEvent);
  }
  EXPECT_EQ(mgr_.events_refused(), 0u);
  EXPECT_TRUE(g_released.empty());
  for (int pass = 0; pass < count; ++pass) mgr_.PeekEvents();
  ASSERT_EQ(handler.received.size(), static_cast<size_t>(count));
  EXPECT_EQ(handler.received.back().seq, count);
  EXPECT_EQ(g_released.size(), static_cast<size_t>(count));
}

// A peer that repeats a notice faster than the frames take them: the id's
// queue stops at its bound, what waits is delivered in order, and the
// filling is logged once, not once per event refused.
TEST_F(CallbackMgrTest, FullQueueOfOneIdRefusesTheRestAndSaysSoOnce) {
  RecordingHandler handler;
  RecordingHandler other;
  mgr_.AddCallback(12016, &handler);
  mgr_.AddCallback(12017, &other);
  constexpr int kOver = 100;
  const int bound = static_cast<int>(CallbackMgr::kMaxQueuedEventsPerId);
  for (int seq = 1; seq <= bound + kOver; ++seq) {
    mgr_.FireEvent(12016, new TestEvent(seq));
  }
  mgr_.FireEvent(12017, new TestEvent(-1));  // another id still has room
  EXPECT_EQ(g_live_events.load(), bound + 1) << "the refused ones deleted";
  EXPECT_EQ(mgr_.events_refused(), static_cast<uint64_t>(kOver));
  const std::string full_line =
      "5 [CallbackMgr]FireEvent, queue of event_id[12016] full, events "
      "dropped until the game takes one, queued = [" +
      std::to_string(bound) + "]";
  auto full_lines = [&] {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    return std::count(g_log.begin(), g_log.end(), full_line);
  };
  EXPECT_EQ(full_lines(), 1);
  // A pass makes room for one; the next filling is logged again.
  mgr_.PeekEvents();
  ASSERT_EQ(other.received.size(), 1u);
  mgr_.FireEvent(12016, new TestEvent(bound + kOver + 1));
  mgr_.FireEvent(12016, new TestEvent(bound + kOver + 2));
  EXPECT_EQ(mgr_.events_refused(), static_cast<uint64_t>(kOver) + 1);
  EXPECT_EQ(full_lines(), 2);
  for (int pass = 0; pass < bound + 10; ++pass) mgr_.PeekEvents();
  ASSERT_EQ(handler.received.size(), static_cast<size_t>(bound) + 1);
  for (int i = 0; i < bound; ++i) {
    ASSERT_EQ(handler.received[i].seq, i + 1) << "kept in order";
  }
  EXPECT_EQ(handler.received.back().seq, bound + kOver + 1);
  EXPECT_EQ(g_live_events.load(), 0);
}

// Events withdrawn from a full queue make room as a delivery does: as many
// fires as were withdrawn are taken again, and the pass's line tells the
// queue's length after both.
TEST_F(CallbackMgrTest, WithdrawnEventsMakeRoomInAFullQueue) {
  RecordingHandler handler;
  mgr_.AddCallback(12016, &handler);
  const int bound = static_cast<int>(CallbackMgr::kMaxQueuedEventsPerId);
  for (int seq = 1; seq <= bound; ++seq) {
    mgr_.FireEvent(12016, new TestEvent(seq));
  }
  EXPECT_EQ(mgr_.Withdraw(12016,
                          [](const EventBase* event) {
                            return static_cast<const TestEvent*>(event)->seq <=
                                   3;
                          }),
            3u);
  for (int seq = bound + 1; seq <= bound + 4; ++seq) {
    mgr_.FireEvent(12016, new TestEvent(seq));
  }
  EXPECT_EQ(mgr_.events_refused(), 1u);
  mgr_.PeekEvents();
  ASSERT_EQ(handler.received.size(), 1u);
  EXPECT_EQ(handler.received[0].seq, 4);
  EXPECT_TRUE(
      Logged("1 [CallbackMgr]PeekEvents, event_id = [12016], "
             "event_handlers = [1], param_list = [" +
             std::to_string(bound) + "]"));
  mgr_.Withdraw(12016, [](const EventBase*) { return true; });
  mgr_.PeekEvents();
  EXPECT_EQ(handler.received.size(), 1u) << "nothing left to hand out";
  EXPECT_EQ(g_live_events.load(), 0);
}

// Answers were promised by the calls that asked for them: a burst of them on
// one id, more than a notice's bound and fired from the pool's threads while
// the game drains within its frames (passes until one hands out nothing), all
// reach the handler, each once and in the order of each thread, and nothing
// is refused or logged as full.
TEST_F(CallbackMgrTest, ABurstOfAnswersOnOneIdReachesTheGameWhole) {
  constexpr int32_t kAnswerId = kVelkEventUtilsGetImageDataResult;
  ASSERT_FALSE(CallbackMgr::IsNoticeId(kAnswerId));
  ASSERT_TRUE(CallbackMgr::IsNoticeId(kVelkEventFriendsOnlineStateChanged));
  // A notice that also answers a call (the friends list) is an answer.
  ASSERT_FALSE(CallbackMgr::IsNoticeId(kVelkEventFriendsFriendsListChanged));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2500;  // 10,000 in all
  static_assert(kThreads * kPerThread > CallbackMgr::kMaxQueuedEventsPerId);
  RecordingHandler handler;
  mgr_.AddCallback(kAnswerId, &handler);
  std::atomic<int> started{0};
  std::vector<std::thread> pool;
  pool.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < kPerThread; ++i) {
        mgr_.FireEvent(kAnswerId, new TestEvent(t * kPerThread + i));
      }
    });
  }
  // A few frames take a part of them, with the fires still coming.
  while (started.load() < kThreads) std::this_thread::yield();
  for (int frame = 0; frame < 3; ++frame) {
    size_t before = 0;
    do {
      before = handler.received.size();
      mgr_.PeekEvents();
    } while (handler.received.size() != before);
  }
  for (std::thread& thread : pool) thread.join();
  size_t before = 0;
  do {
    before = handler.received.size();
    mgr_.PeekEvents();
  } while (handler.received.size() != before);
  ASSERT_EQ(handler.received.size(),
            static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(mgr_.events_refused(), 0u);
  std::vector<int> next(kThreads, 0);
  for (const Delivery& d : handler.received) {
    int thread = d.seq / kPerThread;
    ASSERT_EQ(d.seq % kPerThread, next[thread]++) << "in firing order";
  }
  std::lock_guard<std::mutex> guard(g_log_mutex);
  for (const std::string& line : g_log) {
    EXPECT_EQ(line.find("full"), std::string::npos) << line;
  }
}

TEST_F(CallbackMgrTest, EightThreadsFireWhileTheGameThreadPumps) {
  SetLogHook(nullptr);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  RecordingHandler handler;
  for (int t = 0; t < kThreads; ++t) mgr_.AddCallback(5000 + t, &handler);
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  producers.reserve(kThreads);
  std::vector<uint32_t> tags[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int seq = 0; seq < kPerThread; ++seq) {
        mgr_.FireEvent(5000 + t, new TestEvent(seq));
        tags[t].push_back(mgr_.NextHandlerId());
      }
      ++done;
    });
  }
  size_t expected = static_cast<size_t>(kThreads) * kPerThread;
  while (done.load() < kThreads || handler.received.size() < expected) {
    mgr_.PeekEvents();
  }
  for (std::thread& t : producers) t.join();
  ASSERT_EQ(handler.received.size(), expected);
  std::vector<int> next(kThreads, 0);
  for (const Delivery& d : handler.received) {
    EXPECT_EQ(d.seq, next[d.id - 5000]++) << "per-id FIFO broken";
  }
  std::set<uint32_t> unique;
  for (const auto& list : tags) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), expected) << "a tag was handed out twice";
}

// A game that ends without VelkFinalize exits while pool threads may still
// finish tasks that fire their events: the process manager must still be
// there for them as the exit runs its destructors. What runs after the
// manager's first use in the exit order (an exit handler set before it)
// finds its queued event and can still fire and deliver.
TEST(CallbackMgrExitTest, TheProcessManagerOutlivesTheExitsDestructors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          // The event queued before the exit is still there.
          const bool kept = g_live_events.load() == 1;
          RecordingHandler handler;
          CallbackMgr& mgr = CallbackMgr::Instance();
          mgr.AddCallback(4101, &handler);
          mgr.FireEvent(4101, new TestEvent(2));
          mgr.PeekEvents();
          const bool delivered =
              handler.received.size() == 1 && handler.received[0].seq == 2;
          std::_Exit(kept && delivered ? 0 : 1);
        });
        CallbackMgr::Instance().FireEvent(4100, new TestEvent(1));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The game's frame passes only when the frame word says there is work. What
// three threads fire meanwhile, events several to an id (one goes out a
// pass) and results some of whose handlers come later, must all be
// delivered by gated passes once the threads are done: no work is left
// without a mark.
// Either gate: a frame that takes the mark before its pass, or one that only
// asks it and leaves the clearing to the pass that leaves nothing; and either
// way of ordering a fire into the inbox against a pass's clear: both sides
// fencing, or, once the process is registered for the barrier, the fire's
// barrier alone (the first pass turns the mode when no fire has yet).
struct GatedPassCase {
  bool take;
  bool barrier;
};
std::string GatedPassName(const GatedPassCase& c) {
  return std::string(c.take ? "Take" : "Ask") +
         (c.barrier ? "WithBarrier" : "WithFences");
}
void PrintTo(const GatedPassCase& c, std::ostream* os) {
  *os << GatedPassName(c);
}

class GatedPassTest : public CallbackMgrTest,
                      public ::testing::WithParamInterface<GatedPassCase> {};

TEST_P(GatedPassTest, PassesDeliverEverythingFiredBetweenThem) {
  const bool take = GetParam().take;
  if (GetParam().barrier && !platform::ProcessBarrierAvailable()) {
    GTEST_SKIP() << "no process barrier here";
  }
  SetLogHook(nullptr);
  frame_work::Take(frame_work::kEvents);
  constexpr int kThreads = 3;
  constexpr int kPerThread = 2000;
  RecordingHandler handler;
  RecordingCallResult results;
  for (int t = 0; t < kThreads; ++t) mgr_.AddCallback(6000 + t, &handler);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  producers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int seq = 0; seq < kPerThread; ++seq) {
        mgr_.FireEvent(6000 + t, new TestEvent(seq));
        if (seq % 100 != 0) continue;
        uint32_t tag = mgr_.NextHandlerId();
        // Half the results are fired before their handler is there.
        if (seq % 200 == 0) mgr_.AddCallResult(6100, &results, tag);
        mgr_.FireEventWithTag(6100, std::make_shared<TestEvent>(seq), tag);
        if (seq % 200 != 0) mgr_.AddCallResult(6100, &results, tag);
      }
      --running;
    });
  }
  auto pass = [&] {
    if (take ? !frame_work::Take(frame_work::kEvents)
             : !frame_work::Has(frame_work::kEvents)) {
      return false;
    }
    mgr_.PeekEvents();
    return true;
  };
  while (running.load() > 0) pass();
  for (std::thread& t : producers) t.join();
  int passes = 0;
  while (pass()) ASSERT_LT(++passes, 10 * kPerThread);
  EXPECT_EQ(handler.received.size(), size_t{kThreads} * kPerThread);
  EXPECT_EQ(results.received.size(), size_t{kThreads} * kPerThread / 100);
  EXPECT_FALSE(frame_work::Has(frame_work::kEvents));
}

// Work that a pass makes for the next one, or cannot do yet, under the gate
// that only asks the mark: the mark stays while a pass is owed, and clears
// with the pass that leaves nothing.
TEST_F(CallbackMgrTest, UnderTheAskingGateTheMarkStaysWhileAPassIsOwed) {
  frame_work::Take(frame_work::kEvents);
  auto pass = [&] {
    if (!frame_work::Has(frame_work::kEvents)) return false;
    mgr_.PeekEvents();
    return true;
  };
  RecordingCallResult results;
  RecordingHandler handler;
  mgr_.AddCallback(6300, &handler);

  // A result whose handler fires a second result: that one is the next
  // pass's work.
  struct Chaining : IVelkCallResult {
    CallbackMgr* mgr = nullptr;
    IVelkCallResult* next = nullptr;
    void OnVelkCallResult(int32_t, EventBase*, uint32_t) override {
      const uint32_t tag = mgr->NextHandlerId();
      mgr->AddCallResult(6200, next, tag);
      mgr->FireEventWithTag(6200, std::make_shared<TestEvent>(2), tag);
    }
  } chaining;
  chaining.mgr = &mgr_;
  chaining.next = &results;
  const uint32_t first = mgr_.NextHandlerId();
  mgr_.AddCallResult(6200, &chaining, first);
  mgr_.FireEventWithTag(6200, std::make_shared<TestEvent>(1), first);
  ASSERT_TRUE(pass());
  EXPECT_TRUE(results.received.empty());
  ASSERT_TRUE(pass()) << "the chained result lost its pass";
  EXPECT_EQ(results.received.size(), 1u);
  EXPECT_FALSE(pass());

  // Two events of one id: a pass each.
  mgr_.FireEvent(6300, new TestEvent(1));
  mgr_.FireEvent(6300, new TestEvent(2));
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass()) << "the second event lost its pass";
  EXPECT_EQ(handler.received.size(), 2u);
  EXPECT_FALSE(pass());

  // A result fired before its handler is no work until the handler comes.
  const uint32_t early = mgr_.NextHandlerId();
  mgr_.FireEventWithTag(6201, std::make_shared<TestEvent>(3), early);
  ASSERT_TRUE(pass());
  EXPECT_FALSE(pass());
  mgr_.AddCallResult(6201, &results, early);
  ASSERT_TRUE(pass());
  EXPECT_EQ(results.received.size(), 2u);
  EXPECT_FALSE(pass());
}

INSTANTIATE_TEST_SUITE_P(
    TakeOrAsk, GatedPassTest,
    ::testing::Values(GatedPassCase{true, false}, GatedPassCase{false, false},
                      GatedPassCase{true, true}, GatedPassCase{false, true}),
    [](const ::testing::TestParamInfo<GatedPassCase>& info) {
      return GatedPassName(info.param);
    });

// A maker that must take back or change events it fired: they leave the
// queue only as asked, and in-place changes reach the handler.
TEST_F(CallbackMgrTest, QueuedEventsCanBeWithdrawnOrChangedBetweenPasses) {
  RecordingHandler handler;
  mgr_.AddCallback(5, &handler);
  auto* kept = new TestEvent(1);
  mgr_.FireEvent(5, kept);
  mgr_.FireEvent(5, new TestEvent(2));
  mgr_.FireEvent(5, new TestEvent(3));
  mgr_.FireEvent(6, new TestEvent(2));
  EXPECT_EQ(mgr_.Withdraw(5,
                          [](const EventBase* event) {
                            return static_cast<const TestEvent*>(event)->seq ==
                                   2;
                          }),
            1u);
  EXPECT_EQ(mgr_.Withdraw(7, [](const EventBase*) { return true; }), 0u);
  EXPECT_EQ(g_live_events.load(), 3);
  bool was_delivering = true;
  EXPECT_TRUE(mgr_.TryWithQueueLocked([&](bool delivering) {
    was_delivering = delivering;
    kept->seq = 10;
  }));
  EXPECT_FALSE(was_delivering);
  // Inside a handler the pass is under way; another thread is refused
  // rather than kept waiting.
  bool other_ran = true;
  handler.on_event = [&](int32_t) {
    mgr_.TryWithQueueLocked(
        [&](bool delivering) { was_delivering = delivering; });
    std::thread([&] {
      other_ran = mgr_.TryWithQueueLocked([](bool) {});
    }).join();
  };
  for (int pass = 0; pass < 3; ++pass) mgr_.PeekEvents();
  EXPECT_TRUE(was_delivering);
  EXPECT_FALSE(other_ran);
  ASSERT_EQ(handler.received.size(), 2u);
  EXPECT_EQ(handler.received[0].seq, 10);
  EXPECT_EQ(handler.received[1].seq, 3);
  mgr_.RemoveCallback(5, &handler);
  mgr_.Withdraw(6, [](const EventBase*) { return true; });
  EXPECT_EQ(g_live_events.load(), 0);
}

// Withdrawn events are no work of a pass: a frame that asks the mark skips
// the pass only once nothing waits, and never while an event does.
TEST_F(CallbackMgrTest, WithdrawnEventsLeaveTheMarkAsTheQueueIs) {
  struct Case {
    int fired;      // events of id 5, seq 0..fired-1
    int withdrawn;  // the first ones withdrawn before the pass
    bool marked_after_pass;
  };
  RecordingHandler handler;
  mgr_.AddCallback(5, &handler);
  for (const Case& c : {Case{2, 2, false}, Case{2, 1, false}, Case{3, 1, true},
                        Case{1, 0, false}}) {
    SCOPED_TRACE(testing::Message()
                 << c.fired << " fired, " << c.withdrawn << " withdrawn");
    handler.received.clear();
    for (int seq = 0; seq < c.fired; ++seq) {
      mgr_.FireEvent(5, new TestEvent(seq));
    }
    EXPECT_EQ(mgr_.Withdraw(5,
                            [&](const EventBase* event) {
                              return static_cast<const TestEvent*>(event)->seq <
                                     c.withdrawn;
                            }),
              static_cast<size_t>(c.withdrawn));
    mgr_.PeekEvents();
    EXPECT_EQ(handler.received.size(), c.fired > c.withdrawn ? 1u : 0u);
    EXPECT_EQ(frame_work::Has(frame_work::kEvents), c.marked_after_pass);
    for (int pass = 0; pass < 4 && frame_work::Has(frame_work::kEvents);
         ++pass) {
      mgr_.PeekEvents();
    }
    EXPECT_EQ(handler.received.size(),
              static_cast<size_t>(c.fired - c.withdrawn));
  }
  mgr_.RemoveCallback(5, &handler);
  EXPECT_EQ(g_live_events.load(), 0);
}

// The id whose handler holds up the pass in the tests of fires from a path's
// thread.
constexpr int32_t kHeldPassId = 12014;

// One pass on this thread whose handler of kHeldPassId waits for a lock that
// a second thread holds while it runs `fire`: a path's thread that fires
// with its own lock held, and a handler that replies through that path.
// Answers whether the handler got the lock; false means the two waited for
// each other until the handler gave up.
bool PassWhileALockHolderFires(CallbackMgr& mgr,
                               const std::function<void()>& fire) {
  // A plain mutex tried until a deadline: the thread checker sees no lock
  // taken by a timed mutex's wait, and would call its unlock a fault.
  std::mutex path;
  std::atomic<bool> holding{false};
  std::atomic<bool> in_pass{false};
  bool got_the_lock = false;
  RecordingHandler held;
  held.on_event = [&](int32_t) {
    in_pass = true;
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(got_the_lock = path.try_lock()) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (got_the_lock) path.unlock();
  };
  mgr.AddCallback(kHeldPassId, &held);
  mgr.FireEvent(kHeldPassId, new TestEvent(0));
  std::thread worker([&] {
    std::lock_guard<std::mutex> hold(path);
    holding = true;
    while (!in_pass) std::this_thread::yield();
    fire();
  });
  while (!holding) std::this_thread::yield();
  mgr.PeekEvents();
  worker.join();
  mgr.RemoveCallback(kHeldPassId, &held);
  return got_the_lock && held.received.size() == 1;
}

struct LockHolderFireCase {
  const char* name;
  int32_t id;
  // The id had an event handed out before, so its entry is listed when the
  // held pass begins.
  bool listed_before;
  bool call_result;
};

void PrintTo(const LockHolderFireCase& c, std::ostream* os) { *os << c.name; }

class LockHolderFireTest
    : public CallbackMgrTest,
      public ::testing::WithParamInterface<LockHolderFireCase> {};

// Neither waits for the other, and what the thread fired is handed out by
// the next pass, once, as if it had waited for the held pass to end; the
// frame is told that a pass is owed.
TEST_P(LockHolderFireTest, BothFinishAndTheNextPassDeliversOnce) {
  const LockHolderFireCase& c = GetParam();
  RecordingHandler handler;
  RecordingCallResult result;
  const uint32_t tag = mgr_.NextHandlerId();
  if (c.call_result) {
    mgr_.AddCallResult(c.id, &result, tag);
  } else {
    mgr_.AddCallback(c.id, &handler);
  }
  if (c.listed_before) {
    mgr_.FireEvent(c.id, new TestEvent(-1));
    mgr_.PeekEvents();
    ASSERT_EQ(handler.received.size(), 1u);
    handler.received.clear();
  }
  ASSERT_TRUE(PassWhileALockHolderFires(mgr_, [&] {
    if (c.call_result) {
      mgr_.FireEventWithTag(c.id, std::make_shared<TestEvent>(7), tag);
    } else {
      mgr_.FireEvent(c.id, new TestEvent(7));
    }
  })) << "the pass and the firing thread waited for each other";
  EXPECT_TRUE(handler.received.empty() && result.received.empty())
      << "handed out by the pass it was fired in";
  EXPECT_TRUE(frame_work::Has(frame_work::kEvents)) << "no pass owed";
  mgr_.PeekEvents();
  mgr_.PeekEvents();
  const std::vector<Delivery>& got =
      c.call_result ? result.received : handler.received;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, c.id);
  EXPECT_EQ(got[0].seq, 7);
  if (c.call_result) {
    EXPECT_EQ(result.tags, std::vector<uint32_t>{tag});
  }
  EXPECT_FALSE(frame_work::Has(frame_work::kEvents)) << "work left marked";
}

INSTANTIATE_TEST_SUITE_P(
    Fires, LockHolderFireTest,
    ::testing::Values(
        LockHolderFireCase{"EventOfANewIdAbove", 12020, false, false},
        LockHolderFireCase{"EventOfAListedIdAbove", 12020, true, false},
        LockHolderFireCase{"EventOfAnIdBelow", 12003, true, false},
        LockHolderFireCase{"CallResult", 12020, false, true}),
    [](const ::testing::TestParamInfo<LockHolderFireCase>& info) {
      return std::string(info.param.name);
    });

// What waited for the lock comes before what a later fire queues with it,
// whichever thread fires next.
TEST_F(CallbackMgrTest, AnIdKeepsItsOrderAcrossWaitingAndDirectFires) {
  for (const bool same_thread : {true, false}) {
    SCOPED_TRACE(same_thread ? "the same thread fires on" : "the game fires");
    RecordingHandler handler;
    mgr_.AddCallback(12020, &handler);
    ASSERT_TRUE(PassWhileALockHolderFires(mgr_, [&] {
      mgr_.FireEvent(12020, new TestEvent(1));
      mgr_.FireEvent(12020, new TestEvent(2));
    }));
    if (same_thread) {
      std::thread([&] { mgr_.FireEvent(12020, new TestEvent(3)); }).join();
    } else {
      mgr_.FireEvent(12020, new TestEvent(3));
    }
    for (int pass = 0; pass < 4; ++pass) mgr_.PeekEvents();
    ASSERT_EQ(handler.received.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(handler.received[i].seq, i + 1);
    mgr_.RemoveCallback(12020, &handler);
  }
}

struct WaitingBoundCase {
  const char* name;
  int queued_before;
  int fired_in_pass;
  int refused;
};

void PrintTo(const WaitingBoundCase& c, std::ostream* os) { *os << c.name; }

class WaitingBoundTest
    : public CallbackMgrTest,
      public ::testing::WithParamInterface<WaitingBoundCase> {};

// A notice fired while the pass holds the lock is held to the bound with
// what its id has queued (the held pass hands one of those out) and with the
// others of its id waiting beside it; the refused ones are counted and the
// filling logged once.
TEST_P(WaitingBoundTest, TheBoundCountsWhatWaitsForTheLock) {
  const WaitingBoundCase& c = GetParam();
  constexpr int32_t kNotice = kVelkEventFriendsOnlineStateChanged;
  ASSERT_TRUE(CallbackMgr::IsNoticeId(kNotice));
  RecordingHandler handler;
  mgr_.AddCallback(kNotice, &handler);
  for (int seq = 1; seq <= c.queued_before; ++seq) {
    mgr_.FireEvent(kNotice, new TestEvent(seq));
  }
  ASSERT_TRUE(PassWhileALockHolderFires(mgr_, [&] {
    for (int i = 1; i <= c.fired_in_pass; ++i) {
      mgr_.FireEvent(kNotice, new TestEvent(c.queued_before + i));
    }
  }));
  EXPECT_EQ(mgr_.events_refused(), static_cast<uint64_t>(c.refused));
  const int bound = static_cast<int>(CallbackMgr::kMaxQueuedEventsPerId);
  EXPECT_LE(g_live_events.load(), bound) << "more than the bound kept";
  {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    const auto full_lines =
        std::count_if(g_log.begin(), g_log.end(), [](const std::string& l) {
          return l.find("queue of event_id[12016] full") != std::string::npos;
        });
    EXPECT_EQ(full_lines, c.refused > 0 ? 1 : 0);
  }
  for (int pass = 0; pass < 2 * bound + 10; ++pass) mgr_.PeekEvents();
  const int kept = c.queued_before + c.fired_in_pass - c.refused;
  ASSERT_EQ(static_cast<int>(handler.received.size()), kept);
  for (int i = 1; i < kept; ++i) {
    ASSERT_LT(handler.received[i - 1].seq, handler.received[i].seq);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bound, WaitingBoundTest,
    ::testing::Values(
        WaitingBoundCase{"RoomForAll", 10, 20, 0},
        WaitingBoundCase{
            "TheQueueFillsAsTheyMoveIn",
            static_cast<int>(CallbackMgr::kMaxQueuedEventsPerId) - 1, 5, 3},
        WaitingBoundCase{
            "WaitingAloneFillIt", 0,
            static_cast<int>(CallbackMgr::kMaxQueuedEventsPerId) + 5, 5}),
    [](const ::testing::TestParamInfo<WaitingBoundCase>& info) {
      return std::string(info.param.name);
    });

// The stamps the pass's lines were handed, in the order logged: 0 for a line
// that reads its own.
struct StampedLine {
  std::string pattern;
  uint64_t stamp;
};
std::vector<StampedLine> g_stamped;

void CaptureStamped(const DeferredLogSite& site, uint64_t stamp, uint64_t,
                    uint64_t, uint64_t) {
  std::lock_guard<std::mutex> guard(g_log_mutex);
  g_stamped.push_back({site.pattern, stamp});
}

class CallbackMgrStampTest : public CallbackMgrTest {
 protected:
  // Not a reading: it only shows where it went.
  static constexpr uint64_t kGiven = 12345;
  void SetUp() override {
    CallbackMgrTest::SetUp();
    g_stamped.clear();
    SetLogHook(&CaptureLog, kLogTrace, nullptr, nullptr, &CaptureStamped);
  }
  std::vector<uint64_t> PassStamps() {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    std::vector<uint64_t> stamps;
    for (const StampedLine& line : g_stamped) {
      if (line.pattern.find("[CallbackMgr]PeekEvents, event_id") == 0) {
        stamps.push_back(line.stamp);
      }
    }
    return stamps;
  }
};

// The stamp a pass is handed dates its first line only: the next id's line
// comes after a handler, the game's code, and reads its own.
TEST_F(CallbackMgrStampTest, OnlyTheLineBeforeTheFirstHandlerTakesTheStamp) {
  RecordingHandler first;
  RecordingHandler second;
  mgr_.AddCallback(3001, &first);
  mgr_.AddCallback(3002, &second);
  mgr_.FireEvent(3001, new TestEvent(1));
  mgr_.FireEvent(3002, new TestEvent(2));
  mgr_.PeekEvents(kGiven);
  EXPECT_EQ(PassStamps(), (std::vector<uint64_t>{kGiven, 0}));
  EXPECT_EQ(first.received.size(), 1u);
  EXPECT_EQ(second.received.size(), 1u);
  // A pass handed none, and the one after a stamped pass, read their own.
  mgr_.FireEvent(3001, new TestEvent(3));
  mgr_.PeekEvents();
  mgr_.FireEvent(3001, new TestEvent(4));
  mgr_.PeekEvents(0);
  EXPECT_EQ(PassStamps(), (std::vector<uint64_t>{kGiven, 0, 0, 0}));
}

// A pass that waited for the lock, or took in events fired while another
// thread held it (whose taking may log and release), reads its own stamp:
// the one handed in was read before all that.
TEST_F(CallbackMgrStampTest, APassThatWaitedOrTookInTheInboxReadsItsOwn) {
  RecordingHandler handler;
  mgr_.AddCallback(3001, &handler);
  for (const bool pass_waits : {true, false}) {
    SCOPED_TRACE(pass_waits ? "waits for the lock" : "takes in the inbox");
    g_stamped.clear();
    if (pass_waits) mgr_.FireEvent(3001, new TestEvent(1));
    std::atomic<bool> held{false};
    std::atomic<bool> let_go{false};
    std::thread holder([&] {
      EXPECT_TRUE(mgr_.TryWithQueueLocked([&](bool) {
        held = true;
        if (pass_waits) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
          while (!let_go) std::this_thread::yield();
        }
      }));
    });
    while (!held) std::this_thread::yield();
    if (!pass_waits) {
      mgr_.FireEvent(3001, new TestEvent(1));  // the lock is taken: inbox
      let_go = true;
      holder.join();
    }
    mgr_.PeekEvents(kGiven);
    if (pass_waits) holder.join();
    EXPECT_EQ(PassStamps(), (std::vector<uint64_t>{0}));
  }
  EXPECT_EQ(handler.received.size(), 2u);
}

// A hook set for errors only gets none of the trace lines of a fire and a
// pass, neither the deferred ones nor the stamped one, and still gets the
// error line of a refused fire.
TEST_F(CallbackMgrStampTest, AHookForErrorsGetsNoTraceLine) {
  SetLogHook(&CaptureLog, kLogError, nullptr, nullptr, &CaptureStamped);
  RecordingHandler handler;
  mgr_.FireEvent(3002, new TestEvent(2));  // before its handler: a line more
  mgr_.AddCallback(3001, &handler);
  mgr_.AddCallback(3002, &handler);
  mgr_.FireEvent(3001, new TestEvent(1));
  mgr_.PeekEvents(kGiven);
  mgr_.FireEvent(3001, new TestEvent(3));
  mgr_.PeekEvents();
  mgr_.FireEvent(3001, nullptr);
  EXPECT_EQ(handler.received.size(), 3u);
  EXPECT_TRUE(PassStamps().empty());
  std::lock_guard<std::mutex> guard(g_log_mutex);
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "5 [CallbackMgr]FireEvent, input param is invalid"}));
}

}  // namespace
}  // namespace velk
