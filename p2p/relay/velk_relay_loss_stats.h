// Packet loss of the relay path over a ring of cycles: sequence numbers are
// collected per cycle of `cycle_ms`, and each closed cycle judges the window
// of the last `window_cycles` cycles as a loss in percent or a loss code. In
// receive mode it counts the peer's numbers as they arrive; in sender mode it
// counts the answers to numbers this side sent (the server link's heartbeat).
#ifndef VELK_P2P_RELAY_VELK_RELAY_LOSS_STATS_H_
#define VELK_P2P_RELAY_VELK_RELAY_LOSS_STATS_H_

#include <array>
#include <cstdint>

namespace velk::service {

// Loss codes of the relay path besides 0 to 100 (percent).
inline constexpr uint8_t kLossTooFewExpected = 101;  // below the minimum
inline constexpr uint8_t kLossNoneExpected = 102;    // nothing expected
inline constexpr uint8_t kLossNotComputed = 103;     // no cycle closed yet
inline constexpr uint8_t kLossReversedBounds = 201;  // sequence bounds reversed
// The `lost` of a QoS item that carries no value.
inline constexpr uint8_t kLossNoValue = 199;

// Plain data of the relay worker thread; no lock, no allocation. Times are
// the owner's millisecond time base, which never goes back.
class LossStats {
 public:
  static constexpr uint16_t kCycleCount = 120;
  // The longest window: the ring less the cycle that is open while the
  // window ending before it is judged. Longer configurations are cut to it.
  static constexpr uint16_t kMaxWindowCycles = kCycleCount - 1;

  enum class Mode : uint8_t {
    kReceive = 0,  // CountSeq: the peer's numbers as they arrive
    kSender = 1,   // RecordSentSeq: numbers sent; CountSeq: their answers
  };

  // One cycle: the numbers above `begin_seq` up to `max_seq`.
  struct Cycle {
    uint32_t begin_seq = 0;  // exclusive
    uint32_t max_seq = 0;    // inclusive
    uint32_t received = 0;
    uint64_t start_time = 0;
  };

  // Receive mode, loss 103, cycles of 1000 ms, a window of 5 cycles, a close
  // delay of 200 ms and a minimum of 20 expected numbers.
  LossStats() = default;

  // Starts afresh in `mode` with the first cycle at time 0. `window_cycles`
  // is taken from 1 to kMaxWindowCycles (0 counts as 1, more as the most).
  void Configure(uint16_t cycle_ms, uint16_t window_cycles,
                 uint16_t close_delay_ms, uint32_t min_expected,
                 Mode mode = Mode::kReceive);

  // Receive mode: counts a number of the peer (the first one only sets the
  // base). Sender mode: counts the answer to a number sent.
  void CountSeq(uint32_t seq);
  // Sender mode only (ignored otherwise): a number this side sent.
  void RecordSentSeq(uint32_t seq);
  // Starts the next cycle once the current one is `cycle_ms` old; judges the
  // window `close_delay_ms` after that and answers true then.
  bool Tick(uint64_t now);
  // The ms from `now` until Tick has something to do (0: at once), so that
  // an owner ticking only when due starts and judges each cycle on time.
  uint64_t MsUntilDue(uint64_t now) const;
  // Judges the `cycle_count` cycles ending with `end_cycle`, storing the
  // bounds; `expected` and `counted` may be null. A loss code.
  uint8_t LossOfWindow(uint16_t end_cycle, uint16_t cycle_count,
                       uint32_t* expected, uint32_t* counted);
  // The last window's code, or 101 when fewer than `min_expected` numbers
  // were expected in it.
  uint8_t DownloadLoss() const;
  // The mean (integer) of the windows judged 0 to 100; while there is none,
  // the last window's code (103 before the first close).
  uint32_t AverageLoss() const;

  Mode mode() const { return mode_; }
  bool started() const { return started_ != 0; }
  bool closing() const { return closing_ != 0; }
  uint8_t loss() const { return loss_; }
  uint32_t should_recv_pkgs() const { return should_recv_pkgs_; }
  uint32_t real_recv_pkgs() const { return real_recv_pkgs_; }
  uint32_t cur_cycle_start_seq() const { return cur_cycle_start_seq_; }
  uint32_t cur_cycle_end_seq() const { return cur_cycle_end_seq_; }
  uint16_t cycle_ms() const { return cycle_ms_; }
  uint16_t window_cycles() const { return window_cycles_; }
  uint16_t close_delay_ms() const { return close_delay_ms_; }
  uint32_t min_expected() const { return min_expected_; }
  uint16_t cur() const { return cur_; }
  uint16_t next() const { return next_; }
  uint16_t prev() const { return prev_; }
  const Cycle& cycle(uint16_t index) const {
    return cycles_[index % kCycleCount];
  }
  uint32_t valid_loss_sum() const { return valid_loss_sum_; }
  uint32_t valid_loss_count() const { return valid_loss_count_; }
  uint32_t closed_count() const { return closed_count_; }

 private:
  void Start(uint32_t seq);
  // Counts `seq` for `cycle` when it lies strictly between its bounds.
  bool CountInside(Cycle* cycle, uint32_t seq);
  // Counts `seq` for `cycle` when it lies in (begin_seq, max_seq].
  bool CountInRange(Cycle* cycle, uint32_t seq);

  Mode mode_ = Mode::kReceive;
  uint8_t started_ = 0;
  uint8_t closing_ = 0;
  uint8_t loss_ = kLossNotComputed;
  uint32_t should_recv_pkgs_ = 0;
  uint32_t real_recv_pkgs_ = 0;
  uint32_t cur_cycle_start_seq_ = 0;
  uint32_t cur_cycle_end_seq_ = 0;
  uint16_t cycle_ms_ = 1000;
  uint16_t window_cycles_ = 5;
  uint16_t close_delay_ms_ = 200;
  uint32_t min_expected_ = 20;
  uint16_t cur_ = 0;
  uint16_t next_ = 0;
  uint16_t prev_ = 0;
  std::array<Cycle, kCycleCount> cycles_{};
  uint32_t valid_loss_sum_ = 0;
  uint32_t valid_loss_count_ = 0;
  uint32_t closed_count_ = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_VELK_RELAY_LOSS_STATS_H_
