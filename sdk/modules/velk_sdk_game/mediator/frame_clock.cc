#include "sdk/modules/velk_sdk_game/mediator/frame_clock.h"

namespace velk {

uint64_t FrameClock::Advance(uint32_t tick, bool* wrapped) {
  bool wrap = tick < kWrapWindowMs && tick < static_cast<uint32_t>(last_ms_);
  if (wrap) ++tick_count_cycle_;
  if (wrapped != nullptr) *wrapped = wrap;
  ms_ = uint64_t{tick} + (uint64_t{tick_count_cycle_} << 32);
  return ms_;
}

uint32_t FrameTickReader::Read(uint64_t stamp, uint64_t ns) {
  tick_ = static_cast<uint32_t>(ns / kNsPerMs);
  read_stamp_ = stamp;
  counter_ =
      g3log::log_stamp_internal::g_source.load(std::memory_order_relaxed) ==
      g3log::log_stamp_internal::kCounterStamps;
  if (!rate_pair_ || stamp < rate_stamp_ || ns < rate_ns_) {
    rate_pair_ = true;
    rate_stamp_ = stamp;
    rate_ns_ = ns;
  } else if (ns - rate_ns_ >= kRateSpanNs) {
    ticks_per_ns_ = static_cast<double>(stamp - rate_stamp_) /
                    static_cast<double>(ns - rate_ns_);
    if (ns - rate_ns_ >= kRateRenewNs) {
      rate_stamp_ = stamp;
      rate_ns_ = ns;
    }
  }
  // The counter showed `stamp` before the clock read `ns`, so the tick's
  // end lies at least the rest of its millisecond after `stamp`; a quarter
  // of that rest is left for an error of the rate.
  const uint64_t rest_ns = kNsPerMs - ns % kNsPerMs;
  hold_ticks_ = static_cast<uint64_t>(static_cast<double>(rest_ns) * 0.75 *
                                      ticks_per_ns_);
  return tick_;
}

}  // namespace velk
