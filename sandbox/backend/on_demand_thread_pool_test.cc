#include "sandbox/backend/on_demand_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velk::sandbox {
namespace {

bool WaitFor(const std::function<bool()>& done) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Jobs that hold their thread (kept-alive connections) each get one, up to
// the limit; the rest wait for a thread, and the shut-down still runs them.
TEST(OnDemandThreadPoolTest, HeldJobsGetAThreadEachUpToTheLimit) {
  OnDemandThreadPool pool(4);
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> running{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.enqueue([&] {
      ++running;
      std::unique_lock<std::mutex> hold(lock);
      opened.wait(hold, [&] { return open; });
      ++done;
    });
  }
  ASSERT_TRUE(WaitFor([&] { return running.load() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(running.load(), 4);
  EXPECT_EQ(pool.threads(), 4u);
  {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
  }
  opened.notify_all();
  pool.shutdown();
  EXPECT_EQ(done.load(), 6);
}

// A job that finds a thread idle runs there: one request after another
// makes no new thread.
TEST(OnDemandThreadPoolTest, JobsOneAfterAnotherShareAThread) {
  OnDemandThreadPool pool(64);
  std::atomic<int> done{0};
  for (int i = 1; i <= 5; ++i) {
    pool.enqueue([&] { ++done; });
    ASSERT_TRUE(WaitFor([&] { return done.load() == i; }));
    // Back in its wait before the next job comes.
    ASSERT_TRUE(WaitFor([&] { return pool.idle_threads() == 1; }));
  }
  EXPECT_EQ(pool.threads(), 1u);
  pool.shutdown();
}

}  // namespace
}  // namespace velk::sandbox
