/*
 * Time comes from the platform tick counter, measured from construction, or from an atomic counter
 * that starts at zero and moves only through Advance, which Sleep also uses.
 */
#include "installer/kit/clock.h"

#include <chrono>
#include <thread>

#include "installer/kit/kit_settings.h"
#include "platform/tick.h"

namespace setup::kit {

Clock::Clock(Mode mode)
    : mode_(mode), start_(velk::platform::GetTickCount64()) {}

uint64_t Clock::NowMs() const {
  if (mode_ == Mode::kReal) return velk::platform::GetTickCount64() - start_;
  return now_.load();
}

void Clock::Advance(uint64_t ms) {
  if (mode_ != Mode::kReal) now_ += ms;
}

void Clock::Sleep(uint64_t ms) {
  if (mode_ == Mode::kReal) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else {
    Advance(ms);
  }
}

Clock& ProcessClock() {
  // Never deleted, so the reference stays valid during process exit. The settings are read on the
  // first call only.
  static Clock* clock =
      new Clock(Settings().clock == ClockMode::kVirtual ? Clock::Mode::kVirtual
                                                        : Clock::Mode::kReal);
  return *clock;
}

}  // namespace setup::kit
