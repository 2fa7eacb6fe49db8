#include "installer/kit/window_thread.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "installer/kit/drawn_elements.h"

namespace setup::kit {
namespace {

// How long a real clock's loop rests between looks at the queue: the queue
// has no wait of its own.
constexpr uint64_t kRealPollMs = 2;

struct Registered {
  WindowThread* thread;
  std::thread::id owner;
};

// The process's window threads in creation order. The lock guards the list
// only: it is never held while a window runs code.
std::mutex registry_mutex;
std::vector<Registered>& Registry() {
  static auto* registry = new std::vector<Registered>;
  return *registry;
}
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
  std::lock_guard<std::mutex> lock(registry_mutex);
  Registry().push_back({this, std::this_thread::get_id()});
}

WindowThread::~WindowThread() {
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::erase_if(Registry(),
                  [this](const Registered& r) { return r.thread == this; });
  }
  if (current == this) current = previous_current_;
  if (window_ != 0) velk::platform::DestroyMessageWindow(window_);
}

WindowThread* FindWindowThread(velk::platform::WindowHandle window) {
  if (window == 0) return nullptr;
  std::lock_guard<std::mutex> lock(registry_mutex);
  for (const Registered& r : Registry()) {
    if (r.thread->window() == window) return r.thread;
  }
  return nullptr;
}

velk::platform::WindowHandle FirstVisibleWindow() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  for (const Registered& r : Registry()) {
    if (r.thread->visible() && r.thread->window() != 0)
      return r.thread->window();
  }
  return 0;
}

uintptr_t SetWindowTimer(velk::platform::WindowHandle window, uintptr_t id,
                         uint32_t interval_ms, TimerProc callback) {
  WindowThread* thread = FindWindowThread(window);
  return thread != nullptr ? thread->SetTimer(id, interval_ms, callback) : 0;
}

bool KillWindowTimer(velk::platform::WindowHandle window, uintptr_t id) {
  WindowThread* thread = FindWindowThread(window);
  return thread != nullptr && thread->KillTimer(id);
}

size_t KillTimersCalling(TimerProc callback) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  size_t killed = 0;
  for (const Registered& r : Registry()) {
    killed += std::erase_if(r.thread->timers_, [callback](const auto& entry) {
      return entry.second.callback == callback;
    });
  }
  return killed;
}

size_t PumpPendingMessages() {
  std::vector<WindowThread*> own;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (const Registered& r : Registry()) {
      if (r.owner == std::this_thread::get_id()) own.push_back(r.thread);
    }
  }
  size_t ran = 0;
  for (WindowThread* thread : own) {
    // A handler may have destroyed a later window of the list meanwhile.
    bool alive;
    {
      std::lock_guard<std::mutex> lock(registry_mutex);
      alive = std::any_of(
          Registry().begin(), Registry().end(),
          [thread](const Registered& r) { return r.thread == thread; });
    }
    if (alive) ran += thread->PumpPending();
  }
  return ran;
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
  ran += DeliverPendingPaints(window_);
  return ran + velk::platform::PumpWindowMessagesOf(window_);
}

namespace {
// How deep the calling thread is in RunUntil: only the outermost loop takes
// the quit request away, so a nested wait (an install waiting on its worker)
// ends and hands the request on to the loop that must end.
thread_local int run_depth = 0;
struct RunDepth {
  RunDepth() { ++run_depth; }
  ~RunDepth() { --run_depth; }
};
}  // namespace

bool WindowThread::RunUntil(uint64_t until_ms) {
  RunDepth depth;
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
  if (run_depth == 1) quit_ = false;
  return true;
}

}  // namespace setup::kit
