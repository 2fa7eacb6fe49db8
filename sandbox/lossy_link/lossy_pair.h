// An in-process datagram pair between two ends, A and B, impaired by one
// seed: a send only queues the datagram; nothing moves until the test calls
// Pump, so a test steps time and traffic itself (no threads, no sleeps).
//
//   LossyPair link(settings, seed);
//   link.SetReceiver(LossyPair::kB, [&](const uint8_t* d, size_t n) {...});
//   link.Send(LossyPair::kA, bytes, size);
//   link.Pump();
#ifndef VELK_SANDBOX_LOSSY_LINK_LOSSY_PAIR_H_
#define VELK_SANDBOX_LOSSY_LINK_LOSSY_PAIR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sandbox/lossy_link/impairment.h"

namespace velk::sandbox {

class LossyPair {
 public:
  enum Side { kA = 0, kB = 1 };
  using Receiver = std::function<void(const uint8_t* data, size_t size)>;

  LossyPair(const ImpairmentSettings& settings, uint64_t seed);

  // Who gets the datagrams that arrive at `side`.
  void SetReceiver(Side side, Receiver receiver);

  // Queues a datagram from `from` to the other side; its fate is drawn now.
  void Send(Side from, const uint8_t* data, size_t size);

  // Delivers what is queued now in both directions, A to B first, each
  // direction in its impaired order: a held datagram arrives after up to
  // `hold` datagrams queued after it. Datagrams sent by the receivers while
  // this runs wait for the next Pump. Answers the datagrams delivered.
  size_t Pump();

  size_t pending() const { return queues_[0].size() + queues_[1].size(); }
  // The counts of the direction that starts at `from`.
  const ImpairmentCounts& counts(Side from) const {
    return impairments_[from].counts();
  }
  // {"a_to_b":{...},"b_to_a":{...}}
  std::string CountsJsonLine() const;

 private:
  struct Queued {
    uint64_t key;    // arrival order after impairment
    uint64_t order;  // send order, to keep equal keys stable
    std::vector<uint8_t> bytes;
  };

  Impairment impairments_[2];
  std::vector<Queued> queues_[2];
  uint64_t sent_[2] = {0, 0};
  Receiver receivers_[2];
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_LOSSY_LINK_LOSSY_PAIR_H_
