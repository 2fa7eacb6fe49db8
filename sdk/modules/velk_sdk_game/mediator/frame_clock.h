// The 64-bit millisecond clock of VelkFireEvents: the 32-bit system tick plus
// the wraps counted so far. Game thread only.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_FRAME_CLOCK_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_FRAME_CLOCK_H_

#include <cstdint>

namespace velk {

class FrameClock {
 public:
  // A tick this small and below the previous frame's is a wrap; a tick this
  // small but above it is a machine booted moments ago.
  static constexpr uint32_t kWrapWindowMs = 15000;

  // The frame's time for system tick `tick`; `*wrapped` (when given) tells
  // whether this frame counted a wrap.
  uint64_t Advance(uint32_t tick, bool* wrapped);
  // Ends the frame: its time becomes the previous frame's.
  void EndFrame() { last_ms_ = ms_; }

  uint64_t ms() const { return ms_; }
  uint32_t cycles() const { return tick_count_cycle_; }

 private:
  uint64_t ms_ = 0;
  uint64_t last_ms_ = 0;
  uint32_t tick_count_cycle_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_FRAME_CLOCK_H_
