#include "installer/kit/window_thread.h"

#include <algorithm>
#include <vector>

namespace setup::kit {
namespace {

// How long a real clock's loop rests between looks at the queue: the queue
// has no wait of its own.
constexpr uint64_t kRealPollMs = 2;

thread_local WindowThread* current = nullptr;

}  // namespace

WindowThread* WindowThread::Current() { return current; }

WindowThread::WindowThread(const std::string& name, Clock* clock,
                           velk::platform::WindowProc procedure)
    : clock_(clock),
      window_(velk::platform::CreateMessageWindow(name)),
      previous_current_(current) {
  current = this;
  if (window_ != 0 && procedure != nullptr)
    velk::platform::SetMessageWindowProc(window_, procedure, nullptr);
}

WindowThread::~WindowThread() {
  if (current == this) current = previous_current_;
  if (window_ != 0) velk::platform::DestroyMessageWindow(window_);
}

uintptr_t WindowThread::SetTimer(uintptr_t id, uint32_t interval_ms,
                                 TimerProc callback) {
  if (id == 0) return 0;
  uint32_t interval = std::max<uint32_t>(interval_ms, 1);
  timers_[id] = {interval, clock_->NowMs() + interval, callback};
  return id;
}

bool WindowThread::KillTimer(uintptr_t id) { return timers_.erase(id) == 1; }

bool WindowThread::PostMessage(uint32_t message, uintptr_t wparam,
                               intptr_t lparam) {
  return velk::platform::PostWindowMessage(window_, message, wparam, lparam);
}

uint64_t WindowThread::NextDue() const {
  uint64_t next = UINT64_MAX;
  for (const auto& [id, timer] : timers_) next = std::min(next, timer.due);
  return next;
}

size_t WindowThread::RunDueTimers() {
  uint64_t now = clock_->NowMs();
  // A callback may set or kill timers: take the due ids first.
  std::vector<uintptr_t> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.due <= now) due.push_back(id);
  }
  size_t ran = 0;
  for (uintptr_t id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.due > now) continue;
    // A late timer runs once, not once for each interval it missed.
    it->second.due = now + it->second.interval;
    TimerProc callback = it->second.callback;
    if (callback != nullptr) {
      callback(window_, kTimerMessage, id, static_cast<uint32_t>(now));
    } else {
      velk::platform::PostWindowMessage(window_, kTimerMessage, id, 0);
    }
    ++ran;
  }
  return ran;
}

bool WindowThread::PostTask(std::function<void()> task) {
  if (window_ == 0 || !task) return false;
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
  return true;
}

size_t WindowThread::RunPostedTasks() {
  std::deque<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    due.swap(tasks_);
  }
  // Run without the lock: a task may post the next one.
  for (auto& task : due) task();
  return due.size();
}

size_t WindowThread::PumpPending() {
  size_t ran = velk::platform::PumpWindowMessagesOf(window_);
  ran += RunPostedTasks();
  ran += RunDueTimers();
  return ran + velk::platform::PumpWindowMessagesOf(window_);
}

bool WindowThread::RunUntil(uint64_t until_ms) {
  while (!quit_) {
    if (clock_->NowMs() >= until_ms) return false;
    if (PumpPending() != 0) continue;
    uint64_t next = std::min(NextDue(), until_ms);
    uint64_t now = clock_->NowMs();
    if (clock_->mode() == Clock::Mode::kReal) {
      clock_->Sleep(std::min(kRealPollMs, next > now ? next - now : 0));
    } else if (clock_->mode() == Clock::Mode::kVirtual) {
      clock_->Advance(next > now ? next - now : 0);
    } else {
      // An injected clock moves only when the test moves it.
      return false;
    }
  }
  quit_ = false;
  return true;
}

}  // namespace setup::kit
