// The serving threads of the stand-in backend's HTTP server, made as the
// connections need them instead of all at its start.
#ifndef VELK_SANDBOX_BACKEND_ON_DEMAND_THREAD_POOL_H_
#define VELK_SANDBOX_BACKEND_ON_DEMAND_THREAD_POOL_H_

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::sandbox {

// A task queue for httplib::Server: a job that finds no idle thread gets a
// new one, up to `limit` threads, which then stay until the shut-down. The
// server's own pool makes all of its threads before it accepts a first
// connection: 64 of them held an instrumented, loaded build seconds past
// its start, and a test's first request ran out of time against a server
// that had started. Enqueue and Shutdown come from the listening thread;
// the lock guards the jobs and the counts.
class OnDemandThreadPool : public httplib::TaskQueue {
 public:
  explicit OnDemandThreadPool(size_t limit) : limit_(limit) {}
  ~OnDemandThreadPool() override = default;
  OnDemandThreadPool(const OnDemandThreadPool&) = delete;
  OnDemandThreadPool& operator=(const OnDemandThreadPool&) = delete;

  void enqueue(std::function<void()> job) override;
  // Runs the jobs already queued, then joins every thread.
  void shutdown() override;

  // Threads made so far, and those of them waiting for a job.
  size_t threads() const;
  size_t idle_threads() const;

 private:
  void Work();

  const size_t limit_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_ON_DEMAND_THREAD_POOL_H_
