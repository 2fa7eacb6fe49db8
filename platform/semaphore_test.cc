/*
 * Checks that a refused release leaves the count as it was, and that a release lets a wait on
 * another thread through.
 */
#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

namespace velk::platform {
namespace {

TEST(SemaphoreTest, ReleasesPastTheMaximumAreRefused) {
  Semaphore semaphore(0, 2);
  EXPECT_FALSE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Release(1));
  EXPECT_FALSE(semaphore.Release(2)) << "1 + 2 passes 2";
  EXPECT_TRUE(semaphore.Release(1));
  EXPECT_FALSE(semaphore.Release(1));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Wait(0));
}

TEST(SemaphoreTest, AReleaseWakesAWaiter) {
  Semaphore semaphore(0, 8000);
  std::thread waiter([&] { EXPECT_TRUE(semaphore.Wait()); });
  // May run before the waiter blocks; the raised count then lets its Wait return at once.
  EXPECT_TRUE(semaphore.Release(1));
  waiter.join();
  EXPECT_FALSE(semaphore.Wait(0));
}

}  // namespace
}  // namespace velk::platform
