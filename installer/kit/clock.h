// The kit's clock: the real monotonic clock, a clock a test sets by hand, or
// a virtual clock that the window thread moves straight to the next timer
// when nothing else is waiting, so animations of seconds run in no time.
#ifndef VELK_INSTALLER_KIT_CLOCK_H_
#define VELK_INSTALLER_KIT_CLOCK_H_

#include <atomic>
#include <cstdint>

namespace setup::kit {

class Clock {
 public:
  enum class Mode { kReal, kInjected, kVirtual };

  explicit Clock(Mode mode);

  Mode mode() const { return mode_; }

  // Milliseconds since the clock began.
  uint64_t NowMs() const;

  // Moves an injected or virtual clock on; a real clock ignores it.
  void Advance(uint64_t ms);

  // Waits `ms`: really on a real clock, by moving on otherwise.
  void Sleep(uint64_t ms);

 private:
  Mode mode_;
  uint64_t start_;
  std::atomic<uint64_t> now_{0};  // injected and virtual clocks
};

// The clock the settings ask for (real or virtual), one per process.
Clock& ProcessClock();

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_CLOCK_H_
