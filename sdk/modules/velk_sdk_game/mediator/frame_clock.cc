#include "sdk/modules/velk_sdk_game/mediator/frame_clock.h"

namespace velk {

uint64_t FrameClock::Advance(uint32_t tick, bool* wrapped) {
  bool wrap = tick < kWrapWindowMs && tick < static_cast<uint32_t>(last_ms_);
  if (wrap) ++tick_count_cycle_;
  if (wrapped != nullptr) *wrapped = wrap;
  ms_ = uint64_t{tick} + (uint64_t{tick_count_cycle_} << 32);
  return ms_;
}

}  // namespace velk
