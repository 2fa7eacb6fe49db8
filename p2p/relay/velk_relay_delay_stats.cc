// The delay ring: running window and total sums, one slot per step.
#include "p2p/relay/velk_relay_delay_stats.h"

#include <cmath>

namespace velk::service {

namespace {

// Mean and amplitude from exact sums, computed in double precision from the
// exact mean and truncated.
int Stats(uint64_t count, uint64_t sum, uint64_t sumsq, uint16_t min_samples,
          uint16_t* mean_out, uint16_t* amplitude_out) {
  int status = 0;
  uint16_t mean = 0;
  uint16_t amplitude = 0;
  if (count == 0) {
    status = DelayStats::kNoSamples;
  } else if (count < min_samples) {
    status = DelayStats::kTooFewSamples;
  } else {
    // Samples 100 and 300 give sum 400 and sumsq 100000: the mean is 200, the variance 50000 -
    // 40000 = 10000 and the amplitude 100.
    const double n = static_cast<double>(count);
    const double m = static_cast<double>(sum) / n;
    double variance = static_cast<double>(sumsq) / n - m * m;
    if (variance < 0) variance = 0;  // rounding of equal samples
    mean = static_cast<uint16_t>(m);
    const double amp = std::sqrt(variance);
    // Converting a double beyond the 16-bit range is undefined, so the root is capped first. The
    // mean needs no cap, being an average of 16-bit delays.
    amplitude = amp >= 65535.0 ? 65535 : static_cast<uint16_t>(amp);
  }
  if (mean_out != nullptr) *mean_out = mean;
  if (amplitude_out != nullptr) *amplitude_out = amplitude;
  return status;
}

}  // namespace

uint16_t RelayRoundTripDelay(uint64_t now, uint64_t echoed, uint64_t held) {
  // The first test keeps `now - echoed` from wrapping, and the second keeps the subtraction below
  // from doing so.
  if (echoed > now || held > now - echoed) return kRelayNoDelay;
  const uint64_t round_trip = now - echoed - held;
  return round_trip <= 0xFFFF ? static_cast<uint16_t>(round_trip)
                              : kRelayNoDelay;
}

void DelayStats::Configure(uint16_t slot_ms, uint16_t window_slots,
                           uint16_t min_samples) {
  // Runs before the check, so refused values also drop the earlier samples and settings.
  Reset();
  if (slot_ms == 0 || window_slots == 0 || window_slots > kSlotCount) return;
  slot_ms_ = slot_ms;
  window_slots_ = window_slots;
  min_samples_ = min_samples;
}

void DelayStats::Reset() { *this = DelayStats(); }

uint32_t DelayStats::SlotsInRing() const {
  // Adding kSlotCount keeps the unsigned difference from going below zero: current 2 and oldest 3
  // give 299 + 1 = 300, a full ring.
  return (static_cast<uint32_t>(current_) + kSlotCount - oldest_) % kSlotCount +
         1;
}

void DelayStats::Step() {
  // The new slot takes one place in the window, so the slot `window_slots_ - 1` behind the current
  // one leaves: with a window of 3 and current 2, slot 0. This must precede the clearing below,
  // because with a window of 300 the leaving slot is the very one reused.
  if (SlotsInRing() >= window_slots_) {
    const Slot& leaving = slots_[(static_cast<uint32_t>(current_) + kSlotCount -
                                  window_slots_ + 1) %
                                 kSlotCount];
    window_count_ -= leaving.count;
    window_sum_ -= leaving.sum;
    window_sumsq_ -= leaving.sumsq;
  }
  const uint16_t next = static_cast<uint16_t>((current_ + 1) % kSlotCount);
  // The ring is full: its oldest slot is about to be reused.
  if (next == oldest_)
    oldest_ = static_cast<uint16_t>((oldest_ + 1) % kSlotCount);
  // Counted from the last slot's start, not from the caller's time, so slot bounds stay multiples
  // of `slot_ms_` even when ticks come late.
  const uint64_t start = slots_[current_].start_time + slot_ms_;
  slots_[next] = Slot();
  slots_[next].start_time = start;
  current_ = next;
}

void DelayStats::Advance(uint64_t now) {
  if (!configured()) return;
  if (now < slots_[current_].start_time + slot_ms_) return;
  Step();
}

uint64_t DelayStats::MsUntilDue(uint64_t now) const {
  if (!configured()) return UINT64_MAX;
  // The same bound that Advance tests, so 0 means that Advance would step now.
  const uint64_t due = slots_[current_].start_time + slot_ms_;
  return due > now ? due - now : 0;
}

void DelayStats::AddSample(uint64_t time, uint16_t delay) {
  if (!configured()) return;
  const uint64_t start = slots_[current_].start_time;
  if (time < start) return;
  // A time equal to the slot's end still belongs to it here, while Advance already moves on at
  // that time.
  if (time > start + slot_ms_) {
    // The steps until the current slot holds `time`: the least k with
    // time <= start + (k + 1) x slot_ms.
    const uint64_t steps = (time - start - 1) / slot_ms_;
    // With 1000 ms slots from 0, time 2000 needs 1999 / 1000 = 1 step and time 2001 needs 2.
    if (steps >= kSlotCount) {
      // Every slot is passed over and cleared: the window is empty and the
      // ring full, as that many single steps would leave it.
      const uint16_t end =
          static_cast<uint16_t>((current_ + steps) % kSlotCount);
      slots_.fill(Slot());
      window_count_ = 0;
      window_sum_ = 0;
      window_sumsq_ = 0;
      current_ = end;
      oldest_ = static_cast<uint16_t>((end + 1) % kSlotCount);
      slots_[current_].start_time = start + steps * slot_ms_;
    } else {
      for (uint64_t i = 0; i < steps; ++i) Step();
    }
  }
  Slot& slot = slots_[current_];
  // A sample over the cap is left out of the window and the totals too, so the window sums stay
  // equal to the sums of their slots.
  if (slot.count >= kMaxSlotSamples) return;
  // Widened before multiplying: 65535 x 65535 does not fit a signed int.
  const uint64_t square = static_cast<uint64_t>(delay) * delay;
  slot.count += 1;
  slot.sum += delay;
  slot.sumsq += square;
  window_count_ += 1;
  window_sum_ += delay;
  window_sumsq_ += square;
  total_count_ += 1;
  total_sum_ += delay;
  total_sumsq_ += square;
}

int DelayStats::WindowStats(uint16_t* mean, uint16_t* amplitude) const {
  return Stats(window_count_, window_sum_, window_sumsq_, min_samples_, mean,
               amplitude);
}

int DelayStats::TotalStats(uint16_t* mean, uint16_t* amplitude) const {
  return Stats(total_count_, total_sum_, total_sumsq_, min_samples_, mean,
               amplitude);
}

}  // namespace velk::service
