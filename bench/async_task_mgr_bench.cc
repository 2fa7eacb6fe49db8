// Post-to-run latency of the task pool against a plain pool of the same size
// (std::thread workers on one locked queue): each iteration posts one task
// and waits until it has run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/common/async_task_mgr.h"

namespace velk {
namespace {

// Each benchmark posts a task that sets an atomic flag, then waits in WaitFor until it sees the
// flag, so one task is in flight at a time and the result is the hand-off delay. This pool is the
// baseline: workers sleep on one condition variable, take the front task under the mutex and run
// it unlocked, so a long task does not block the others. The destructor sets the stop flag and
// joins the workers; tasks still queued then are dropped, since stop is tested first.
class PlainPool {
 public:
  explicit PlainPool(int workers) {
    for (int i = 0; i < workers; ++i) {
      threads_.emplace_back([this] { Run(); });
    }
  }
  ~PlainPool() {
    {
      // Set under the mutex, or a worker that had just found nothing to do could miss the wake-up
      // and sleep forever, hanging the join.
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(mutex_);
        ready_.wait(guard, [this] { return stop_ || !tasks_.empty(); });
        if (stop_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The acquire load pairs with the release store in the task. Yielding avoids a second sleep and
// wake-up, which would add to the measured delay.
void WaitFor(const std::atomic<bool>& ran) {
  while (!ran.load(std::memory_order_acquire)) std::this_thread::yield();
}

void BM_AsyncTaskMgrPostToRun(benchmark::State& state) {
  Async_task_mgr pool;
  std::atomic<bool> ran{false};
  for (auto _ : state) {
    ran.store(false, std::memory_order_relaxed);
    pool.PostTask([&ran] { ran.store(true, std::memory_order_release); }, false,
                  nullptr, nullptr);
    WaitFor(ran);
  }
  // Owners and completions would pile up on the game thread otherwise.
  pool.RunMainThreadCallbacks();
}
BENCHMARK(BM_AsyncTaskMgrPostToRun)->UseRealTime();

void BM_AsyncTaskMgrSerialPostToRun(benchmark::State& state) {
  Async_task_mgr pool;
  std::atomic<bool> ran{false};
  uint32_t queue = 0;
  for (auto _ : state) {
    ran.store(false, std::memory_order_relaxed);
    // The id returned by one post is passed in with the next, starting from 0, so consecutive
    // tasks name the same serial queue.
    queue =
        pool.PostTask([&ran] { ran.store(true, std::memory_order_release); },
                      true, &queue, nullptr);
    WaitFor(ran);
  }
}
BENCHMARK(BM_AsyncTaskMgrSerialPostToRun)->UseRealTime();

void BM_PlainPoolPostToRun(benchmark::State& state) {
  PlainPool pool(static_cast<int>(Async_task_mgr::kWorkerCount));
  std::atomic<bool> ran{false};
  for (auto _ : state) {
    ran.store(false, std::memory_order_relaxed);
    pool.Post([&ran] { ran.store(true, std::memory_order_release); });
    WaitFor(ran);
  }
}
BENCHMARK(BM_PlainPoolPostToRun)->UseRealTime();

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
