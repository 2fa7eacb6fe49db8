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

}  // namespace
}  // namespace velk::frame_work
