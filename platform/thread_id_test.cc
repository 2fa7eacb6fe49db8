#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velk::platform {
namespace {

// A thread's id is there while it runs and gone once it has ended; the
// caller's own is always there. The kernel lets the id go a moment after
// join returns (join waits for the thread's last store, not its reaping), so
// the end is waited for, with a bound that only keeps a fault from hanging.
TEST(ThreadIdTest, AThreadExistsUntilItEnds) {
  EXPECT_TRUE(ThreadOfThisProcessExists(CurrentThreadId()));
  uint32_t other = 0;
  bool seen_running = false;
  std::thread([&] {
    other = CurrentThreadId();
    seen_running = ThreadOfThisProcessExists(other);
  }).join();
  EXPECT_NE(other, CurrentThreadId());
  EXPECT_TRUE(seen_running);
  bool gone = false;
  for (int i = 0; i < 10000 && !gone; ++i) {
    gone = !ThreadOfThisProcessExists(other);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace velk::platform
