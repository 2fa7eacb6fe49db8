// A thread that can be waited for with a time limit. There is no way to kill
// one: a thread that does not end in time is detached, and whoever gave up on
// it says so in the log.
#ifndef VELK_PLATFORM_THREAD_H_
#define VELK_PLATFORM_THREAD_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/sync_event.h"
#include "platform/thread_id.h"

namespace velk::platform {

// Owned by the thread that starts it; Join and Detach from that thread only.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Hands the thread over to another owner (who may then Join or Detach it);
  // `other` is left without a thread. A thread this one still held is
  // detached first, as by the destructor.
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  // A thread still running is detached, never waited for without limit.
  ~Thread();

  // Runs `body` on a new thread; false when no thread could be made. Returns
  // without waiting for the thread to run.
  bool Start(std::function<void()> body);
  // True when the thread has ended within `timeout_ms`; it is then joined.
  bool Join(uint32_t timeout_ms = kInfinite);
  // Lets the thread run on unowned; it frees its own state when it ends.
  void Detach();

  bool started() const { return thread_.joinable(); }
  // True on the started thread itself, which can never join itself.
  bool IsCurrent() const {
    return thread_.get_id() == std::this_thread::get_id();
  }
  // The started thread's id (waiting for the thread to report it when it has
  // not run yet); 0 for a thread never started.
  uint32_t id() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Asks the scheduler to run the calling thread in short turns (0.1 ms) where
// it takes a time slice per thread, so that a wake-up on a busy processor is
// served within a fraction of a millisecond instead of after the running
// thread's whole turn (up to a few milliseconds on a loaded machine). The
// thread's policy, nice value and so its share of the processor stay as they
// are. False, with nothing changed, for a thread of a real-time or idle
// policy and where the system takes no such request.
bool RequestShortTimeSlice();
// Gives the calling thread the scheduler's default turns again, as before
// RequestShortTimeSlice; false where the system takes no such request.
bool RequestDefaultTimeSlice();

}  // namespace velk::platform

#endif  // VELK_PLATFORM_THREAD_H_
