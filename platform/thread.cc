#include "platform/thread.h"

#include <sched.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdint>
#include <system_error>

#include "platform/crash_signals.h"
#include "platform/scheduler_attributes.h"

namespace velk::platform {

struct Thread::State {
  SyncEvent started{true, false};
  SyncEvent ended{true, false};
  std::atomic<uint32_t> tid{0};
};

Thread::Thread(Thread&& other) noexcept
    : state_(std::move(other.state_)), thread_(std::move(other.thread_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this == &other) return *this;
  if (thread_.joinable()) thread_.detach();
  state_ = std::move(other.state_);
  thread_ = std::move(other.thread_);
  return *this;
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.detach();
}

bool Thread::Start(std::function<void()> body) {
  if (thread_.joinable() || !body) return false;
  auto state = std::make_shared<State>();
  // Set before the thread exists: its body may ask this object for its id
  // at once (a log line naming the thread), and the thread's creation is
  // what orders this write before that read.
  state_ = state;
  try {
    // The thread keeps its own reference: a detached thread may outlive this
    // object.
    thread_ = std::thread([state, body = std::move(body)] {
      // A crash on this thread is reported from a stack of its own.
      EnsureAltSignalStack();
      state->tid = CurrentThreadId();
      state->started.Set();
      body();
      state->ended.Set();
    });
  } catch (const std::system_error&) {
    state_.reset();
    return false;
  }
  // Not waited for here: the new thread's start (its signal stack, its
  // first turn on a core) costs the caller nothing unless it asks the id.
  return true;
}

bool Thread::Join(uint32_t timeout_ms) {
  if (!thread_.joinable()) return true;
  if (!state_->ended.Wait(timeout_ms)) return false;
  thread_.join();
  return true;
}

void Thread::Detach() {
  if (thread_.joinable()) thread_.detach();
}

uint32_t Thread::id() const {
  if (!state_) return 0;
  // A thread started but not yet running reports its id in a moment.
  if (state_->tid.load() == 0) state_->started.Wait();
  return state_->tid.load();
}

namespace {

// The shortest turn the scheduler grants.
constexpr uint64_t kShortSliceNs = 100 * 1000;
constexpr uint64_t kResetOnFork = 0x01;

}  // namespace

namespace {

// Sets the calling thread's time slice (0: the scheduler's default) and
// answers whether it now has `runtime_ns`.
bool SetTimeSlice(uint64_t runtime_ns) {
  SchedulerAttributes attributes;
  if (!ReadSchedulerAttributes(&attributes)) return false;
  if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH) {
    return false;
  }
  // The same policy and nice value, so the request needs no privilege and
  // leaves the thread's weight alone; a reset of both at a fork stays.
  attributes.size = sizeof(attributes);
  attributes.flags &= kResetOnFork;
  attributes.runtime_ns = runtime_ns;
  attributes.deadline_ns = 0;
  attributes.period_ns = 0;
  return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

}  // namespace

bool RequestShortTimeSlice() {
  if (!SetTimeSlice(kShortSliceNs)) return false;
  // A scheduler without slices of a thread's own ignores the length.
  SchedulerAttributes now;
  return ReadSchedulerAttributes(&now) && now.runtime_ns == kShortSliceNs;
}

bool RequestDefaultTimeSlice() { return SetTimeSlice(0); }

}  // namespace velk::platform
