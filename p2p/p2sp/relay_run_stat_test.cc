#include "p2p/p2sp/relay_run_stat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace velk::service {
namespace {

uint32_t Count(const PackageCounter& counter) {
  return static_cast<uint32_t>(counter.Load() >> 32);
}
uint32_t Bytes(const PackageCounter& counter) {
  return static_cast<uint32_t>(counter.Load());
}

// The first thread counts in its own half, the others in the shared one; a
// copy adds them, and each half's bytes wrap without a package more.
TEST(PackageCounterTest, TotalsOverThreadsAndByteWrap) {
  PackageCounter counter;
  counter.Add(UINT32_MAX);  // this thread's half
  counter.Add(3);           // its bytes wrap to 2
  std::thread other([&] {
    counter.Add(UINT32_MAX);  // the shared half
    counter.Add(5);           // wraps to 4 there
  });
  other.join();
  EXPECT_EQ(Count(counter), 4u);
  EXPECT_EQ(Bytes(counter), 6u);
}

// Many threads at once, the first of them keeping its half: no package is
// lost, and a copy taken meanwhile pairs each count with its own bytes.
TEST(PackageCounterTest, ConcurrentCountsAreWholeAndPaired) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  PackageCounter counter;
  std::atomic<int> running{kThreads};
  int torn = 0;
  std::thread reader([&] {
    while (running > 0) {
      const uint64_t pair = counter.Load();
      if (static_cast<uint32_t>(pair) != (pair >> 32) * 3) ++torn;
    }
  });
  std::vector<std::thread> counting;
  counting.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    counting.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) counter.Add(3);
      --running;
    });
  }
  for (std::thread& thread : counting) thread.join();
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(Count(counter), uint32_t{kThreads} * kEach);
  EXPECT_EQ(Bytes(counter), uint32_t{kThreads} * kEach * 3);
}

}  // namespace
}  // namespace velk::service
