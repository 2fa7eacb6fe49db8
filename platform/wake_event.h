// A manual-reset event that a poll-based wait can watch next to its sockets:
// the stand-in for the quit event that ends every wait of a pipe's threads.
#ifndef VELK_PLATFORM_WAKE_EVENT_H_
#define VELK_PLATFORM_WAKE_EVENT_H_

namespace velk::platform {

// Any thread may Set or Reset; once set it stays set until Reset, so a
// waiter that arrives late still sees it. Backed by an eventfd.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  void Set();
  void Reset();
  bool IsSet() const;

  // Waits until the event is set or `timeout_ms` passed (-1: no limit).
  bool Wait(int timeout_ms) const;

  // For poll: readable while the event is set.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_WAKE_EVENT_H_
