#include "sdk/common/event_block_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/velk_event.h"

namespace velk {
namespace {

struct SmallEvent : VelkEvent<kVelkEventStatsPlayerStatsReceived> {
  uint64_t value = 0;
};
struct LargeEvent : VelkEvent<kVelkEventStatsPlayerStatsReceived> {
  char payload[200] = {};
};
struct HugeEvent : VelkEvent<kVelkEventStatsPlayerStatsReceived> {
  char payload[4096] = {};
};

// The cache stays out of the way under sanitizers, which must see the
// heap's own blocks.
bool CacheOn() { return !VELK_EVENT_BLOCK_CACHE_OFF; }

TEST(EventBlockCacheTest, ADeletedEventsBlockServesTheNextEventOfItsSize) {
  if (!CacheOn()) GTEST_SKIP() << "no cache in sanitizer builds";
  std::vector<EventBase*> made;
  for (int i = 0; i < 50; ++i) made.push_back(new SmallEvent);
  std::set<EventBase*> freed(made.begin(), made.end());
  for (EventBase* event : made) delete event;
  // Other sizes keep their own blocks: a small block never holds a larger
  // event.
  std::unique_ptr<EventBase> large(new LargeEvent);
  EXPECT_EQ(freed.count(large.get()), 0u);
  for (int i = 0; i < 50; ++i) {
    auto* event = new SmallEvent;
    EXPECT_EQ(freed.count(event), 1u) << "event " << i << " came from the heap";
    EXPECT_EQ(event->value, 0u) << "a reused block is constructed afresh";
    event->value = static_cast<uint64_t>(i);
    made[i] = event;
  }
  for (EventBase* event : made) delete event;
}

TEST(EventBlockCacheTest, EventsPassBetweenThreadsAndOutliveTheirMaker) {
  // Made on threads that end, deleted here, made again here: each block is
  // used by one event at a time whatever thread kept it.
  std::vector<std::unique_ptr<EventBase>> handed;
  for (int t = 0; t < 4; ++t) {
    std::thread maker([&handed, t] {
      std::vector<EventBase*> own;
      for (int i = 0; i < 20; ++i) own.push_back(new SmallEvent);
      for (EventBase* event : own) delete event;  // kept by this thread
      for (int i = 0; i < 100; ++i) {
        auto* event = new SmallEvent;
        event->value = static_cast<uint64_t>(t * 1000 + i);
        handed.emplace_back(event);
      }
    });
    maker.join();
  }
  std::set<EventBase*> live;
  for (const auto& event : handed) EXPECT_TRUE(live.insert(event.get()).second);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(static_cast<SmallEvent*>(handed[t * 100 + i].get())->value,
                static_cast<uint64_t>(t * 1000 + i));
    }
  }
  handed.clear();
  std::vector<std::unique_ptr<EventBase>> again;
  for (int i = 0; i < 400; ++i) again.emplace_back(new SmallEvent);
  std::set<EventBase*> distinct;
  for (const auto& event : again) distinct.insert(event.get());
  EXPECT_EQ(distinct.size(), again.size()) << "one block held by two events";
}

TEST(EventBlockCacheTest, OtherFormsAndSizesMakeAndFreeCleanly) {
  // The nothrow and placement forms, sizes too large to keep and sizes the
  // cache does not key all pair up (a sanitizer build checks the pairing).
  auto* quiet = new (std::nothrow) SmallEvent;
  ASSERT_NE(quiet, nullptr);
  delete quiet;
  alignas(SmallEvent) unsigned char place[sizeof(SmallEvent)];
  auto* placed = new (place) SmallEvent;
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(place));
  placed->~SmallEvent();
  for (int i = 0; i < 3; ++i) delete new HugeEvent;
  void* odd = EventBlockCache::Take(13);
  EventBlockCache::Give(odd, 13);
  EventBlockCache::Give(nullptr, 16);
  void* tiny = EventBlockCache::Take(4);
  EventBlockCache::Give(tiny, 4);
}

}  // namespace
}  // namespace velk
