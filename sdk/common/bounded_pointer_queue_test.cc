#include "sdk/common/bounded_pointer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velk {
namespace {

TEST(BoundedPointerQueueTest, KeepsOrderAndRefusesPastItsSlotsOverManyLaps) {
  BoundedPointerQueue<int, 4> queue;
  int items[5] = {};
  EXPECT_EQ(queue.TryPop(), nullptr);
  // Ten laps of filling and emptying: each slot's turn moves on correctly.
  for (int lap = 0; lap < 10; ++lap) {
    SCOPED_TRACE(lap);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.TryPush(&items[i]));
    EXPECT_FALSE(queue.TryPush(&items[4]));
    EXPECT_EQ(queue.ApproxSize(), 4u);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(queue.TryPop(), &items[i]);
    EXPECT_EQ(queue.TryPop(), nullptr);
    EXPECT_EQ(queue.ApproxSize(), 0u);
  }
  // Half full, then one in one out at every position.
  ASSERT_TRUE(queue.TryPush(&items[0]));
  ASSERT_TRUE(queue.TryPush(&items[1]));
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(queue.TryPush(&items[(i + 2) % 5]));
    ASSERT_EQ(queue.TryPop(), &items[i % 5]);
    ASSERT_EQ(queue.ApproxSize(), 2u);
  }
}

// Pointers handed from pushing threads to popping threads, with the queue
// full and empty by turns (few slots, more items than slots): what a push
// refused or a pop missed stays with its thread and is tried again, so in the
// end every item came out exactly once.
TEST(BoundedPointerQueueTest,
     ThreadsOnBothSidesLoseNothingAndGiveNothingTwice) {
  constexpr int kPushers = 3;
  constexpr int kPoppers = 3;
  constexpr int kPerPusher = 20000;
  BoundedPointerQueue<int, 8> queue;
  std::vector<int> items(kPushers * kPerPusher);
  std::vector<std::atomic<int>> seen(items.size());
  std::atomic<int> popped{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kPushers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerPusher; ++i) {
        while (!queue.TryPush(&items[p * kPerPusher + i])) {
          std::this_thread::yield();
        }
      }
    });
  }
  for (int c = 0; c < kPoppers; ++c) {
    threads.emplace_back([&] {
      while (popped.load() < static_cast<int>(items.size())) {
        int* item = queue.TryPop();
        if (item == nullptr) {
          std::this_thread::yield();
          continue;
        }
        seen[item - items.data()].fetch_add(1);
        popped.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(queue.TryPop(), nullptr);
  int wrong = 0;
  for (const std::atomic<int>& count : seen) wrong += count.load() != 1;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace velk
