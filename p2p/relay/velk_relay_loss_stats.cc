// The loss ring: per-cycle counts of sequence numbers and the window judged
// when a cycle closes.
#include "p2p/relay/velk_relay_loss_stats.h"

#include <algorithm>

namespace velk::service {

void LossStats::Configure(uint16_t cycle_ms, uint16_t window_cycles,
                          uint16_t close_delay_ms, uint32_t min_expected,
                          Mode mode) {
  *this = LossStats();
  mode_ = mode;
  cycle_ms_ = cycle_ms;
  // A window of 0 becomes 1, so at least the cycle being closed is judged.
  window_cycles_ = std::clamp<uint16_t>(window_cycles, 1, kMaxWindowCycles);
  close_delay_ms_ = close_delay_ms;
  min_expected_ = min_expected;
}

void LossStats::Start(uint32_t seq) {
  cur_ = next_;
  // `prev_` equal to `cur_` means that there is no earlier cycle yet; CountSeq tests for this
  // before looking there.
  prev_ = next_;
  started_ = 1;
  closing_ = 0;
  closed_count_ = 0;
  // With both bounds at `seq` nothing is expected yet, which is why this number is not counted as
  // received either.
  cycles_[cur_].begin_seq = seq;
  cycles_[cur_].max_seq = seq;
}

bool LossStats::CountInside(Cycle* cycle, uint32_t seq) {
  // Both ends are excluded: the base belongs to what came before, and the newest number was
  // counted when it raised `max_seq`. With bounds 10 and 15, 11 to 14 count.
  if (seq <= cycle->begin_seq || seq >= cycle->max_seq) return false;
  cycle->received += 1;
  return true;
}

bool LossStats::CountInRange(Cycle* cycle, uint32_t seq) {
  // The upper end is included here, unlike in CountInside: in sender mode RecordSentSeq sets
  // `max_seq` without counting anything as received.
  if (seq <= cycle->begin_seq || seq > cycle->max_seq) return false;
  cycle->received += 1;
  return true;
}

void LossStats::CountSeq(uint32_t seq) {
  if (mode_ == Mode::kSender) {
    if (!started_) return;
    // The search stops at the first cycle that takes the number, so one call counts it once at
    // most.
    if (CountInRange(&cycles_[cur_], seq)) return;
    if (closing_ && CountInRange(&cycles_[next_], seq)) return;
    if (prev_ != cur_) CountInRange(&cycles_[prev_], seq);
    return;
  }
  if (!started_) {
    Start(seq);  // the first number only sets the base
    return;
  }
  Cycle& current = cycles_[cur_];
  if (CountInside(&current, seq)) return;
  if (seq > current.max_seq) {
    // Closing: the current cycle is being judged, a newer number belongs to
    // the cycle that has started.
    Cycle& target = closing_ ? cycles_[next_] : current;
    // Going from 10 to 13 adds one received but three expected. If 11 and 12 come later,
    // CountInside makes up the difference.
    target.received += 1;
    target.max_seq = std::max(target.max_seq, seq);
    return;
  }
  // Equal to the newest number or not above the base: a late number of the
  // previous cycle, or a repeat that is not counted.
  if (prev_ != cur_) CountInside(&cycles_[prev_], seq);
}

void LossStats::RecordSentSeq(uint32_t seq) {
  if (mode_ != Mode::kSender) return;
  if (!started_) {
    Start(seq);
    return;
  }
  // While a cycle is closing, new numbers go to the next one, so the expected count of the cycle
  // being judged no longer grows.
  Cycle& target = closing_ ? cycles_[next_] : cycles_[cur_];
  if (seq > target.max_seq) target.max_seq = seq;
  if (seq < target.begin_seq) target.begin_seq = seq;
}

bool LossStats::Tick(uint64_t now) {
  // A cycle ends in two steps on separate calls. With 1000 ms cycles from 0 and a close delay of
  // 200, the next cycle opens at 1000 and the old one is judged at 1200, leaving time for late
  // numbers. Only the judging call returns true.
  if (!closing_) {
    const Cycle& current = cycles_[cur_];
    if (now >= current.start_time + cycle_ms_) {
      next_ = static_cast<uint16_t>((cur_ + 1) % kCycleCount);
      Cycle& fresh = cycles_[next_];
      // Starting at the last cycle's newest number chains the cycles, so a window's expected count
      // is its last bound minus its first.
      fresh.begin_seq = current.max_seq;
      fresh.max_seq = current.max_seq;
      fresh.received = 0;
      fresh.start_time = now;
      closing_ = 1;
    }
    return false;
  }
  if (now < cycles_[next_].start_time + close_delay_ms_) return false;
  // Never more cycles than have been collected, nor than the ring keeps
  // besides the open one.
  const uint32_t n =
      std::min<uint32_t>({window_cycles_, closed_count_ + 1, kMaxWindowCycles});
  uint32_t expected = 0;
  uint32_t counted = 0;
  // The cycle being judged is included: a window of 5 covers 1 cycle at the first close, 2 at the
  // second.
  loss_ = LossOfWindow(cur_, static_cast<uint16_t>(n), &expected, &counted);
  should_recv_pkgs_ = expected;
  real_recv_pkgs_ = counted;
  // Results above 100 are not percentages and would distort the average.
  if (loss_ <= 100) {
    valid_loss_sum_ += loss_;
    valid_loss_count_ += 1;
  }
  closed_count_ += 1;
  // The judged cycle stays reachable as `prev_`, so numbers arriving even later still count in
  // later windows that cover it.
  prev_ = cur_;
  cur_ = next_;
  closing_ = 0;
  return true;
}

uint64_t LossStats::MsUntilDue(uint64_t now) const {
  // The same two deadlines as in Tick, chosen by the same flag.
  const uint64_t due = closing_ ? cycles_[next_].start_time + close_delay_ms_
                                : cycles_[cur_].start_time + cycle_ms_;
  return due > now ? due - now : 0;
}

uint8_t LossStats::LossOfWindow(uint16_t end_cycle, uint16_t cycle_count,
                                uint32_t* expected_out, uint32_t* counted_out) {
  const uint32_t n = std::clamp<uint32_t>(cycle_count, 1, kMaxWindowCycles);
  const uint32_t end = end_cycle % kCycleCount;
  const uint32_t first = (end + kCycleCount - n + 1) % kCycleCount;
  const uint32_t b = cycles_[first].begin_seq;
  const uint32_t c = cycles_[end].max_seq;
  uint32_t expected = 0;
  uint32_t counted = 0;
  uint8_t code = kLossReversedBounds;
  // With reversed bounds the difference would wrap, so both counts stay 0 and the recorded start
  // and end are left as they were.
  if (c >= b) {
    cur_cycle_start_seq_ = b;
    cur_cycle_end_seq_ = c;
    expected = c - b;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      sum += cycles_[(first + i) % kCycleCount].received;
    }
    counted = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    if (expected == 0) {
      // Nothing expected has a code of its own, which also keeps the division below from dividing
      // by zero.
      code = kLossNoneExpected;
    } else if (counted >= expected) {
      code = 0;
    } else {
      // Expected 200 and counted 193 give 700 / 200 = 3, truncated. The product is 64-bit because
      // 100 times a 32-bit count can overflow.
      code = static_cast<uint8_t>(
          (static_cast<uint64_t>(expected - counted) * 100) / expected);
    }
  }
  if (expected_out != nullptr) *expected_out = expected;
  if (counted_out != nullptr) *counted_out = counted;
  return code;
}

uint8_t LossStats::DownloadLoss() const {
  // Too small a sample replaces a percentage only; a result above 100 passes through unchanged.
  if (should_recv_pkgs_ < min_expected_ && loss_ <= 100) {
    return kLossTooFewExpected;
  }
  return loss_;
}

uint32_t LossStats::AverageLoss() const {
  // Before any percentage has been recorded the latest result stands in, whatever it is, and the
  // division is avoided.
  if (valid_loss_count_ == 0) return loss_;
  return valid_loss_sum_ / valid_loss_count_;
}

}  // namespace velk::service
