#include "sandbox/backend/on_demand_thread_pool.h"

#include <utility>

namespace velk::sandbox {

void OnDemandThreadPool::enqueue(std::function<void()> job) {
  std::lock_guard<std::mutex> hold(lock_);
  jobs_.push_back(std::move(job));
  // An idle thread that was woken but has not taken its job yet still
  // counts as idle; it takes one of these jobs.
  if (idle_ < jobs_.size() && threads_.size() < limit_) {
    threads_.emplace_back([this] { Work(); });
  }
  ready_.notify_one();
}

void OnDemandThreadPool::shutdown() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    shutdown_ = true;
  }
  ready_.notify_all();
  // No enqueue comes after the shut-down: the list stays as it is.
  for (std::thread& thread : threads_) thread.join();
}

size_t OnDemandThreadPool::threads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return threads_.size();
}

size_t OnDemandThreadPool::idle_threads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return idle_;
}

void OnDemandThreadPool::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    ready_.wait(hold, [this] { return !jobs_.empty() || shutdown_; });
    --idle_;
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    hold.unlock();
    job();
    hold.lock();
  }
}

}  // namespace velk::sandbox
