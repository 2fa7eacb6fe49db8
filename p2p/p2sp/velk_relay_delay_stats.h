// Round-trip delay statistics of the relay path over a ring of time slots:
// the mean and the amplitude (standard deviation) of the samples of the last
// `window_slots` slots, and the same over every sample since configuration.
// A session record keeps one per link, a session one for its game packages
// and the relay server link one for its heartbeat.
#ifndef VELK_P2P_P2SP_VELK_RELAY_DELAY_STATS_H_
#define VELK_P2P_P2SP_VELK_RELAY_DELAY_STATS_H_

#include <array>
#include <cstdint>

namespace velk::service {

// Plain data of the relay worker thread; no lock, no allocation. Times are
// the owner's millisecond time base (a record's elapsed time, a session's
// clock, the server link's phase clock), which never goes back.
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
  // `window_slots` outside 1 to 300 leaves the calculator unconfigured.
  void Configure(uint16_t slot_ms, uint16_t window_slots, uint16_t min_samples);
  // Back to the unconfigured, empty state.
  void Reset();
  bool configured() const { return slot_ms_ != 0; }

  // Once `now` reaches the end of the current slot, the ring moves on by
  // exactly one slot (the owner calls it once per tick); the slot that falls
  // out of the window leaves the window sums.
  void Advance(uint64_t now);
  // Adds a delay sample taken at `time`: ignored before the current slot's
  // start; the ring first moves on until the current slot holds `time`.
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

#endif  // VELK_P2P_P2SP_VELK_RELAY_DELAY_STATS_H_
