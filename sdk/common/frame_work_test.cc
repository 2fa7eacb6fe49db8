#include "sdk/common/frame_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::frame_work {
namespace {

// The word is process-wide: each test leaves the kinds it uses cleared.
void Drain(Kind kind) { Take(kind); }

TEST(FrameWorkTest, AMarkIsTakenOnceAndLeavesOtherKindsAlone) {
  Drain(kPurchaseOrders);
  Drain(kDlcRequests);
  EXPECT_FALSE(Take(kPurchaseOrders));
  Mark(kPurchaseOrders);
  Mark(kPurchaseOrders);
  EXPECT_FALSE(Has(kDlcRequests));
  EXPECT_TRUE(Has(kPurchaseOrders));
  EXPECT_TRUE(Take(kPurchaseOrders));
  EXPECT_FALSE(Take(kPurchaseOrders));
  EXPECT_FALSE(Take(kDlcRequests));
}

// The events' mark lives apart from the other kinds' but is one of the
// kinds a frame sees marked, and each half leaves the other alone.
TEST(FrameWorkTest, TheEventsMarkIsAmongTheMarkedKinds) {
  Drain(kEvents);
  Drain(kDlcRequests);
  MarkUnderPassLock(kEvents);
  Mark(kDlcRequests);
  EXPECT_EQ(Marked() & (kEvents | kDlcRequests), kEvents | kDlcRequests);
  EXPECT_TRUE(Take(kDlcRequests));
  EXPECT_TRUE(Has(kEvents));
  ClearUnderPassLock(kEvents);
  EXPECT_EQ(Marked() & kEvents, 0u);
  MarkUnderPassLock(kEvents);
  EXPECT_TRUE(Take(kEvents));
  EXPECT_FALSE(Take(kEvents));
  EXPECT_EQ(Marked() & (kEvents | kDlcRequests), 0u);
}

// A queue filled by other threads and drained the way a frame pass does it:
// take the mark, then everything queued. Nothing queued may stay behind
// once the producers are done and a last pass has run.
TEST(FrameWorkTest, WorkQueuedWhileAPassRunsIsNeverLeftUnmarked) {
  Drain(kVoiceReplies);
  std::mutex lock;
  int queued = 0;
  int drained = 0;
  constexpr int kProducers = 3;
  constexpr int kItems = 20000;
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kItems; ++i) {
        {
          std::lock_guard<std::mutex> hold(lock);
          ++queued;
        }
        Mark(kVoiceReplies);
      }
      --running;
    });
  }
  auto pass = [&] {
    if (!Take(kVoiceReplies)) return;
    std::lock_guard<std::mutex> hold(lock);
    drained = queued;
  };
  while (running.load() > 0) pass();
  for (auto& producer : producers) producer.join();
  pass();
  EXPECT_EQ(drained, kProducers * kItems);
  EXPECT_FALSE(Has(kVoiceReplies));
}

// The pass's gathering of the due times: a new time is due at once, a time
// set earlier than the earliest lowers it, and the pass raises it only to
// the earliest time it read.
TEST(FrameWorkTest, EarliestDueFollowsTheDueTimes) {
  DueTime a;
  EXPECT_FALSE(NoneDueAt(0)) << "a new due time is due at once";
  DueTime b;
  a.Set(500);
  b.Set(DueTime::kNever);
  ResetEarliestDue();
  LowerEarliestDue(a.ms());
  LowerEarliestDue(b.ms());
  EXPECT_TRUE(NoneDueAt(499));
  EXPECT_FALSE(NoneDueAt(500));
  b.Set(200);
  EXPECT_FALSE(NoneDueAt(200));
  EXPECT_TRUE(NoneDueAt(199));
  a.Set(900);  // later: the word keeps the earlier, which only costs a pass
  EXPECT_FALSE(NoneDueAt(200));
}

// A time set on another thread while the pass gathers is never lost: once
// a set has returned, the word is at or before its time whenever the pass
// looks after a gathering. The times only fall, so a lost set shows as a
// word later than the last one set.
TEST(FrameWorkTest, ATimeSetWhileThePassGathersIsNeverLost) {
  DueTime due;
  constexpr uint64_t kRounds = 200000;
  std::atomic<uint64_t> completed{DueTime::kNever};
  std::thread setter([&] {
    for (uint64_t ms = kRounds; ms-- > 0;) {
      due.Set(ms);
      completed.store(ms);
    }
  });
  uint64_t late = 0;
  while (completed.load() != 0) {
    ResetEarliestDue();
    LowerEarliestDue(due.ms());
    const uint64_t set = completed.load();
    if (set != DueTime::kNever && NoneDueAt(set)) ++late;
  }
  setter.join();
  EXPECT_EQ(late, 0u);
}

}  // namespace
}  // namespace velk::frame_work
