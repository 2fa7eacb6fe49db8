#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <atomic>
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

std::atomic<int> g_ends_told{0};
std::atomic<uintptr_t> g_end_told_on{0};

void CountEnd() {
  g_end_told_on.store(CurrentThreadAddress());
  g_ends_told.fetch_add(1);
}

// The end call runs once for a thread that asked for it, however often it
// asked, on that thread, by the time it is joined; a thread that did not ask
// causes none. Two running threads never share an address.
TEST(ThreadIdTest, AThreadThatAsksIsToldItsEndOnce) {
  g_ends_told = 0;
  uintptr_t address = 0;
  uintptr_t other_address = 0;
  std::atomic<bool> asked{false};
  std::atomic<bool> go{false};
  std::thread other([&] {
    other_address = CurrentThreadAddress();
    while (!go.load()) std::this_thread::yield();
  });
  std::thread([&] {
    address = CurrentThreadAddress();
    for (int i = 0; i < 3; ++i) asked = RunAtThreadEnd(&CountEnd) || asked;
    while (other_address == 0) std::this_thread::yield();
  }).join();
  EXPECT_TRUE(asked.load());
  EXPECT_EQ(g_ends_told.load(), 1);
  EXPECT_EQ(g_end_told_on.load(), address);
  go = true;
  other.join();
  EXPECT_NE(address, other_address);
  EXPECT_NE(address, CurrentThreadAddress());
  EXPECT_EQ(g_ends_told.load(), 1);
}

}  // namespace
}  // namespace velk::platform
