// Round-trip delay statistics of the relay path over a ring of time slots:
// the mean and the amplitude (standard deviation) of the samples of the last
// `window_slots` slots, and the same over every sample since configuration.
// A session record keeps one per link, a session one for its game packages
// and the relay server link one for its heartbeat.
#ifndef VELK_P2P_RELAY_VELK_RELAY_DELAY_STATS_H_
#define VELK_P2P_RELAY_VELK_RELAY_DELAY_STATS_H_

#include <array>
#include <cstdint>

namespace velk::service {

// The delay value that stands for "no delay" (a first exchange, an echo in
// the future or too old); delays from kRelayMaxSampledDelay on are not
// sampled.
inline constexpr uint16_t kRelayNoDelay = 9999;
inline constexpr uint16_t kRelayMaxSampledDelay = 2000;

// The round trip of an echoed time: `now` - `echoed` - `held` (the time the
// peer held the echo), computed in 64 bits. kRelayNoDelay when the echo lies
// in the future (`echoed` + `held` later than `now`, without letting that sum
// wrap) or 65536 ms or more in the past: never a value wrapped into 16 bits.
// The server link's heartbeat answer uses it with `held` 0.
uint16_t RelayRoundTripDelay(uint64_t now, uint64_t echoed, uint64_t held = 0);
// True for a delay that goes into the statistics: neither kRelayNoDelay nor
// kRelayMaxSampledDelay or more.
inline bool IsSampledDelay(uint16_t delay) {
  return delay != kRelayNoDelay && delay < kRelayMaxSampledDelay;
}

// Plain data of the relay worker thread; no lock, no allocation. Times are
// the owner's millisecond time base (a record's elapsed time, a session's
// clock, the server link's phase clock), which never goes back.
//
// Widths: a slot's sum is 32-bit (16 bits would wrap after a few large
// samples and make the window drift when the slot leaves it); the window's
// and the totals' sums and sums of squares are 64-bit, so every statistic is
// computed from exact sums.
class DelayStats {
 public:
  static constexpr uint16_t kSlotCount = 300;
  // Statuses of WindowStats and TotalStats besides 0 (measured).
  static constexpr int kNoSamples = -1;
  static constexpr int kTooFewSamples = -2;
  // A slot takes at most this many samples (later ones in the same slot are
  // ignored), so that its 32-bit sum of 16-bit delays stays exact.
  static constexpr uint32_t kMaxSlotSamples = 65535;

  struct Slot {
    uint32_t count = 0;
    uint32_t sum = 0;
    uint64_t sumsq = 0;
    uint64_t start_time = 0;
  };

  // Unconfigured: nothing is taken and every statistic answers kNoSamples.
  DelayStats() = default;

  // Starts afresh with the first slot at time 0: slots of `slot_ms`, a window
  // of the last `window_slots` slots, statistics measured from `min_samples`
  // samples in the window (or in total) on. A `slot_ms` of 0 or a
  // `window_slots` outside 1 to 300 empties it and leaves it unconfigured
  // (so a reset with `qos_cycle_num` 301 is one call too).
  void Configure(uint16_t slot_ms, uint16_t window_slots, uint16_t min_samples);
  // Back to the unconfigured, empty state.
  void Reset();
  bool configured() const { return slot_ms_ != 0; }

  // Once `now` reaches the end of the current slot, the ring moves on by
  // exactly one slot (the owner calls it once per tick); the slot that falls
  // out of the window leaves the window sums.
  void Advance(uint64_t now);
  // The ms from `now` until Advance moves the ring (0: at once); UINT64_MAX
  // while unconfigured.
  uint64_t MsUntilDue(uint64_t now) const;
  // Adds a delay sample taken at `time`: ignored before the current slot's
  // start; the ring first moves on until the current slot holds `time` (a
  // gap of 300 slots or more empties the ring at once rather than slot by
  // slot).
  void AddSample(uint64_t time, uint16_t delay);

  // Mean and amplitude of the window, truncated to 16 bits (null outputs are
  // allowed): 0 measured; kNoSamples with no sample in the window,
  // kTooFewSamples with fewer than `min_samples`; both outputs are 0 then.
  int WindowStats(uint16_t* mean, uint16_t* amplitude) const;
  // The same over every sample since Configure.
  int TotalStats(uint16_t* mean, uint16_t* amplitude) const;

  uint16_t slot_ms() const { return slot_ms_; }
  uint16_t window_slots() const { return window_slots_; }
  uint16_t min_samples() const { return min_samples_; }
  uint32_t window_count() const { return window_count_; }
  uint64_t window_sum() const { return window_sum_; }
  uint64_t window_sumsq() const { return window_sumsq_; }
  uint64_t total_count() const { return total_count_; }
  uint64_t total_sum() const { return total_sum_; }
  uint64_t total_sumsq() const { return total_sumsq_; }
  uint16_t oldest() const { return oldest_; }
  uint16_t current() const { return current_; }
  const Slot& slot(uint16_t index) const { return slots_[index % kSlotCount]; }

 private:
  // Moves the ring on by one slot.
  void Step();
  // Slots from oldest to current, inclusive.
  uint32_t SlotsInRing() const;

  uint16_t slot_ms_ = 0;
  uint16_t window_slots_ = 0;
  uint16_t min_samples_ = 0;
  uint32_t window_count_ = 0;
  uint64_t window_sum_ = 0;
  uint64_t window_sumsq_ = 0;
  uint64_t total_count_ = 0;
  uint64_t total_sum_ = 0;
  uint64_t total_sumsq_ = 0;
  uint16_t oldest_ = 0;
  uint16_t current_ = 0;
  std::array<Slot, kSlotCount> slots_{};
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_VELK_RELAY_DELAY_STATS_H_
