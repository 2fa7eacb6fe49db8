#include "platform/futex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velk::platform {
namespace {

TEST(FutexTest, AWaitOnAWordThatChangedReturnsAtOnce) {
  std::atomic<uint32_t> word{1};
  // Without a limit: a wait that slept here would never end.
  FutexWait(&word, 0);
  EXPECT_EQ(word.load(), 1u);
}

TEST(FutexTest, AWakeAfterTheStoreEndsTheWait) {
  std::atomic<uint32_t> word{0};
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    while (word.load(std::memory_order_acquire) == 0) FutexWait(&word, 0);
    woken.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woken.load());
  word.store(1, std::memory_order_release);
  FutexWake(&word, 1);
  waiter.join();
  EXPECT_TRUE(woken.load());
}

TEST(FutexTest, AWaitWithALimitEndsWithTheWordUnchanged) {
  std::atomic<uint32_t> word{0};
  const auto start = std::chrono::steady_clock::now();
  FutexWait(&word, 0, 30);
  // Nobody wakes it: it sleeps out its limit.
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(word.load(), 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(25));
}

}  // namespace
}  // namespace velk::platform
