#include "p2p/p2sp/critical_section_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velk::service {
namespace {

// A second thread waits on the section while it is held, and gets in once
// the holder leaves it.
TEST(CriticalSectionHolderTest, LockWaitsForTheHolderThenEnters) {
  CriticalSectionHolder holder;
  std::atomic<bool> entered{false};
  ASSERT_TRUE(holder.Lock());
  std::thread other([&] {
    CriticalSectionGuard guard(&holder);
    EXPECT_TRUE(guard.locked());
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  holder.Unlock();
  other.join();
  EXPECT_TRUE(entered);
  // Re-entrant for the thread that holds it, as a critical section is.
  CriticalSectionGuard outer(&holder);
  CriticalSectionGuard inner(&holder);
  EXPECT_TRUE(inner.locked());
}

TEST(CriticalSectionHolderTest, InvalidHolderRefusesWithoutWaiting) {
  CriticalSectionHolder holder;
  holder.Invalidate();
  EXPECT_FALSE(holder.Lock());
  CriticalSectionGuard guard(&holder);
  EXPECT_FALSE(guard.locked());
  CriticalSectionGuard none(nullptr);
  EXPECT_FALSE(none.locked());
}

}  // namespace
}  // namespace velk::service
