#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <thread>

namespace velk::platform {
namespace {

// A thread's id is there while it runs and gone once it has ended; the
// caller's own is always there.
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
  EXPECT_FALSE(ThreadOfThisProcessExists(other));
}

}  // namespace
}  // namespace velk::platform
